// The account's contact lists read from a loopback HTTPS web API: pages by offset up to a short page or an
// empty one, a web API that ignores the offset, a page failing midway (nothing staged), the refused token
// passed on; the columns of a list; and a list staged, imported through import_commit and synchronised again.
#include "campaign/connectors/account_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/web_api.h"
#include "support/campaign_files.h"
#include "support/work_folder_fixture.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::ApiRequest;
using json::Value;

// A list of `total` contacts served by offset; `ignore_offset` answers the first page to every request.
struct FakeList {
    // With the default of 0, the contacts path answers an empty array, which ends a read at its
    // first page.
    std::size_t total = 0;
    bool ignore_offset = false;
    std::map<std::size_t, ApiReply> instead{};  // by offset

    // Takes offset and limit from the query and builds the matching slice of contacts as JSON. A
    // parameter that is absent stays 0, so a request without a limit gets an empty page.
    ApiReply answer(const ApiRequest& request) const {
        std::size_t offset = 0, limit = 0;
        for (const auto& pair : split(request.query)) {
            if (pair.first == "offset") offset = std::stoul(pair.second);
            if (pair.first == "limit") limit = std::stoul(pair.second);
        }
        // Looked up under the offset the client asked for, before ignore_offset sets it to 0, so a
        // replacement still applies to a list that ignores offsets.
        if (auto it = instead.find(offset); it != instead.end()) return it->second;
        if (ignore_offset) offset = 0;
        Value page = Value::array();
        // Both bounds matter: with total 12000, limit 5000 and offset 10000, i runs from 10000 to
        // 11999 and the page holds 2000 contacts, fewer than the limit. An offset at or past the
        // total gives an empty array.
        for (std::size_t i = offset; i < total && i < offset + limit; ++i)
            page.push_back({{"phone", "+336" + std::to_string(10000000 + i)}, {"firstName", "P" + std::to_string(i)}});
        return ApiReply{200, page.dump()};
    }
    // Cuts a query such as "limit=5000&offset=0" into name and value pairs, in order. Nothing is
    // percent-decoded, which is enough for the numeric parameters read here.
    static std::vector<std::pair<std::string, std::string>> split(const std::string& query) {
        std::vector<std::pair<std::string, std::string>> out;
        std::size_t start = 0;
        while (start < query.size()) {
            // For the last pair find returns npos, which min brings down to the query's size;
            // start then becomes size + 1 and the loop ends.
            const std::size_t end = std::min(query.find('&', start), query.size());
            const std::string pair = query.substr(start, end - start);
            const std::size_t eq = pair.find('=');
            // Without an equals sign eq is npos: the whole part becomes the name and the value is
            // empty.
            out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
            start = end + 1;
        }
        return out;
    }
};

class AccountListsTest : public test_support::WorkFolderTest {
protected:
    // The client settings must carry the fake's own certificate authority, or the HTTPS connection
    // to it would not verify. The description of list 7 is a fixed reply, while its contacts come
    // from the responder that serve() installs, so a test calls serve() before reading list 7.
    void SetUp() override {
        WorkFolderTest::SetUp();
        set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(5000), {fake.ca_pem()}});
        context_.api = ApiAccess{fake.base(), "tok"};
        fake.set_reply("GET", "/lists/7", ApiReply{200, R"({"ListName":"Clients","BaseFields":["phone","firstName"]})"});
    }
    // Puts default client settings back, so that a later test does not inherit this fake's
    // certificate authority and timeout.
    void TearDown() override {
        set_api_client_settings(ApiClientSettings{});
        WorkFolderTest::TearDown();
    }
    // The list is captured by value because the responder is called long after this parameter is
    // gone. Calling serve() again changes what the next read finds.
    void serve(FakeList list) {
        fake.set_responder([list](const ApiRequest& r) {
            if (r.path == "/lists/7/contacts") return list.answer(r);
            return ApiReply{404, R"({"Reason":"NOT_FOUND"})"};
        });
    }
    // The queries for contacts in the order they arrived, leaving out the request that describes
    // the list.
    std::vector<std::string> contact_queries() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests())
            if (r.path == "/lists/7/contacts") out.push_back(r.query);
        return out;
    }
    // Returns a copy of the document's staged import, so a value taken before a call can be
    // compared with the state after it.
    std::optional<StagedImport> staged() {
        return with_document([](OpenDocument& d) { return d.staged; });
    }

    fakes::WebApiFake fake;
};

