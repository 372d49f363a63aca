// One recipient's message rendered as it will be received, on a real temporary campaign (columns Civilité and
// Prénom): functions, send dates, the phone, the opt-out mention and the GSM substitution in their order, the
// buffers reused from one recipient to the next, and a text without merge fields rendered once per mention.
#include "campaign/message/message_rendering.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "support/messages.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// The order is the column order: the first label goes with c1 and cells[0], the second with c2 and
// cells[1].
const std::vector<std::string> kLabels = {"Civilité", "Prénom"};
// 7 March 2026 at 11:15 local time (UTC+1).
const SendMoment kMoment{std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 10h + 15min, 1h};

// A message under the sender "Garage".
Message garage_message(std::string text, std::string encoding = "auto", std::string strategy = "commercial") {
    return test_support::message_of("Garage", std::move(text), std::move(encoding), std::move(strategy));
}

struct Recipient {
    std::int64_t id;
    // Digits with the country code and no plus sign; empty for a recipient without a number, whose
    // {{phone}} then stays in the text as written.
    std::string msisdn;
    std::vector<std::string> cells;
};

// The three rows differ in what they exercise: a 33 number, a 32 number, and no number with an
// empty Prénom.
const std::vector<Recipient> kRecipients = {
    {1, "33600000001", {"Madame", "Anne"}},
    {2, "32470000002", {"Monsieur", "Luc"}},
    {3, "", {"Madame", ""}},
};

class MessageRenderingTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return kLabels; }
    void SetUp() override {
        CampaignTest::SetUp();
        // The values are pasted into the SQL text as they are, so kRecipients must hold no single
        // quote.
        for (const Recipient& r : kRecipients)
            exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at, c1, "
                 "c2) VALUES (" + std::to_string(r.id) + ", 'd" + std::to_string(r.id) + "', '" + r.msisdn + "', '" +
                 r.msisdn + "', '', 1, 't', 't', '" + r.cells[0] + "', '" + r.cells[1] + "')");
        // Matching ignores case: the rule's "madame" accepts the cell "Madame", and {{ prénom }}
        // with its spaces still reads the Prénom column, giving "Cher Luc".
        ASSERT_TRUE(set_setting(store_, "functions", json::Value::parse(R"([{"name": "Salut",
            "rules": [{"field": "c1", "op": "equals", "value": "madame"}],
            "ifTrue": "Chère {{Prénom}}", "ifFalse": "Cher {{ prénom }}"}])")).has_value());
    }
    // Must run after SetUp has stored the Salut function. The check is an EXPECT because an ASSERT
    // cannot return from a function that yields a value; after a failure the renderer goes on with
    // empty functions. Each call starts a new count of renderings.
    MessageRenderer renderer(const Message& m) {
        StoreMergeDocument document(store_);
        auto prepared = evaluate_functions(document, m.text, std::nullopt);
        EXPECT_TRUE(prepared.has_value());
        return MessageRenderer(m, kLabels, std::move(prepared).value_or(PreparedFunctions{}), send_date_values(kMoment));
    }
    std::string other_mention() const { return "\nSTOP: " + std::string(opt_out_address()); }
};

TEST_F(MessageRenderingTest, EachRecipientGetsItsValuesThenItsMentionThenTheSubstitution) {
    MessageRenderer r = renderer(garage_message("{{Salut}}, le {{date d'envoi}} : {{phone}} ê {{Inconnu}}", "gsm"));
    // The moment is 10:15 UTC plus one hour, hence 07/03/2026. Only ê becomes e: è belongs to the
    // GSM alphabet and stays. An unknown field is left as written, whereas the empty Prénom of the
    // third recipient leaves "Chère ,".
    const std::vector<std::string> expected = {
        "Chère Anne, le 07/03/2026 : +33600000001 e {{Inconnu}}\nSTOP au 36111",
        "Cher Luc, le 07/03/2026 : +32470000002 e {{Inconnu}}" + other_mention(),
        "Chère , le 07/03/2026 : {{phone}} e {{Inconnu}}" + other_mention(),
    };
    for (std::size_t i = 0; i < kRecipients.size(); ++i) {
        const Recipient& c = kRecipients[i];
        // The reference is read before the next call to render, since the buffers are reused.
        const RenderedMessage& m = r.render(c.id, c.cells, c.msisdn);
        EXPECT_EQ(m.text, expected[i]) << "recipient " << c.id << ": the earlier recipient's values do not stay";
        EXPECT_EQ(m.analysis, analyze_sms(expected[i], SmsEncoding::Gsm)) << c.id;
    }
    // A text with merge fields is rendered anew for each recipient, so three calls count three.
    EXPECT_EQ(r.renderings(), 3u);

    MessageRenderer unicode = renderer(garage_message("{{Prénom}} ê", "unicode", "notification"));
    const RenderedMessage& m = unicode.render(1, kRecipients[0].cells, kRecipients[0].msisdn);
    EXPECT_EQ(m.text, "Anne ê") << "no mention for a notification, no substitution outside gsm";
    EXPECT_EQ(m.analysis.encoding, "unicode");
}

