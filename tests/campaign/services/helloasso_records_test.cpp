// The HelloAsso answers read without the network: the token exchange, the status mapping of data answers, the
// paging rule, the slugs, the picker lists and the registrations table (over the committed fixtures).
#include "campaign/services/helloasso_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// Reads the whole file into memory before parsing. The path starts from PLUMET_SOURCE_DIR, so the
// result does not depend on the directory the test runs in. A file that cannot be opened is not
// reported here: the stream stays empty and the parser is handed an empty text.
json::Value fixture(const std::string& name) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/services/helloasso/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

// Copies the array into the vector form that read_helloasso_forms and build_helloasso_table take.
// read_helloasso_organizations takes the whole JSON value instead, so its test passes the fixture
// directly.
std::vector<json::Value> elements(const json::Value& array) { return {array.begin(), array.end()}; }

class HelloAssoRecords : public ::testing::Test {
protected:
    // The expected messages and headers below are the French ones. The language lives outside the
    // fixture object, so it is set again before each test rather than inherited from an earlier
    // one.
    void SetUp() override { set_interface_language(Language::French); }
};

const std::string kRefused =
    "HelloAsso refuse ces identifiants : vérifiez l'identifiant et le secret du client API (Mon compte > Intégrations "
    "et API).";

TEST_F(HelloAssoRecords, TokenAnswers) {
    struct Case {
        long status;
        std::string body;
        // One column holds either outcome, and the loop compares it with whichever side the result
        // carries.
        std::string token_or_error;
        const char* why;
    };
    // The status is weighed before the body: the 500 row holds a usable token and still fails,
    // while a 200 fails when no token can be read from it. Of the failures, 400 and 401 blame the
    // credentials and the others quote the status number, even when it is 200.
    const Case cases[] = {
        {200, R"({"access_token":"  tok-1 ","token_type":"bearer","expires_in":1800})", "tok-1", "token trimmed"},
        {200, R"({"token_type":"bearer"})", "HelloAsso a répondu par une erreur (HTTP 200).", "2xx without token"},
        {200, "<html>", "HelloAsso a répondu par une erreur (HTTP 200).", "2xx not JSON"},
        {400, R"({"error":"unauthorized_client"})", kRefused, "4xx refuses the credentials"},
        {401, "", kRefused, "401 too"},
        {500, R"({"access_token":"tok"})", "HelloAsso a répondu par une erreur (HTTP 500).", "5xx even with a token"},
        {302, "", "HelloAsso a répondu par une erreur (HTTP 302).", "a redirect not followed"},
    };
    for (const Case& c : cases) {
        auto token = read_helloasso_token(c.status, c.body);
        EXPECT_EQ(token ? *token : token.error(), c.token_or_error) << c.why;
        // Comparing texts cannot tell a token from an error that has the same wording, so this
        // checks which side is filled. The condition is true for the first row alone.
        EXPECT_EQ(token.has_value(), c.status == 200 && c.token_or_error == "tok-1") << c.why;
    }
}

TEST_F(HelloAssoRecords, CredentialsAreTrimmedAndEncodedInTheTokenBody) {
    // The outer spaces go but the one inside "client 1" stays, and is written %20 rather than +.
    // The secret holds the characters that would split or alter a form body: "s&cr=t+%" has to
    // come out as s%26cr%3Dt%2B%25, or the server would read a shorter secret and an extra field.
    auto credentials = helloasso_credentials("  client 1 ", " s&cr=t+% ");
    ASSERT_TRUE(credentials);
    EXPECT_EQ(form_encode(helloasso_token_fields(*credentials)),
              "grant_type=client_credentials&client_id=client%201&client_secret=s%26cr%3Dt%2B%25");
    // Each pair leaves at least one side blank once trimmed, and one blank side is enough to
    // refuse both. The first element alone names std::pair; the braces after it take their type
    // from it.
    for (auto [id, secret] : {std::pair{"", "s"}, {"id", "   "}, {" \t", ""}})
        EXPECT_EQ(helloasso_credentials(id, secret).error(),
                  "Indiquez l'identifiant et le secret du client API HelloAsso.");
}

