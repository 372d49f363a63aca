// The writing assistant and the link shortening through the runner, on a real campaign, against the loopback
// web-API fake: the requests each sends, the answers they accept, and what the message becomes when a link
// cannot be shortened or when the message is edited during the exchanges.
#include "campaign/operations/writing_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "common/text.h"
#include "fakes/web_api.h"
#include "support/work_folder_fixture.h"
#include "system/options.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::ApiRequest;

// Goes through the program's own percent_encode_into, so the targets built with it follow that
// encoder. The literal F%C3%AAte in AssistantRequestsByAction is what checks the encoding
// independently of it.
std::string encoded(std::string_view value) {
    std::string out;
    percent_encode_into(value, out);
    return out;
}

// The answer as JSON text, "RETRY" for the session-retry signal, else the sentence.
std::string outcome(const OpResult& r) {
    // The "=" keeps an accepted answer apart from an error sentence: the JSON text "x" comes out
    // as ="x", so a success can't pass for an expected refusal.
    if (r) return "=" + r->dump();
    return r.error().is_auth_retry() ? "RETRY" : r.error().message();
}

class WritingOperationsTest : public test_support::WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        AppOptions options;
        options.proxy.mode = "direct";
        replace_options(options);
        // The client is given the fake's own CA certificate, without which its TLS connection to
        // the loopback would not verify.
        set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(5000), {fake_.ca_pem()}});
        // Tests reset this access to see the refusal when the API is not configured; the token
        // "tok" is the one the fake must receive.
        context_.api = ApiAccess{fake_.base(), "tok"};
    }

    // Stores a message that has only this text, the other fields at their defaults. An ASSERT
    // inside the lambda leaves the lambda alone, so after a failed save the test is marked failed
    // but goes on.
    void set_text(const std::string& text) {
        with_document([&](OpenDocument& doc) {
            Message m;
            m.text = text;
            auto saved = save_message(doc.store, m);
            ASSERT_TRUE(saved.has_value()) << saved.error();
        });
    }
    // A message that does not load reads as an empty text here, so a comparison with a non-empty
    // text fails instead of the helper stopping.
    std::string stored_text() {
        return with_document([](OpenDocument& doc) { return load_message(doc.store).value_or(Message{}).text; });
    }
    // Lists what the fake has received since it was created. Nothing clears it between the cases
    // of one test, which is why the assistant's test looks at the last entry only.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const ApiRequest& r : fake_.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    static std::string shorten_target(std::string_view address) { return "GET /shortenurl?url=" + encoded(address); }

    fakes::WebApiFake fake_;
};

