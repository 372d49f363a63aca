// Merge fields: finding them, one recipient's values, filling a text, value forms, the opt-out mention and the
// values handed to the web API in normalization form C.
#include "campaign/message/merge_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

namespace plumet {
namespace {

// Two columns without a phone among them, so {{phone}} can only come from the number given.
const std::vector<std::string> kLabels = {"Prénom", "Nom"};

TEST(MergeFields, PatternsSharedByWorkersAtOnce) {
    // Several workers reach the patterns together, the first use included: each finds its own fields.
    std::vector<std::thread> workers;
    // One counter per worker: each thread writes its own element, which needs no lock. The element
    // type is int because the packed elements of vector<bool> could not be written from several
    // threads.
    std::vector<int> wrong(8, 0);
    for (std::size_t w = 0; w < wrong.size(); ++w)
        workers.emplace_back([w, &wrong] {
            // Each worker searches for its own name, so a result mixed up with another thread's
            // shows. Worker 3 expects "Champ3" for the first field and the folded "champ3" as base
            // key of the second.
            const std::string name = "Champ" + std::to_string(w);
            const std::string text = "a {{ " + name + " }} b {{url:" + name + "}}";
            for (int i = 0; i < 500; ++i) {
                const std::vector<MergeField> fields = find_merge_fields(text);
                const bool right = fields.size() == 2 && fields[0].name == name && fields[1].kind == ValueFormKind::Url &&
                                   fields[1].base_key == fold_accents(name);
                if (!right) ++wrong[w];
            }
        });
    // The counters are read after all threads have ended, and the assertion runs in the test's own
    // thread.
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Each case goes through both ways of filling a text, which have to give the same result.
TEST(MergeFields, FillsEachFieldByItsFoldedName) {
    struct Case {
        std::string text;
        std::vector<std::string> cells;
        std::string msisdn;
        std::string filled;
        const char* why;
    };
    // Two cases differ by a detail. A row with an empty cell has a value, and the field
    // disappears; a row too short for the column has none, and the field stays as written. In
    // "{{{Nom}}}" the inner pair of double braces is the field, so "{Dupont}" remains.
    const std::vector<Case> cases = {
        {"{{Prénom}} {{ prenom }} {{PRENOM}}", {"Éric", "Dupont"}, "33600000000", "Éric Éric Éric",
         "case, accents and blanks inside the braces do not count"},
        {"{{Pré nom}}", {"Éric", "Dupont"}, "", "{{Pré nom}}", "an inner blank makes another name (pre_nom)"},
        {"Bonjour {{Prénom}} !", {"", "Dupont"}, "", "Bonjour  !", "an empty value removes the field"},
        {"{{Inconnu}} et {{ Inconnu }}", {"Éric", "Dupont"}, "", "{{Inconnu}} et {{ Inconnu }}",
         "an unknown field stays exactly as written"},
        {"{{}} {{ }}", {"Éric", "Dupont"}, "", "{{}} {{ }}", "empty names stay"},
        {"Tél. {{phone}}", {"Éric", "Dupont"}, "33600000000", "Tél. +33600000000", "the number with a plus"},
        {"Tél. {{phone}}", {"Éric", "Dupont"}, "", "Tél. {{phone}}", "an unreadable number gives no phone"},
        {"{{Nom}}", {"Éric", "{{Prénom}} {x}\nfin"}, "", "{{Prénom}} {x}\nfin", "a value is never filled again"},
        {"{{{Nom}}}", {"Éric", "Dupont"}, "", "{Dupont}", "the outer braces stay as text"},
        {"{{\u00A0Prénom\u2003}}{{\n\tNom \u0085}}", {"Éric", "Dupont"}, "", "ÉricDupont",
         "Unicode blanks and line breaks around the name"},
        {"{{Pré\nnom}}", {"Éric", "Dupont"}, "", "{{Pré\nnom}}", "a line break inside the name"},
        {"{{Nom} {Nom}} {{Nom}}", {"Éric", "Dupont"}, "", "{{Nom} {Nom}} Dupont", "no brace inside a name"},
        {"Sans champ\r\nici", {"Éric", "Dupont"}, "", "Sans champ\r\nici", "a text without fields is unchanged"},
        {"{{Nom}}", {"Éric"}, "", "{{Nom}}", "a column without a cell in the row has no value"},
    };
    for (const Case& c : cases) {
        // The values are built once per case and read by both expansions, so a difference between
        // the two can only come from the text side.
        const MergeValues values = row_merge_values(kLabels, c.cells, c.msisdn);
        EXPECT_EQ(expand_merge_fields(c.text, values), c.filled) << c.why;
        EXPECT_EQ(MergeText(c.text).expand(values), c.filled) << c.why << " (prepared text)";
    }
    EXPECT_EQ(expand_merge_fields("{{Nom}}", MergeValues{}), "{{Nom}}") << "no values at all";
}

// Checks the positions as well as the names, since the filling replaces exactly these ranges.
TEST(MergeFields, FoundLeftToRightWithTheirNamesAndForms) {
    const std::vector<MergeField> fields = find_merge_fields("a {{ Civilité }} b {{URL : Nom}}{{}}");
    ASSERT_EQ(fields.size(), 3u);
    // Offsets count bytes and the end is exclusive. The field starts after "a ", at 2, and its 15
    // bytes, "é" taking two, end at 17.
    EXPECT_EQ(fields[0], (MergeField{2, 17, "Civilité", "civilite", ValueFormKind::Plain, "civilite"}));
    // The full key keeps the form keyword, "url_nom", and the base key leaves it out, "nom". Both
    // are needed: a column may bear the whole name, and otherwise the base value is encoded.
    EXPECT_EQ(fields[1], (MergeField{20, 33, "URL : Nom", "url_nom", ValueFormKind::Url, "nom"}));
    // An empty name is still reported as a field; it is the filling that leaves it alone.
    EXPECT_EQ(fields[2], (MergeField{33, 37, "", "", ValueFormKind::Plain, ""}));
    // FF cannot occur in UTF-8 and C3 begins a sequence that never ends. Neither may stop the
    // search or hide the field between them.
    EXPECT_TRUE(find_merge_fields("\xFF{{Nom}}\xC3").size() == 1) << "ill-formed bytes around a field";
}

TEST(MergeFields, RowValuesInColumnOrderThenThePhone) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> cells;
        std::string msisdn;
        std::vector<MergeValues::Entry> entries;
        const char* why;
    };
    // With Ville and VILLE both folding to "ville", the row Lyon, Paris gives one entry, Paris.
    // With the row cut after Lyon the second label has nothing to offer and the first value
    // remains. A column named Phone likewise comes before the recipient's number.
    const std::vector<Case> cases = {
        {{" Prénom ", "Date d'envoi"}, {"Éric", "x"}, "33600000000",
         {{"prenom", "Éric"}, {"date_d_envoi", "x"}, {"phone", "+33600000000"}}, "folded labels, then the phone"},
        {{"Ville", "VILLE"}, {"Lyon", "Paris"}, "", {{"ville", "Paris"}}, "of two labels alike the later wins"},
        {{"Ville", "VILLE"}, {"Lyon"}, "", {{"ville", "Lyon"}}, "unless the later has no cell"},
        {{"Phone"}, {"0600"}, "33600000000", {{"phone", "0600"}}, "a column named phone keeps its value"},
        {{"Nom"}, {}, "", {}, "no cell, no entry"},
    };
    // Copies the entries to a vector so that their order is compared along with their content.
    auto entries = [](const MergeValues& v) { return std::vector<MergeValues::Entry>(v.entries().begin(), v.entries().end()); };
    for (const Case& c : cases) EXPECT_EQ(entries(row_merge_values(c.labels, c.cells, c.msisdn)), c.entries) << c.why;