TEST_F(HelloAssoRecords, DataAnswerFailures) {
    const std::string refused =
        "HelloAsso refuse l'accès à ces données : le client API a-t-il les droits sur cette organisation ?";
    // For data answers 401 and 403 share a text about access rights, not the one about wrong
    // credentials: by then a token has already been granted. Other statuses are quoted by number.
    EXPECT_EQ(helloasso_failure_text(401), refused);
    EXPECT_EQ(helloasso_failure_text(403), refused);
    EXPECT_EQ(helloasso_failure_text(404), "HelloAsso a répondu par une erreur (HTTP 404).");
    EXPECT_EQ(helloasso_failure_text(301), "HelloAsso a répondu par une erreur (HTTP 301).");
}

TEST_F(HelloAssoRecords, PagingRule) {
    // Callers count pages from zero and the API from one, so index 2 asks for pageIndex 3. The
    // page size stays at 100.
    EXPECT_EQ(helloasso_page_query(0), (QueryPairs{{"pageIndex", "1"}, {"pageSize", "100"}}));
    EXPECT_EQ(helloasso_page_query(2), (QueryPairs{{"pageIndex", "3"}, {"pageSize", "100"}}));
    struct Case {
        const char* answer;
        // Zero-based index of the page that was just read, as in helloasso_page_query.
        std::size_t index;
        bool last;
    };
    // A page is the last once index + 1 reaches totalPages: with 3 pages, indexes 0 and 1 go on
    // and index 2 stops. A count that is absent, textual, fractional or negative also means last,
    // so a malformed answer ends the reading instead of keeping it going.
    const Case cases[] = {
        {R"({"data":[1],"pagination":{"totalPages":3}})", 0, false},
        {R"({"data":[1],"pagination":{"totalPages":3}})", 1, false},
        {R"({"data":[1],"pagination":{"totalPages":3}})", 2, true},
        {R"({"data":[1],"pagination":{"totalPages":1}})", 4, true},  // past the announced count
        {R"({"data":[1]})", 0, true},                                // no pagination: one page
        {R"({"data":[1],"pagination":[]})", 0, true},
        {R"({"data":[1],"pagination":{"pageIndex":1}})", 0, true},
        {R"({"data":[1],"pagination":{"totalPages":"3"}})", 0, true},  // a text is not a count
        {R"({"data":[1],"pagination":{"totalPages":2.5}})", 0, true},
        {R"({"data":[1],"pagination":{"totalPages":-1}})", 0, true},
        {R"([1,2])", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(helloasso_last_page(json::Value::parse(c.answer), c.index), c.last) << c.answer << " @" << c.index;
    // Elements are handed over without a check of their type: the bare 2 is counted beside the
    // object. Sorting out unusable entries is left to the readers of the records.
    EXPECT_EQ(helloasso_page_elements(json::Value::parse(R"({"data":[{"a":1},2]})")).size(), 2u);
    // An object under "data" is not taken for a one-element list, and the key is matched with its
    // case. Both give an empty page rather than an error.
    EXPECT_TRUE(helloasso_page_elements(json::Value::parse(R"({"data":{"a":1}})")).empty());
    EXPECT_TRUE(helloasso_page_elements(json::Value::parse(R"({"Data":[1]})")).empty());
}

TEST_F(HelloAssoRecords, SlugsAreCheckedInOrderBeforeAnyRequest) {
    // Surrounding spaces are forgiven, and letters, digits, "-" and "_" pass unchanged.
    EXPECT_EQ(*check_organization_slug("  amis-du_parc2 "), "amis-du_parc2");
    // A slug becomes a segment of the request path, so "/", "?", ".." or an encoded slash could
    // lead to another resource. Inner spaces and accented letters are refused as well, not
    // encoded.
    for (const char* bad : {"", "   ", "mon asso", "école", "a/b", "a?b", "..", "a%2Fb"})
        EXPECT_EQ(check_organization_slug(bad).error(), "Organisation HelloAsso invalide.") << bad;

    // The parts come back trimmed and ready for the path builders. The form type keeps its
    // capital, which shows up unchanged in the path.
    auto path = check_form_path(" org ", "Event", " concert-2026");
    ASSERT_TRUE(path);
    EXPECT_EQ(helloasso_items_path(path->org, path->form_type, path->form_slug),
              "v5/organizations/org/forms/Event/concert-2026/items");
    EXPECT_EQ(helloasso_forms_path(path->org), "v5/organizations/org/forms");
    // All three parts are bad here and the organisation is the one reported. The next two calls
    // mend one part at a time, which moves the error on to the type and then to the form.
    EXPECT_EQ(check_form_path("o rg", "Ev ent", "s lug").error(), "Organisation HelloAsso invalide.");
    EXPECT_EQ(check_form_path("org", "Ev/ent", "s lug").error(), "Type de formulaire HelloAsso invalide.");
    EXPECT_EQ(check_form_path("org", "Event", "s lug").error(), "Formulaire HelloAsso invalide.");
}

TEST_F(HelloAssoRecords, OrganizationsKeepSlugsAndSortByLowerCasedName) {
    // Without lower-casing, "Vélo Club" would come before "amis du Parc", since capitals precede
    // small letters in byte order. An accented E starts with a byte above the ASCII range in
    // UTF-8, in either case, so "École de musique" closes the list.
    auto organizations = read_helloasso_organizations(fixture("organizations.json"));
    ASSERT_TRUE(organizations) << organizations.error();
    EXPECT_EQ(*organizations, (std::vector<HelloAssoOrganization>{
                                  {"amis-du-parc", "amis du Parc"}, {"velo-club", "Vélo Club"},
                                  {"ecole", "École de musique"}}));  // "é" sorts after ASCII letters
    const std::string none = "Aucune organisation accessible avec ces identifiants HelloAsso.";
    // An empty list, an entry without organizationSlug and an object wrapped around the list all
    // end in the same message. This reader wants a bare array, unlike the paged answers that keep
    // theirs under "data".
    EXPECT_EQ(read_helloasso_organizations(json::Value::parse("[]")).error(), none);
    EXPECT_EQ(read_helloasso_organizations(json::Value::parse(R"([{"name":"x"}])")).error(), none);
    EXPECT_EQ(read_helloasso_organizations(json::Value::parse(R"({"data":[{"organizationSlug":"a"}]})")).error(), none);
}

TEST_F(HelloAssoRecords, FormsNeedSlugAndTypeAndSortStablyByTitle) {
    // "Adhésion 2026" and "adhésion 2026" are equal once lower-cased, so they must keep their
    // input order: adhesion, then concert. An unstable sort could swap them. The entries with a
    // blank slug or type are dropped, as either is needed to build the path of the items.
    const json::Value forms = json::Value::parse(R"([
        {"formSlug":"adhesion","formType":"Membership","title":"Adhésion 2026"},
        {"formSlug":"","formType":"Event","title":"Sans slug"},
        {"formSlug":"dons","formType":"","title":"Sans type"},
        {"formSlug":"concert","formType":"Event","title":"adhésion 2026"},
        {"formSlug":"bal","formType":"Event","title":"Bal"}])");
    EXPECT_EQ(read_helloasso_forms(elements(forms)),
              (std::vector<HelloAssoForm>{{"adhesion", "Membership", "Adhésion 2026"},
                                          {"concert", "Event", "adhésion 2026"},
                                          {"bal", "Event", "Bal"}}));
    // Having no form is a valid result, whereas having no organisation is an error.
    EXPECT_TRUE(read_helloasso_forms({}).empty());
}

TEST_F(HelloAssoRecords, RegistrationsBecomeRowsWithTheirCustomColumns) {
    auto table = build_helloasso_table(elements(fixture("registrations.json")), "  Fête du club ");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "HelloAsso (Fête du club)");
    // The six fixed columns come first and the custom fields follow. "Nom_2" and "nom_2" stay two
    // columns: headers that differ by case alone are not merged.
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail", "Nom_2",
                                                        "Club", "Portable", "nom_2", "Contact", "Mobile"}));
    using Row = std::vector<std::string>;
    // Every row has twelve cells to match the headers, so a custom field that a registration does
    // not answer leaves an empty cell. A number taken from a custom field also stays in its own
    // column: Bruno's appears under Téléphone and again under Portable. In the same way Fred's
    // unusable "12" is kept under Mobile.
    const std::vector<Row> expected = {
        // the user's names before the payer's; the order date cut to the day
        {"+33 6 12 34 56 78", "Anne", "Martin", "Adulte", "2026-03-01", "anne@example.org", "Martin A.", "Vélo", "", "",
         "", ""},
        // no phone on the payer: the field named Portable; empty user names fall back to the payer's
        {"07 11 22 33 44", "Bruno", "Durand", "Enfant", "2026-03-02", "bruno@example.org", "", "", "07 11 22 33 44", "durand", "",
         ""},
        // a field of type Phone before the payer's phone
        {"06 22 22 22 22", "Chloé", "Petit", "Adulte", "", "chloe@example.org", "", "", "", "", "06 22 22 22 22", ""},
        // a field named Mobile before a field of type Phone
        {"06 44 44 44 44", "David", "Moreau", "Adulte", "", "david@example.org", "", "", "", "", "06 33 33 33 33",
         "06 44 44 44 44"},
        // registration 5 repeats registration 1's number, 6 has none; 7's Mobile is no valid number
        {"06 55 55 55 55", "Fred", "Noir", "Adulte", "", "fred@example.org", "", "", "", "", "", "12"},
    };
    // Comparing the whole table checks the row count and order too, so a skipped registration that
    // came back would fail here.
    EXPECT_EQ(table->rows, expected);
}