TEST_F(MessageRenderingTest, ATextWithoutMergeFieldsIsRenderedOncePerFormOfMention) {
    std::vector<Recipient> many;
    // The forms of mention alternate as French, Other, Other, so keeping only the last rendering
    // would give about 2000 renderings instead of 2.
    for (int i = 0; i < 3000; ++i)
        many.push_back({i, i % 3 == 0 ? "33600000000" : i % 3 == 1 ? "32470000000" : "3", {"", ""}});
    // A commercial message with a sender meets both forms, hence 2; a notification or a message
    // without a sender takes no mention, hence 1.
    const std::vector<std::pair<Message, std::size_t>> cases = {
        {garage_message("Soldes ce week-end"), 2},
        {garage_message("Soldes ce week-end", "auto", "notification"), 1},
        {test_support::message_of(std::nullopt, "Soldes ce week-end"), 1},
    };
    for (const auto& [message, renderings] : cases) {
        MessageRenderer r = renderer(message);
        for (const Recipient& c : many) {
            const RenderedMessage& m = r.render(c.id, c.cells, c.msisdn);
            const std::string expected = append_stop_mention(message, message.text, c.msisdn);
            ASSERT_EQ(m.text, expected) << c.msisdn;
            ASSERT_EQ(m.analysis, analyze_sms(expected, SmsEncoding::Auto)) << c.msisdn;
        }
        EXPECT_EQ(r.renderings(), renderings) << message.strategy << " " << message.sender.value_or("(none)");
    }
}

TEST(MentionForm, FollowsTheStrategyTheSenderAndTheDestination) {
    EXPECT_EQ(mention_form(garage_message(""), "33600000000"), MentionForm::French);
    // A lone "3" is not yet the prefix 33, so it gets the general mention, as an empty number
    // does.
    EXPECT_EQ(mention_form(garage_message(""), "3"), MentionForm::Other);
    EXPECT_EQ(mention_form(garage_message(""), ""), MentionForm::Other);
    EXPECT_EQ(mention_form(garage_message("", "auto", "notification"), "33600000000"), MentionForm::None);
    // The strategy is compared with its case: "Commercial" is not "commercial" and brings no
    // mention.
    EXPECT_EQ(mention_form(garage_message("", "auto", "Commercial"), "33600000000"), MentionForm::None);
    EXPECT_EQ(mention_form(test_support::message_of(std::nullopt, ""), "33600000000"), MentionForm::None);
}

TEST(UnfilledMergeNames, NamesAsWrittenEachOnceInByteOrderWithoutEmptyNames) {
    // Spaces around a name are dropped, so both spellings of Inconnu count once, but b and B stay
    // distinct. Capitals sort before small letters, and É comes last because its UTF-8 form starts
    // with byte 0xC3.
    EXPECT_EQ(unfilled_merge_names("{{Inconnu}} {{ Inconnu }} {{}} {{ }} {{b}} {{B}} {{Éa}} {{Za}}"),
              (std::vector<std::string>{"B", "Inconnu", "Za", "b", "Éa"}));
    EXPECT_TRUE(unfilled_merge_names("Bonjour").empty());
}

}  // namespace
}  // namespace plumet
