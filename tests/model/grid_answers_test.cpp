/*
 * Pins the compact JSON written for columns, recipient counts and rows, replace and history export
 * results, and block list pages. Nothing is read back: each record is built in place, passed
 * through answer_text and compared with a complete literal. Empty optionals are written as null
 * and empty lists as [], so a record keeps the same keys whatever it holds.
 */
#include "model/grid_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumet {
namespace {

// Being a template, it takes a list such as std::vector<Column> as well as a single record. Keys
// come out in byte order because the text is made from a JSON value, so the expected strings are
// sorted, not in member order.
template <class T>
std::string answer_text(const T& v) {
    return json::to_compact_text(json::to_value(v));
}

TEST(ColumnJson, WidthNullUntilSet) {
    EXPECT_EQ(answer_text(Column{3, "Prénom", "prenom", 0, std::nullopt}),
              R"({"id":3,"label":"Prénom","mergeKey":"prenom","position":0,"width":null})");
    EXPECT_EQ(answer_text(std::vector<Column>{{1, "Nom", "nom", 0, 180}, {2, "Ville", "ville", 1, 40}}),
              R"([{"id":1,"label":"Nom","mergeKey":"nom","position":0,"width":180},)"
              R"({"id":2,"label":"Ville","mergeKey":"ville","position":1,"width":40}])");
}

TEST(RecipientCountsJson, EveryStateWrittenAlsoWhenZero) {
    EXPECT_EQ(answer_text(RecipientCounts{}),
              R"({"blacklist":0,"bouncelist":0,"duplicate":0,"filtered":0,"invalid":0,"ok":0,"total":0})");
    // The initializer follows the member order: total, ok, invalid, duplicate, blacklist,
    // bouncelist, filtered. The six states add up to the total, 10+4+3+2+1+1 = 21.
    EXPECT_EQ(answer_text(RecipientCounts{21, 10, 4, 3, 2, 1, 1}),
              R"({"blacklist":2,"bouncelist":1,"duplicate":3,"filtered":1,"invalid":4,"ok":10,"total":21})");
}

TEST(RecipientRowJson, GoldenRows) {
    // The two timestamps differ so that an exchange of sentAt and sentMarkedAt would show. The
    // empty second cell must stay in the list, or "Lyon" would move from third to second place.
    const RecipientRow sent{12,
                            "06 01 02 03 04",
                            "33601020304",
                            "FR",
                            RecipientState::ok,
                            3,
                            "2026-02-01T10:00:00Z",
                            "2026-01-15T09:00:00Z",
                            std::nullopt,
                            {"Dupont", "", "Lyon"}};
    EXPECT_EQ(answer_text(sent),
              R"({"country":"FR","highlight":3,"id":12,"msisdn":"33601020304","phone":"06 01 02 03 04",)"
              R"("problem":null,"sentAt":"2026-02-01T10:00:00Z","sentMarkedAt":"2026-01-15T09:00:00Z",)"
              R"("state":"ok","values":["Dupont","","Lyon"]})");
    // An unusable number leaves msisdn and country as empty strings, whereas highlight and both
    // dates are null. A reader of the JSON has to tell the two kinds of empty apart.
    const RecipientRow invalid{13, "12", "", "", RecipientState::invalid, std::nullopt, std::nullopt, std::nullopt,
                               "Trop peu de chiffres pour un numéro de téléphone.", {}};
    EXPECT_EQ(answer_text(invalid),
              R"({"country":"","highlight":null,"id":13,"msisdn":"","phone":"12",)"
              R"("problem":"Trop peu de chiffres pour un numéro de téléphone.","sentAt":null,"sentMarkedAt":null,)"
              R"("state":"invalid","values":[]})");

    std::vector<std::string> states;
    // The states are listed by hand, so a new one is covered only once it is added both here and
    // to the expected words.
    for (RecipientState s : {RecipientState::ok, RecipientState::invalid, RecipientState::duplicate,
                             RecipientState::blacklist, RecipientState::bouncelist, RecipientState::filtered})
        states.push_back(json::to_value(s).get<std::string>());
    EXPECT_EQ(states, (std::vector<std::string>{"ok", "invalid", "duplicate", "blacklist", "bouncelist", "filtered"}));
}

TEST(SmallAnswersJson, GoldenForms) {
    EXPECT_EQ(answer_text(ReplaceResult{}), R"({"cells":0,"rows":0})");
    EXPECT_EQ(answer_text(ReplaceResult{2, 1}), R"({"cells":2,"rows":1})");

    // cutCells is the last member and is left out here, which shows that it defaults to 0 and is
    // still written.
    EXPECT_EQ(answer_text(HistoryExportResult{"/tmp/historique.xlsx", 4, 120, {}}),
              R"({"cutCells":0,"failed":[],"path":"/tmp/historique.xlsx","rows":120,"sendings":4})");
    // The raw string needs the delimiter j because the text contains a closing parenthesis
    // followed by a quote, after 10:00, which would end a plain raw string early.
    EXPECT_EQ(answer_text(HistoryExportResult{"/h.xlsx", 2, 10, {"Soldes (03/02/2026 10:00)"}, 3}),
              R"j({"cutCells":3,"failed":["Soldes (03/02/2026 10:00)"],"path":"/h.xlsx","rows":10,"sendings":2})j");

    // The total of 57 is written as given, not counted from the two entries. The second entry
    // leaves both optionals empty to show them as null.
    const BlocklistPage page{57,
                             {{"33601020304", "06 01 02 03 04", "FR", "2026-01-02T03:04:05Z", "sms"},
                              {"590690000000", "0690 00 00 00", "GP", std::nullopt, std::nullopt}}};
    EXPECT_EQ(answer_text(page),
              R"({"entries":[{"addedAt":"2026-01-02T03:04:05Z","country":"FR","display":"06 01 02 03 04",)"
              R"("msisdn":"33601020304","source":"sms"},{"addedAt":null,"country":"GP","display":"0690 00 00 00",)"
              R"("msisdn":"590690000000","source":null}],"total":57})");
    EXPECT_EQ(answer_text(BlocklistPage{}), R"({"entries":[],"total":0})");
}

}  // namespace
}  // namespace plumet