TEST_F(HelloAssoRecords, CustomColumnsComeOnlyFromKeptRegistrations) {
    // The first registration has no phone and is dropped, so its "Taille" must not leave an empty
    // column behind. In the second, the field without a name gives no column, the two spellings of
    // "Âge" give one each, and the repeated "Âge" adds nothing.
    const json::Value registrations = json::Value::parse(R"([
        {"payer":{"email":"x"},"customFields":[{"name":"Taille","answer":"M"}]},
        {"payer":{"phone":"0612345678"},"customFields":[{"name":"","answer":"sans nom"},{"name":"Âge","answer":"12"},
                                                        {"name":"âge","answer":"13"},{"name":"Âge","answer":"14"}]}
    ])");
    auto table = build_helloasso_table(elements(registrations), "F");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail", "Âge",
                                                        "âge"}));
    ASSERT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows[0][6], "12");  // the first answer of a repeated name
    EXPECT_EQ(table->rows[0][7], "13");
}

TEST_F(HelloAssoRecords, NoRegistrationWithAPhone) {
    // Three ways to have no number: a phone text without digits, no payer at all, and an element
    // that is not even an object. Each is passed over without stopping the build, and the error
    // comes from having no row left.
    const json::Value registrations = json::Value::parse(R"([{"payer":{"phone":"pas de téléphone"}},{"user":{}},7])");
    EXPECT_EQ(build_helloasso_table(elements(registrations), "F").error(),
              "Aucune inscription avec un numéro de téléphone dans ce formulaire (il vient d'un champ « Téléphone » ou "
              "« Portable » du formulaire).");
    // An empty list fails as well, so a successful table has at least one row.
    EXPECT_FALSE(build_helloasso_table({}, "F"));
}

}  // namespace
}  // namespace plumet