    // Filled again for the next recipient: nothing of the previous one stays.
    const MergeColumns columns(std::vector<std::string>{"Nom", "Ville"});
    MergeValues values = columns.row_values(std::vector<std::string>{"Dupont", "Lyon"}, "33600000000");
    // Stands in for a computed value, which belongs to one recipient and has to go when the next
    // one is filled in.
    values.set("civilite", "Madame");
    // One cell and no number: Ville, the phone and the added civilite must all vanish, although
    // nothing overwrites them.
    columns.fill_row_values(values, std::vector<std::string>{"Martin"}, "");
    EXPECT_EQ(entries(values), (std::vector<MergeValues::Entry>{{"nom", "Martin"}}));
    EXPECT_EQ(values.find("civilite"), nullptr);
    EXPECT_EQ(values.find("phone"), nullptr);

    // The second list holds folded keys. Its order has no effect, as the entries come out in
    // column order, and the phone is added without being asked for.
    const MergeColumns wanted(std::vector<std::string>{"Nom", "Ville", "Prénom"}, std::vector<std::string>{"prenom", "nom"});
    EXPECT_EQ(entries(wanted.row_values(std::vector<std::string>{"Dupont", "Lyon", "Éric"}, "33600000000")),
              (std::vector<MergeValues::Entry>{{"nom", "Dupont"}, {"prenom", "Éric"}, {"phone", "+33600000000"}}))
        << "only the columns asked for";
}

TEST(ValueForms, KeywordColonAndBaseName) {
    struct Case {
        std::string name;
        ValueForm form;
    };
    // One keyword is taken off, so "url:url:Nom" leaves the base name "url:Nom". When nothing but
    // blanks follows the colon, a no-break space included, the name is plain and returned
    // untouched. A line break at the end is trimmed; one inside the base name makes the whole name
    // plain.
    const std::vector<Case> cases = {
        {"url:Nom", {ValueFormKind::Url, "Nom"}},
        {"URL : Nom", {ValueFormKind::Url, "Nom"}},
        {"base64:Nom", {ValueFormKind::Base64, "Nom"}},
        {" BaSe64 :  Date d'envoi ", {ValueFormKind::Base64, "Date d'envoi"}},
        {"url:url:Nom", {ValueFormKind::Url, "url:Nom"}},
        {"url:Nom\n", {ValueFormKind::Url, "Nom"}},
        {"url:", {ValueFormKind::Plain, "url:"}},
        {"url: \u00A0", {ValueFormKind::Plain, "url: \u00A0"}},
        {"urlx:Nom", {ValueFormKind::Plain, "urlx:Nom"}},
        {"xurl:Nom", {ValueFormKind::Plain, "xurl:Nom"}},
        {"url:No\nm", {ValueFormKind::Plain, "url:No\nm"}},
        {"Nom", {ValueFormKind::Plain, "Nom"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_value_form(c.name), c.form) << c.name;
}

TEST(StopMention, CommercialMessagesWithASenderOnly) {
    const Message commercial{"Garage", "Promo", "auto", "commercial", false, true};
    // The variants are copies that change one member at a time, so each case shows the effect of
    // that member.
    Message notification = commercial;
    notification.strategy = "notification";
    Message shared_number = commercial;
    shared_number.sender.reset();
    // Copied from the notification and not from the commercial message: with no mention added, the
    // change of accents is seen by itself.
    Message gsm = notification;
    gsm.encoding = "gsm";
    Message gsm_commercial = commercial;
    gsm_commercial.encoding = "gsm";
    const std::string other = "\nSTOP: " + std::string(opt_out_address());
    struct Case {
        // Refers to the messages declared above, which outlive the list of cases.
        const Message& message;
        std::string text;
        std::string destination;
        std::string sent;
    };
    // The short mention goes to numbers beginning with 33. Any other number, a lone "3" or an
    // empty one gets the address instead. Under "gsm" the accents are removed, "Île" giving "Ile",
    // while the "auto" message keeps its "ê".
    const std::vector<Case> cases = {
        {commercial, "Promo", "33600000000", "Promo\nSTOP au 36111"},
        {commercial, "Promo", "32470000000", "Promo" + other},
        {commercial, "Promo", "", "Promo" + other},
        {commercial, "Promo", "3", "Promo" + other},
        {notification, "Rappel", "33600000000", "Rappel"},
        {shared_number, "Promo", "33600000000", "Promo"},
        {gsm, "Fête à Noël", "33600000000", "Fete à Noel"},
        {gsm_commercial, "Île", "33600000000", "Ile\nSTOP au 36111"},
        {commercial, "Fête", "33600000000", "Fête\nSTOP au 36111"},
    };
    for (const Case& c : cases) EXPECT_EQ(append_stop_mention(c.message, c.text, c.destination), c.sent) << c.text;
}

TEST(NormalForm, NamesAndTextsComposedAndOrdered) {
    // Names and string values are both composed: "e" followed by U+0301 becomes a single "é". The
    // number and the null pass through as they are.
    const json::Value normalized = normalize_merge_values(json::Value{
        {"Ville", "Orle\u0301ans"}, {"Pre\u0301nom", "E\u0301ric"}, {"Âge", 42}, {"Note", nullptr}});
    EXPECT_EQ(normalized, (json::Value{{"Ville", "Orléans"}, {"Prénom", "Éric"}, {"Âge", 42}, {"Note", nullptr}}));
    // U+212B, the angstrom sign, has U+00C5 as its composed form, so normalization can replace a
    // character that has no combining mark.
    EXPECT_EQ(to_nfc("Cafe\u0301 \u212B"), "Café Å");

    // Names that become one: the one already composed keeps its value, whatever the byte order says.
    EXPECT_EQ(normalize_merge_values(json::Value{{"Pre\u0301nom", "a"}, {"Prénom", "b"}}), (json::Value{{"Prénom", "b"}}));
    // The same names with the values exchanged. The decomposed name sorts first, its "e" being 65
    // against C3 for "é", so keeping the first name met would give "b" here and "a" above.
    EXPECT_EQ(normalize_merge_values(json::Value{{"Prénom", "a"}, {"Pre\u0301nom", "b"}}), (json::Value{{"Prénom", "a"}}));
    // Neither name is in composed form. "A" with its ring starts with byte 41 and U+212B with E2,
    // so the former comes first and its value stays.
    EXPECT_EQ(normalize_merge_values(json::Value{{"\u212B", "angström"}, {"A\u030A", "a-ring"}}),
              (json::Value{{"Å", "a-ring"}}))
        << "two forms that both change: the first in byte order";
}

TEST(SendValues, EveryCitedSpellingIsFilledAsInThePreview) {
    // The first cell is decomposed, and the expected values show it composed under each spelling
    // that cites it.
    const std::vector<std::string> cells = {"E\u0301ric", "Dupont"};
    MergeValues values = row_merge_values(kLabels, cells, "33600000000");
    // Values are set under folded keys, the way functions and value forms are looked up: "url_nom"
    // answers for {{url:Nom}}.
    values.set("civilite", "Madame");
    values.set("url_nom", "Dupont%20Jr");
    const MergeText text("Bonjour {{prenom}} {{ NOM }} {{Civilité}} {{url:Nom}} {{Inconnu}} {{}} {{Nom}} {{phone}}");
    // The text cites Prénom as "prenom" and Nom as "NOM" as well as by its label, so the same
    // value goes out under several names, each trimmed but otherwise spelled as in the text.
    EXPECT_EQ(send_merge_values(text, kLabels, cells, values),
              (json::Value{{"Prénom", "Éric"}, {"Nom", "Dupont"}, {"prenom", "Éric"}, {"NOM", "Dupont"},
                           {"Civilité", "Madame"}, {"url:Nom", "Dupont%20Jr"}, {"phone", "+33600000000"}}))
        << "the labels, then every cited name that the recipient's values fill; nothing for unknown or empty names";

    // A column "Prénom" (composed) and a function written decomposed in the text: both become "Prénom", and the
    // web API must fill the text's field with what the preview showed, the function's value.
    const std::vector<std::string> composed = {"Prénom"};
    const std::vector<std::string> one_cell = {"Colonne"};
    MergeValues with_function = row_merge_values(composed, one_cell, "");
    // Folding is done before composition, so the decomposed name has the key "pre_nom" and the
    // column's composed label the key "prenom". The two values stay apart until the names are
    // composed and meet.
    with_function.set("pre_nom", "Fonction");
    // The composed label would win if the names were simply normalized together, and the message
    // would show "Colonne". The value of the cited name has to take precedence over that of the
    // label.
    EXPECT_EQ(send_merge_values(MergeText("{{Pre\u0301nom}}"), composed, one_cell, with_function),
              (json::Value{{"Prénom", "Fonction"}}));
    // The mirror case: now the label is decomposed and the text composed. The cited name gives the
    // value here as well, so the result does not depend on which side was composed.
    const std::vector<std::string> decomposed = {"Pre\u0301nom"};
    MergeValues with_column = row_merge_values(decomposed, one_cell, "");
    with_column.set("prenom", "Fonction");
    EXPECT_EQ(send_merge_values(MergeText("{{Prénom}}"), decomposed, one_cell, with_column),
              (json::Value{{"Prénom", "Fonction"}}));
}

}  // namespace
}  // namespace plumet