// The text holds five different links, one of them twice. Three are sent for shortening, the one
// with a merge field is reported as skipped, and the one already on the short domain is left alone
// and reported nowhere.
TEST_F(WritingOperationsTest, ShortensEachLinkOnceAndReplacesEveryOccurrence) {
    const std::string own = short_link_domain();
    set_text("Soldes https://exemple.fr/soldes et www.exemple.fr/soldes\r\nRappel https://exemple.fr/soldes "
             "HTTPS://Exemple.fr/Plan {{prenom}} https://exemple.fr/u/{{id}} déjà court https://" + own + "/l/abc");
    std::vector<std::string> sent;
    fake_.set_responder([&](const ApiRequest& r) {
        // The answer is chosen by the whole query, so an address encoded or completed otherwise
        // would fall through to s3 and show in the stored text. Here both fields are texts and the
        // SMS form is the one used.
        if (r.query == "url=" + encoded("https://exemple.fr/soldes"))
            return ApiReply{200, R"({"ShortenedUrlSMS":"cv.test/l/s1","ShortenedUrl":"https://cv.test/l/long1"})"};
        // ShortenedUrlSMS is a number here, which counts as absent: ShortenedUrl is taken instead.
        // The last answer has ShortenedUrl only, with the same result.
        if (r.query == "url=" + encoded("https://www.exemple.fr/soldes"))
            return ApiReply{200, R"({"ShortenedUrlSMS":5,"ShortenedUrl":"https://cv.test/l/s2"})"};
        return ApiReply{200, R"({"ShortenedUrl":"https://cv.test/l/s3"})"};
    });

    const json::Value r = answer("message_shorten_links");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(targets(), (std::vector<std::string>{shorten_target("https://exemple.fr/soldes"),
                                                   shorten_target("https://www.exemple.fr/soldes"),
                                                   shorten_target("HTTPS://Exemple.fr/Plan")}))
        << "one request a link, in order; a scheme in capitals is kept, a link without one gets https://";
    EXPECT_EQ(fake_.requests().front().token, "tok");
    EXPECT_EQ(r["shortened"], json::Value::parse(R"([["https://exemple.fr/soldes","cv.test/l/s1"],
        ["www.exemple.fr/soldes","https://cv.test/l/s2"],["HTTPS://Exemple.fr/Plan","https://cv.test/l/s3"]])"));
    EXPECT_EQ(r["skipped"], json::Value::parse(R"(["https://exemple.fr/u/{{id}}"])"));
    // Both occurrences of the first link take the one short address, and the CR LF of the original
    // text is stored as LF.
    const std::string expected = "Soldes cv.test/l/s1 et https://cv.test/l/s2\nRappel cv.test/l/s1 https://cv.test/l/s3 "
                                 "{{prenom}} https://exemple.fr/u/{{id}} déjà court https://" + own + "/l/abc";
    EXPECT_EQ(stored_text(), expected);
    EXPECT_EQ(r["info"]["message"]["text"], expected);
    EXPECT_EQ(r["info"]["dirty"], true);
    // The answer holds shortened, skipped and info, and a further key would fail here.
    EXPECT_EQ(r.size(), 3u) << r;
}

TEST_F(WritingOperationsTest, RefusedBeforeAnyRequest) {
    const std::string own = short_link_domain();
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "Le message ne contient aucun lien à raccourcir."},
        {"Bonjour, voir exemple.fr/soldes", "Le message ne contient aucun lien à raccourcir."},
        {"Déjà court : " + own + "/l/abc et https://www." + own + "/l/xyz",
         "Le message ne contient aucun lien à raccourcir."},
        {"Votre lien https://exemple.fr/u/{{id}} et {{ https://exemple.fr }}",
         "Les liens du message contiennent des champs de fusion : ils ne peuvent pas être raccourcis."},
    };
    for (const Case& c : cases) {
        set_text(c.text);
        EXPECT_EQ(error_of("message_shorten_links"), c.error) << c.text;
    }
    // This text has a link that could be shortened, so the two refusals that follow come from the
    // state of the context and not from the message.
    set_text("Voir https://exemple.fr/soldes");
    context_.api.reset();
    EXPECT_EQ(error_of("message_shorten_links"), "Accès à l'API non configuré.");
    // The API access is still absent at this point, so the sentence obtained also shows that the
    // closed campaign is reported ahead of it.
    close_campaign();
    EXPECT_EQ(error_of("message_shorten_links"), "Aucune campagne ouverte.");
    EXPECT_TRUE(fake_.requests().empty());
}

// The first link is shortened each time and the second one fails. The text must come back whole,
// so the first replacement can't have been stored before the later answer was known.
TEST_F(WritingOperationsTest, AFailureOnALaterLinkLeavesTheMessageAsItWas) {
    const std::string text = "A https://exemple.fr/1 B https://exemple.fr/2 C https://exemple.fr/1";
    struct Case {
        ApiReply second;
        std::string outcome;
    };
    // An empty ShortenedUrlSMS is a failure even with a usable ShortenedUrl beside it, unlike the
    // number 5 of the first test, which gives way to it. An expired session comes through as the
    // retry signal, not as a sentence about the shortener.
    const std::vector<Case> cases = {
        {ApiReply{200, R"({"ShortenedUrlSMS":"","ShortenedUrl":"https://cv.test/l/x"})"},
         "Le raccourcisseur n'a pas répondu."},
        {ApiReply{200, R"({"ShortenedUrl":null})"}, "Le raccourcisseur n'a pas répondu."},
        {ApiReply{200, R"(["https://cv.test/l/x"])"}, "Le raccourcisseur n'a pas répondu."},
        {ApiReply{204, ""}, "Le raccourcisseur n'a pas répondu."},
        {ApiReply{200, "  "}, "Le raccourcisseur n'a pas répondu."},
        {ApiReply{401, R"({"Reason":"INVALID_TOKEN"})"}, "RETRY"},
        {ApiReply{500, "panne"}, ""},  // the web API's own sentence, checked below
    };
    for (const Case& c : cases) {
        set_text(text);
        // The responder counts while the operation waits for its answer, hence the atomic. It
        // holds references to this counter and to the case, so each turn of the loop installs a
        // new responder before calling the operation again.
        std::atomic<int> seen = 0;
        fake_.set_responder([&](const ApiRequest&) {
            return ++seen == 1 ? ApiReply{200, R"({"ShortenedUrlSMS":"cv.test/l/a"})"} : c.second;
        });
        const std::string got = outcome(call("message_shorten_links"));
        if (c.outcome.empty()) {
            EXPECT_NE(got.find("HTTP 500"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.outcome) << c.second.body;
        }
        // Three links but two addresses: the third link repeats the first and asks for nothing.
        EXPECT_EQ(seen.load(), 2);
        EXPECT_EQ(stored_text(), text) << c.second.body;
    }
}

TEST_F(WritingOperationsTest, AnEditMadeDuringTheExchangesIsKept) {
    set_text("Avant https://exemple.fr/1");
    // Were the document held during the exchange, set_text would wait for the operation, which
    // itself waits for this answer.
    fake_.set_responder([&](const ApiRequest&) {
        // The page stores a new text while the link is being shortened: the document is not locked meanwhile.
        set_text("Nouveau : https://exemple.fr/1 et https://exemple.fr/1/suite, puis https://exemple.fr/1");
        return ApiReply{200, R"({"ShortenedUrlSMS":"cv.test/l/a"})"};
    });
    const json::Value r = answer("message_shorten_links");
    ASSERT_TRUE(r.is_object()) << r;
    // The pairs are applied to the text found after the exchange, so both copies of the link in
    // the new text are replaced although the old one had a single copy.
    EXPECT_EQ(stored_text(), "Nouveau : cv.test/l/a et https://exemple.fr/1/suite, puis cv.test/l/a")
        << "the link that holds the shortened one's text is left whole";
    // The link ending in /1/suite came with the edit, after the links to shorten had been chosen,
    // so it is neither requested nor reported.
    EXPECT_EQ(r["shortened"], json::Value::parse(R"([["https://exemple.fr/1","cv.test/l/a"]])"));
}

TEST_F(WritingOperationsTest, AssistantRequestsByAction) {
    close_campaign();  // the assistant never needs the document
    struct Case {
        json::Value args;
        Language language;
        std::string target;
    };
    // An empty, blank or absent lng gives way to the interface language, and absent emojis are
    // sent as 0. The description keeps its outer spaces, and its & has to be encoded or it would
    // end the parameter. The tone action sends no language even when one is given.
    const std::vector<Case> cases = {
        {json::Value{{"action", "message"}, {"description", " Fête & bal "}, {"lng", ""}, {"emojis", true}},
         Language::English, "GET /ai/message?description=" + encoded(" Fête & bal ") + "&lng=en&emojis=1"},
        {json::Value{{"action", "message"}, {"description", "Fête"}, {"lng", " \t"}}, Language::French,
         "GET /ai/message?description=F%C3%AAte&lng=fr&emojis=0"},
        {json::Value{{"action", "translate"}, {"text", "Bonjour à tous"}, {"lng", "de"}}, Language::French,
         "GET /ai/translate?text=" + encoded("Bonjour à tous") + "&lng=de"},
        {json::Value{{"action", "translate"}, {"text", "Bonjour"}}, Language::English,
         "GET /ai/translate?text=Bonjour&lng=en"},
        {json::Value{{"action", "tone"}, {"text", "Salut"}, {"tone", "formel"}, {"lng", "it"}}, Language::French,
         "GET /ai/tone?text=Salut&tone=formel"},
    };
    fake_.set_reply("GET", "/ai/message", ApiReply{200, R"({"Result":"  Bonjour\r\nà tous \n"})"});
    fake_.set_reply("GET", "/ai/translate", ApiReply{200, R"({"Result":"Hallo\r\n\r\nzusammen"})"});
    fake_.set_reply("GET", "/ai/tone", ApiReply{200, R"({"Result":"Bonjour.","Other":1})"});
    for (const Case& c : cases) {
        set_interface_language(c.language);
        const OpResult r = call("api_ai", c.args);
        // Put back before the assertion, which would otherwise leave the test with the interface
        // still in English.
        set_interface_language(Language::French);
        ASSERT_TRUE(r) << outcome(r);
        EXPECT_EQ(targets().back(), c.target);
        const std::string action = c.args["action"];
        // The answer is a bare JSON text, not an object. Only the ends are trimmed: the blank line
        // between Hallo and zusammen stays, as two LF.
        EXPECT_EQ(*r, json::Value(action == "message"     ? "Bonjour\nà tous"
                                  : action == "translate" ? "Hallo\n\nzusammen"
                                                          : "Bonjour."))
            << "the proposal trimmed, its CR LF made LF";
    }
    EXPECT_EQ(fake_.requests().size(), cases.size());
}

TEST_F(WritingOperationsTest, AssistantRefusalsAndFailures) {
    struct Case {
        json::Value args;
        ApiReply reply;
        std::string outcome;
        // Tells a refusal made before the network from a failure that comes out of the web API's
        // answer.
        bool requested;
    };
    const json::Value translate = {{"action", "translate"}, {"text", "Bonjour"}};
    const std::string nothing = "L'IA n'a rien proposé : reformulez la demande.";
    // Names are matched with their case: the action Tone is unknown, and an answer under result
    // counts as no proposal. A Result that is blank or not a text, an array and an empty 204 all
    // end in the same sentence.
    const std::vector<Case> cases = {
        {json::Value{{"action", "message"}, {"description", " \n\t"}}, {}, "Décrivez le SMS à rédiger.", false},
        {json::Value{{"action", "Tone"}, {"text", "x"}}, {}, "Action inconnue : Tone", false},
        {json::Value{{"text", "x"}}, {}, "Paramètres invalides : missing field `action`", false},
        {translate, ApiReply{200, R"({"Result":" \r\n "})"}, nothing, true},
        {translate, ApiReply{200, R"({"Result":42})"}, nothing, true},
        {translate, ApiReply{200, R"({"result":"Hallo"})"}, nothing, true},
        {translate, ApiReply{200, R"(["Hallo"])"}, nothing, true},
        {translate, ApiReply{204, ""}, nothing, true},
        {translate, ApiReply{401, R"({"Reason":"INVALID_TOKEN"})"}, "RETRY", true},
        {translate, ApiReply{404, ""}, "L'API a refusé la demande /ai/translate (HTTP 404)", true},
    };
    for (const Case& c : cases) {
        // Set for the refused cases too, with a default reply that nothing asks for.
        fake_.set_reply("GET", "/ai/translate", c.reply);
        const std::size_t before = fake_.requests().size();
        EXPECT_EQ(outcome(call("api_ai", c.args)), c.outcome) << c.args.dump();
        // The fake's list grows through the whole test, so the case is judged by whether the count
        // went up during its call.
        EXPECT_EQ(fake_.requests().size() > before, c.requested) << c.args.dump();
    }
    set_interface_language(Language::English);
    EXPECT_EQ(error_of("api_ai", json::Value{{"action", "rewrite"}}), "Unknown action: rewrite");
    set_interface_language(Language::French);
    context_.api.reset();
    EXPECT_EQ(error_of("api_ai", translate), "Accès à l'API non configuré.");
}

}  // namespace
}  // namespace plumet