TEST_F(AccountListsTest, PagesUntilAShortPage) {
    serve(FakeList{.total = 12'000});
    auto table = fetch_list_contacts(*context_.api, 7);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->label, "Liste « Clients »");
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Téléphone", "Prénom"}));
    // 12000 contacts make pages of 5000, 5000 and 2000; the third is short, so no fourth request
    // is made. Row 11999 has the phone 10000000 + 11999 after the "+336" prefix.
    ASSERT_EQ(table->rows.size(), 12'000u);
    EXPECT_EQ(table->rows[11'999], (std::vector<std::string>{"+33610011999", "P11999"}));
    EXPECT_EQ(contact_queries(), (std::vector<std::string>{"limit=5000&offset=0", "limit=5000&offset=5000",
                                                           "limit=5000&offset=10000"}));
    // The list's description is requested before its first page of contacts.
    EXPECT_EQ(fake.requests().front().target, "/lists/7?withTypes=true");
    EXPECT_EQ(fake.requests().front().token, "tok");
}

TEST_F(AccountListsTest, AFullLastPageEndsOnAnEmptyOne) {
    serve(FakeList{.total = 5000});
    auto table = fetch_list_contacts(*context_.api, 7);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->rows.size(), 5000u);
    // The first page holds 5000 contacts, exactly the limit, so it cannot be told from a middle
    // page; the request at offset 5000 returns an empty array and ends the read.
    EXPECT_EQ(contact_queries().size(), 2u);
}

TEST_F(AccountListsTest, RefusalsAndFailuresStageNothing) {
    // Something staged before, which a failed staging must leave as it was.
    serve(FakeList{.total = 3});
    ASSERT_TRUE(call("import_stage_list", Value{{"listId", 7}}));
    const auto before = staged();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->rows.size(), 3u);

    struct Case {
        // An empty error means the message is not checked, just that the call fails.
        FakeList list;
        std::string error;
        const char* why;
    };
    // The total must exceed one page of 5000. With a shorter list the first page would already end
    // the read, and neither the repeated page nor the replies placed at offsets 5000 and 10000
    // would be met.
    const std::vector<Case> cases = {
        {FakeList{.total = 12'000, .ignore_offset = true},
         "L'API renvoie la même page de contacts en boucle : import interrompu.", "offset ignored"},
        {FakeList{.total = 12'000, .instead = {{5000, ApiReply{500, R"({"Reason":"INTERNAL"})"}}}}, "", "page 2 fails"},
        {FakeList{.total = 12'000, .instead = {{10000, ApiReply{200, "[{\"phone\":", {}, {}, ApiReply::Mode::CutInBody}}}},
         "", "page 3 cut"},
    };
    for (const auto& c : cases) {
        serve(c.list);
        auto r = call("import_stage_list", Value{{"listId", 7}});
        ASSERT_FALSE(r) << c.why;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().message(), c.error) << c.why;
        }
        // These failures must not look like a refused token, which would call for a new session
        // instead of reporting the error.
        EXPECT_FALSE(r.error().is_auth_retry()) << c.why;
        EXPECT_EQ(staged(), before) << c.why;
    }

    // A refused token midway is the session-retry signal, for the gateway to renew the session.
    serve(FakeList{.total = 12'000, .instead = {{5000, ApiReply{401, R"({"Reason":"INVALID_TOKEN"})"}}}});
    // Checked on the fetch itself and then through the operation, which must pass the signal on
    // unchanged.
    auto refused = fetch_list_contacts(*context_.api, 7);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_auth_retry());
    auto through_operation = call("import_stage_list", Value{{"listId", 7}});
    ASSERT_FALSE(through_operation);
    EXPECT_TRUE(through_operation.error().is_auth_retry());
    EXPECT_EQ(staged(), before);

    context_.api.reset();
    EXPECT_EQ(error_of("import_stage_list", Value{{"listId", 7}}), "Accès à l'API non configuré.");
    EXPECT_EQ(error_of("api_lists"), "Accès à l'API non configuré.");
}

TEST_F(AccountListsTest, Columns) {
    // The values cover a number, a boolean and an array turned into text, and a null that becomes
    // empty. The second contact is not an object, yet it keeps its place as a row of blanks.
    const std::vector<Value> contacts = {
        Value{{"phone", 33612345678LL}, {"email", "a@b.fr"}, {"ville", " Lyon "}, {"code", true}, {"x", {1, 2}}},
        Value::array({1}),
        Value{{"phone", nullptr}, {"lastName", "Durand"}},
    };
    // The email is listed twice but gives one column, titled "E-mail" rather than "Courriel". A
    // blank label falls back to the key, as for "ville", while " Tags " keeps its spaces. Entries
    // with an empty, missing or non-text key give no column, and the second "code" is dropped.
    const Value description = Value::parse(R"({
        "BaseFields": ["phone", {"key": "email"}, {"key": 3}, "lastName"],
        "ExtraFields": [{"key": "email", "label": "Courriel"}, {"key": "ville", "label": "  "}, "code",
                        {"key": "", "label": "vide"}, "", {"label": "sans clé"}, {"key": "x", "label": " Tags "},
                        "code"]})");
    const StagedImport table = parse_list_contacts_page("L", description, contacts);
    EXPECT_EQ(table.headers, (std::vector<std::string>{"Téléphone", "Nom", "E-mail", "ville", "code", " Tags "}));
    const std::vector<std::vector<std::string>> rows = {
        {"33612345678", "", "a@b.fr", " Lyon ", "true", "[1,2]"},
        {"", "", "", "", "", ""},
        {"", "Durand", "", "", "", ""},
    };
    EXPECT_EQ(table.rows, rows);

    // Without BaseFields, the phone only; a list without a name is named by its id.
    fake.set_reply("GET", "/lists/8", ApiReply{200, R"({"ExtraFields":["note"]})"});
    // The contact also has a firstName, which the description does not list, so it must not appear
    // in the row.
    fake.set_reply("GET", "/lists/8/contacts", ApiReply{200, R"([{"phone":"0612345678","firstName":"Zoé","note":"n"}])"});
    auto unnamed = fetch_list_contacts(*context_.api, 8);
    ASSERT_TRUE(unnamed) << unnamed.error().message();
    EXPECT_EQ(unnamed->label, "Liste 8");
    EXPECT_EQ(unnamed->headers, (std::vector<std::string>{"Téléphone", "note"}));
    EXPECT_EQ(unnamed->rows, (std::vector<std::vector<std::string>>{{"0612345678", "n"}}));
}

TEST_F(AccountListsTest, ListsStagedImportedLinkedAndSynchronised) {
    fake.set_reply("GET", "/lists", ApiReply{200, R"([{"ListId":7,"ListName":"Clients","NbContacts":2}])"});
    const auto lists = call("api_lists");
    ASSERT_TRUE(lists) << lists.error().message();
    EXPECT_EQ(*lists, Value::parse(R"([{"ListId":7,"ListName":"Clients","NbContacts":2}])"));

    serve(FakeList{.total = 2});
    const auto preview = call("import_stage_list", Value{{"listId", 7}});
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ((*preview)["totalRows"], 2);
    EXPECT_EQ((*preview)["headers"], Value::array({"Téléphone", "Prénom"}));
    // The mapping proposed by the preview is sent back as it is, and "link" makes the import
    // remember its source, which source_get reads below.
    const auto committed = call("import_commit", Value{{"source", Value{{"kind", "staged"}}},
                                                       {"mapping", (*preview)["mapping"]}, {"link", true}});
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ((*committed)["info"]["counts"]["total"], 2);
    // The contact at index 1 was served as "+33610000001"; the recipient is stored without the
    // plus sign.
    EXPECT_EQ(with_document([](OpenDocument& d) {
                  return test_support::scalar(d.store.conn, "SELECT count(*) FROM recipients WHERE msisdn = '33610000001'");
              }),
              1);
    const auto link = call("source_get");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["label"], "Liste « Clients »");
    // The origin holds the command and its arguments, enough to stage the same list again.
    EXPECT_EQ((*link)["origin"]["command"], "import_stage_list");
    EXPECT_EQ((*link)["origin"]["args"], (Value{{"listId", 7}}));

    // Synchronised again from the list, which has grown by one contact.
    serve(FakeList{.total = 3});
    const auto plan = call("source_sync", Value{{"apply", false}, {"trust", false}});
    ASSERT_TRUE(plan) << plan.error().message();
    // Three contacts are now served against two imported, so the one at index 2 is the single
    // addition.
    EXPECT_EQ((*plan)["plan"]["added"], 1);
}

}  // namespace
}  // namespace plumet
