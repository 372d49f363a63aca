/*
 * Runs SecretEntry against the Secret Service of the running session, so it needs a session bus
 * that has one. An entry is opened by account name; what it stores or removes is then read back
 * through the same handle or a second one. One test writes bytes through libsecret directly, to
 * reach a state that storing text does not give. Account names carry the process id, and the tests
 * remove what they stored.
 */
#include "system/secrets.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

namespace plumet {
namespace {

// A throw-away account name per test, so that the entries of one run do not meet.
std::string account(const char* name) { return std::string("test-") + name + "-" + std::to_string(::getpid()); }

TEST(SecretEntry, StoresReadsReplacesAndDeletesATextSecret) {
    auto entry = SecretEntry::open(account("cycle"));
    ASSERT_TRUE(entry) << entry.error();
    auto read = entry->read();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::nullopt);

    ASSERT_TRUE(entry->store("première valeur"));
    ASSERT_TRUE(entry->store("pässwörd: with \"quotes\""));
    read = entry->read();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "pässwörd: with \"quotes\"");

    ASSERT_TRUE(entry->store(""));
    // A second handle on the same account does the reading, so the empty value must come from the
    // store and not from the first object. It has to differ from nullopt, which stands for no
    // entry.
    read = SecretEntry::open(account("cycle"))->read();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "") << "an empty secret is a secret";

    auto removed = entry->remove();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    removed = entry->remove();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed) << "nothing left to delete";
    EXPECT_EQ(*entry->read(), std::nullopt);
}

TEST(SecretEntry, AccountsAreKeptApart) {
    auto a = SecretEntry::open(account("a"));
    auto b = SecretEntry::open(account("b"));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->store("for a"));
    EXPECT_EQ(*b->read(), std::nullopt);
    ASSERT_TRUE(b->store("for b"));
    EXPECT_EQ(*a->read(), "for a");
    a->remove();
    EXPECT_EQ(*b->read(), "for b");
    b->remove();
}

TEST(SecretEntry, ASecretThatIsNotTextIsAnErrorNotAValue) {
    const std::string name = account("binary");
    auto entry = SecretEntry::open(name);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->store("placeholder"));
    // Replace it by bytes that are not UTF-8 text, under the same attributes.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr);
    // Schema name and attributes have to be those SecretEntry uses; otherwise this would add an
    // item beside the placeholder instead of replacing it.
    const SecretSchema schema = {"com.corvane.plumet.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Made without destroy functions, the table only borrows its keys and values, so name must
    // outlive it.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kSecretServiceName.data()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    // The length is given because the third byte is zero; 0xff never occurs in UTF-8.
    SecretValue* bytes = secret_value_new("\xff\xfe\x00\x01", 4, "application/octet-stream");
    ASSERT_TRUE(secret_service_store_sync(service, &schema, attrs, SECRET_COLLECTION_DEFAULT, "binary", bytes, nullptr,
                                          &error));
    secret_value_unref(bytes);
    g_hash_table_unref(attrs);
    g_object_unref(service);

    const auto read = entry->read();
    EXPECT_FALSE(read);
    entry->remove();
}

}  // namespace
}  // namespace plumet
