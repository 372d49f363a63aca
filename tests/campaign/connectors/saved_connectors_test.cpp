// The connection details saved per account and per service in the real Secret Service: saving, reading,
// forgetting, the signed-out account, and an entry that does not read.
#include "campaign/connectors/saved_connectors.h"

#include <gtest/gtest.h>

#include "auth/session_store.h"
#include "system/secrets.h"

namespace plumet {
namespace {

using json::Value;

std::optional<std::string> raw() { return *SecretEntry::open(kConnectorsAccount)->read(); }
void put_raw(const std::string& text) { ASSERT_TRUE(SecretEntry::open(kConnectorsAccount)->store(text)); }
void sign_in_as(const std::string& technical_id) {
    const UserProfile profile{"u", "a@example.org", technical_id, std::nullopt, "A", false, "Europe/Paris", "fr"};
    ASSERT_TRUE(write_stored_session(StoredSession{"r", profile, std::nullopt}));
}

class SavedConnectors : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        delete_stored_session();
    }
};

TEST_F(SavedConnectors, SavedPerAccountAndForgotten) {
    EXPECT_EQ(get_saved_connector("mysql"), nullptr);
    // Signed out, the details go under the "" account and stay apart from any account's.
    ASSERT_TRUE(save_connector_secrets("helloasso", Value{{"clientId", "c"}, {"secret", "s"}}));
    sign_in_as("T-1");
    EXPECT_EQ(get_saved_connector("helloasso"), nullptr);
    ASSERT_TRUE(save_connector_secrets("mysql", Value{{"host", "db"}, {"password", "pw"}}));
    EXPECT_EQ(get_saved_connector("mysql"), (Value{{"host", "db"}, {"password", "pw"}}));
    EXPECT_EQ(raw(), R"({"byAccount":{"":{"helloasso":{"clientId":"c","secret":"s"}},"T-1":{"mysql":{"host":"db","password":"pw"}}}})");

    // Forgetting the last service of an account removes the account.
    ASSERT_TRUE(save_connector_secrets("mysql", std::nullopt));
    EXPECT_EQ(get_saved_connector("mysql"), nullptr);
    EXPECT_EQ(raw(), R"({"byAccount":{"":{"helloasso":{"clientId":"c","secret":"s"}}}})");
    delete_stored_session();
    ASSERT_TRUE(save_connector_secrets("helloasso", std::nullopt));
    EXPECT_EQ(raw(), R"({"byAccount":{}})");
}

TEST_F(SavedConnectors, ForgettingWhatWasNeverSavedWritesNothing) {
    put_raw("not json");
    ASSERT_TRUE(save_connector_secrets("edeal", std::nullopt));
    EXPECT_EQ(raw(), "not json");
    // Unreadable entries are nothing saved; the next save writes a fresh document.
    for (const char* text : {"not json", R"({"byAccount":[1]})", "[]"}) {
        put_raw(text);
        EXPECT_EQ(get_saved_connector("edeal"), nullptr) << text;
    }
    ASSERT_TRUE(save_connector_secrets("edeal", Value{{"url", "https://e.example/"}}));
    EXPECT_EQ(raw(), R"({"byAccount":{"":{"edeal":{"url":"https://e.example/"}}}})");
}

}  // namespace
}  // namespace plumet
