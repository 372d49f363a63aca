/*
 * Reads, stores and deletes one text secret through libsecret's blocking calls. An entry is opened
 * first, which obtains the service proxy; each later operation builds a fresh attribute table from
 * the account name and passes it with the one shared schema, so all three address the same item.
 * Copies of an entry share the proxy, which is released with the last of them. Library failures
 * come back as the GError's text, or as a fixed fallback when there is none.
 */
#include "system/secrets.h"

#include <libsecret/secret.h>

#include <cstring>

namespace plumet {

namespace {

// With SECRET_SCHEMA_NONE libsecret matches the schema name as well as the attributes, so changing
// the name would hide the items stored under the old one.
const SecretSchema* entry_schema() {
    static const SecretSchema schema = {
        "com.corvane.plumet.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes the GError's text and frees it.
std::string take_error(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

// The table borrows its keys and values, since g_hash_table_new sets no destroy functions. The
// account string must outlive the object; the callers pass account_, which does.
struct Attributes {
    GHashTable* table;
    explicit Attributes(const std::string& account) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(kSecretServiceName.data()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

// Owns the reference that secret_service_get_sync returned. Copying is disabled because each copy
// would release it again.
struct SecretEntry::Service {
    SecretService* proxy;
    explicit Service(SecretService* p) : proxy(p) {}
    ~Service() { g_object_unref(proxy); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
};

std::expected<SecretEntry, std::string> SecretEntry::open(std::string_view account) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return std::unexpected(take_error(error, "secret service unavailable"));
    return SecretEntry(std::make_shared<Service>(service), std::string(account));
}

std::expected<std::optional<std::string>, std::string> SecretEntry::read() const {
    const Attributes attrs(account_);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(service_->proxy, entry_schema(), attrs.table, nullptr, &error);
    // A null value is also what a missing item gives, so the error has to be tested first.
    if (error != nullptr) return std::unexpected(take_error(error, "lookup failed"));
    if (value == nullptr) return std::optional<std::string>{};
    // Text is what the store holds as UTF-8 without NUL bytes, whatever content type it reports.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    const bool is_text = bytes != nullptr && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr);
    std::expected<std::optional<std::string>, std::string> out =
        is_text ? std::expected<std::optional<std::string>, std::string>(std::string(bytes, length))
                : std::unexpected(std::string("the stored secret is not text"));
    // bytes points into value; out already holds its own copy of the text.
    secret_value_unref(value);
    return out;
}

std::expected<void, std::string> SecretEntry::store(std::string_view secret) const {
    const Attributes attrs(account_);
    const std::string label = std::string(kSecretServiceName) + " " + account_;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const gboolean ok = secret_service_store_sync(service_->proxy, entry_schema(), attrs.table,
                                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!ok) return std::unexpected(take_error(error, "store failed"));
    return {};
}

std::expected<bool, std::string> SecretEntry::remove() const {
    const Attributes attrs(account_);
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(service_->proxy, entry_schema(), attrs.table, nullptr, &error);
    // FALSE without an error means that nothing matched, which is an answer and not a failure.
    if (error != nullptr) return std::unexpected(take_error(error, "delete failed"));
    return removed != FALSE;
}

}  // namespace plumet
