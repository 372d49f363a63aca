// Records of the connector operations: one argument record per operation, the settings records nested in
// them, and the tables of a MySQL database as `mysql_tables` answers them. The keys, secrets and passwords
// typed by the user are plain text fields here: they live for one operation and are stored only through the
// connector's own saving, when `save` asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/json/record.h"

namespace plumet {

// ---------------------------------------------------------------------------------------------------------
// Settings records

struct PrestashopOptions {
    // Both flags start false, so a default-constructed record asks for neither restriction;
    // `advanced` comes on top of them as raw text that the record does not parse.
    bool newsletter_only = false;
    bool optin_only = false;
    std::string advanced;  // further filters, each "filter[champ]=[valeur]"
    bool operator==(const PrestashopOptions&) const = default;
};

// `meta_filter` and `meta_keep` work as a pair: the text picks customers and the flag says which
// side of that pick stays, so with a blank text the flag has nothing to act on. `billing` and
// `shipping` are independent: both, one or neither can be set.
struct WooCommerceOptions {
    bool billing = false;
    bool shipping = false;
    std::string meta_filter;  // blank: no filtering
    bool meta_keep = true;    // keep the matching customers (true) or leave them out (false)
    // Compares stored values, not their effect: two records with a blank filter but opposite
    // `meta_keep` are unequal although neither filters.
    bool operator==(const WooCommerceOptions&) const = default;
};

// A MySQL server.
struct Connection {
    std::string host;
    // Holds 0 to 65535. None stays distinct from an explicit number: the fallback to 3306 is not
    // filled in here and is left to the code that uses the connection.
    std::optional<std::uint16_t> port;  // none: 3306
    std::string database;
    std::string user;
    std::string password;
    bool tls = false;
    // Since none is not replaced by 3306, a connection without a port and one with port 3306
    // compare unequal even when the other fields match.
    bool operator==(const Connection&) const = default;
};

// Which companies of an Axonaut account are read.
struct Kinds {
    // The flags add up rather than exclude each other, and a default-constructed record, with all
    // three false, selects no company.
    bool customers = false;
    bool prospects = false;
    bool suppliers = false;
    bool operator==(const Kinds&) const = default;
};

// The strings are the JSON keys and the pointers name the members behind them, so a member can be
// renamed without changing the JSON, while a new member stays out of it until it gets a field
// here. "Options" also names the form of WooCommerceOptions, so an error text quoting it fits
// either.
template <>
inline constexpr auto json::json_form<PrestashopOptions> = json::record<PrestashopOptions>(
    "Options",
    json::field("newsletterOnly", &PrestashopOptions::newsletter_only),
    json::field("optinOnly", &PrestashopOptions::optin_only),
    json::field("advanced", &PrestashopOptions::advanced).defaulted());

// `metaKeep` relies on its member initialiser: JSON without the key keeps the matching customers,
// and changing that initialiser to false would reverse the meaning of such arguments.
template <>
inline constexpr auto json::json_form<WooCommerceOptions> = json::record<WooCommerceOptions>(
    "Options",
    json::field("billing", &WooCommerceOptions::billing),
    json::field("shipping", &WooCommerceOptions::shipping),
    json::field("metaFilter", &WooCommerceOptions::meta_filter).defaulted(),
    json::field("metaKeep", &WooCommerceOptions::meta_keep).defaulted());

// Both MySQL argument records nest this form, so changing a key here changes the JSON of two
// operations. It stands before theirs because an explicit specialisation must be declared before
// its first use.
template <>
inline constexpr auto json::json_form<Connection> = json::record<Connection>(
    "Connection",
    json::field("host", &Connection::host),
    json::field("port", &Connection::port),
    json::field("database", &Connection::database),
    json::field("user", &Connection::user),
    json::field("password", &Connection::password),
    json::field("tls", &Connection::tls).defaulted());

// None of the keys is defaulted, unlike `tls` above, so the choice is stated in full, false values
// included: {"customers":true,"prospects":false,"suppliers":false}.
template <>
inline constexpr auto json::json_form<Kinds> = json::record<Kinds>(
    "Kinds",
    json::field("customers", &Kinds::customers),
    json::field("prospects", &Kinds::prospects),
    json::field("suppliers", &Kinds::suppliers));

// ---------------------------------------------------------------------------------------------------------
// Argument records, one per operation

// connector_saved
struct ConnectorArgs {
    // Free text: the type does not tell a known connector from an unknown one.
    std::string connector;
    bool operator==(const ConnectorArgs&) const = default;
};

// edeal_populations
struct EdealPopulationsArgs {
    std::string url;
    std::string token;
    // A plain bool, unlike the optional `save` of the import_stage records, so there is no third,
    // unstated case to handle.
    bool save = false;
    bool operator==(const EdealPopulationsArgs&) const = default;
};

// import_stage_list
struct AccountListArgs {
    // A signed 64-bit number, whereas the E-deal and Weezevent identifiers below are kept as text.
    std::int64_t list_id = 0;
    bool operator==(const AccountListArgs&) const = default;
};

// import_stage_axonaut. `save` is what the page always sends; the arguments that a list's link runs again
// carry none (then nothing saved is touched).
struct AxonautStageArgs {
    std::string key;
    Kinds kinds;
    // Three states: none, false and true. `if (args.save)` only tests that a value is present and
    // also passes for a stored false, so the value itself must be read after that test. Folding
    // none into false loses the distinction described above the record.
    std::optional<bool> save;
    bool operator==(const AxonautStageArgs&) const = default;
};

// helloasso_organizations
struct HelloassoOrganizationsArgs {
    // This pair opens all three HelloAsso argument records, so each operation receives the
    // credentials anew instead of relying on an earlier call.
    std::string client_id;
    std::string secret;
    bool save = false;
    bool operator==(const HelloassoOrganizationsArgs&) const = default;
};

// helloasso_forms
struct HelloassoFormsArgs {
    std::string client_id;
    std::string secret;
    std::string org;
    bool operator==(const HelloassoFormsArgs&) const = default;
};

// import_stage_helloasso
struct HelloassoStageArgs {
    std::string client_id;
    std::string secret;
    std::string org;
    // These last three members correspond to `form_type`, `slug` and `title` of HelloAssoForm;
    // here the slug and title take a prefix, in the JSON keys too.
    std::string form_type;
    std::string form_slug;
    std::string form_title;
    bool operator==(const HelloassoStageArgs&) const = default;
};

// weezevent_events
struct WeezeventEventsArgs {
    std::string api_key;
    std::string user;
    std::string password;
    bool with_closed = false;
    bool save = false;
    bool operator==(const WeezeventEventsArgs&) const = default;
};

// import_stage_weezevent
struct WeezeventStageArgs {
    std::string api_key;
    std::string user;
    std::string password;
    // Text, like the `id` of WeezeventEvent, so an identifier needs no numeric conversion and
    // keeps any leading zeros.
    std::string event_id;
    std::string event_name;
    bool operator==(const WeezeventStageArgs&) const = default;
};

// mysql_tables
struct MysqlTablesArgs {
    Connection connection;
    bool save = false;
    bool operator==(const MysqlTablesArgs&) const = default;
};

// import_stage_mysql: a table or view to read, or a read-only query.
struct MysqlStageArgs {
    Connection connection;
    // Two optionals rather than one choice: the type can also hold both or neither, so code using
    // the record has to tell these cases apart. An empty string still counts as present.
    std::optional<std::string> table;
    std::optional<std::string> query;
    bool operator==(const MysqlStageArgs&) const = default;
};

// import_stage_prestashop (`save` as for import_stage_axonaut)
struct PrestashopStageArgs {
    std::string shop;
    std::string key;
    PrestashopOptions options;
    // The same three states as in AxonautStageArgs, with the same care needed when testing it.
    std::optional<bool> save;
    bool operator==(const PrestashopStageArgs&) const = default;
};

// import_stage_woocommerce (`save` as for import_stage_axonaut)
struct WoocommerceStageArgs {
    std::string site;
    std::string key;
    std::string secret;
    WooCommerceOptions options;
    std::optional<bool> save;
    bool operator==(const WoocommerceStageArgs&) const = default;
};

// import_stage_edeal
struct EdealStageArgs {
    std::string url;
    std::string token;
    // Identifier and name have the shape of an IdName, but lie flat in the record under prefixed
    // keys instead of in a nested object.
    std::string population_id;
    std::string population_name;
    bool operator==(const EdealStageArgs&) const = default;
};

// The one-letter name stands in for the C++ type name in the reader's error texts, so renaming the
// struct leaves those texts unchanged.
template <>
inline constexpr auto json::json_form<ConnectorArgs> = json::record<ConnectorArgs>(
    "C",
    json::field("connector", &ConnectorArgs::connector));

// "E" is also the name of EdealStageArgs, so it does not show which of the two operations had bad
// arguments.
template <>
inline constexpr auto json::json_form<EdealPopulationsArgs> = json::record<EdealPopulationsArgs>(
    "E",
    json::field("url", &EdealPopulationsArgs::url),
    json::field("token", &EdealPopulationsArgs::token),
    json::field("save", &EdealPopulationsArgs::save));

template <>
inline constexpr auto json::json_form<AccountListArgs> = json::record<AccountListArgs>(
    "L",
    json::field("listId", &AccountListArgs::list_id));

template <>
inline constexpr auto json::json_form<AxonautStageArgs> = json::record<AxonautStageArgs>(
    "X",
    json::field("key", &AxonautStageArgs::key),
    json::field("kinds", &AxonautStageArgs::kinds),
    json::field("save", &AxonautStageArgs::save));

template <>
inline constexpr auto json::json_form<HelloassoOrganizationsArgs> = json::record<HelloassoOrganizationsArgs>(
    "H",
    json::field("clientId", &HelloassoOrganizationsArgs::client_id),
    json::field("secret", &HelloassoOrganizationsArgs::secret),
    json::field("save", &HelloassoOrganizationsArgs::save));

template <>
inline constexpr auto json::json_form<HelloassoFormsArgs> = json::record<HelloassoFormsArgs>(
    "H",
    json::field("clientId", &HelloassoFormsArgs::client_id),
    json::field("secret", &HelloassoFormsArgs::secret),
    json::field("org", &HelloassoFormsArgs::org));

// All six members are strings, so the compiler accepts a key paired with the wrong member;
// swapping `formSlug` and `formTitle` would go unnoticed until run time.
template <>
inline constexpr auto json::json_form<HelloassoStageArgs> = json::record<HelloassoStageArgs>(
    "H",
    json::field("clientId", &HelloassoStageArgs::client_id),
    json::field("secret", &HelloassoStageArgs::secret),
    json::field("org", &HelloassoStageArgs::org),
    json::field("formType", &HelloassoStageArgs::form_type),
    json::field("formSlug", &HelloassoStageArgs::form_slug),
    json::field("formTitle", &HelloassoStageArgs::form_title));

// "W" is shared with WeezeventStageArgs and with WoocommerceStageArgs, which belongs to another
// service.
template <>
inline constexpr auto json::json_form<WeezeventEventsArgs> = json::record<WeezeventEventsArgs>(
    "W",
    json::field("apiKey", &WeezeventEventsArgs::api_key),
    json::field("user", &WeezeventEventsArgs::user),
    json::field("password", &WeezeventEventsArgs::password),
    json::field("withClosed", &WeezeventEventsArgs::with_closed),
    json::field("save", &WeezeventEventsArgs::save));

template <>
inline constexpr auto json::json_form<WeezeventStageArgs> = json::record<WeezeventStageArgs>(
    "W",
    json::field("apiKey", &WeezeventStageArgs::api_key),
    json::field("user", &WeezeventStageArgs::user),
    json::field("password", &WeezeventStageArgs::password),
    json::field("eventId", &WeezeventStageArgs::event_id),
    json::field("eventName", &WeezeventStageArgs::event_name));

template <>
inline constexpr auto json::json_form<MysqlTablesArgs> = json::record<MysqlTablesArgs>(
    "M",
    json::field("connection", &MysqlTablesArgs::connection),
    json::field("save", &MysqlTablesArgs::save));

template <>
inline constexpr auto json::json_form<MysqlStageArgs> = json::record<MysqlStageArgs>(
    "M",
    json::field("connection", &MysqlStageArgs::connection),
    json::field("table", &MysqlStageArgs::table),
    json::field("query", &MysqlStageArgs::query));

// `options` is nested through the PrestashopOptions form, so its filters never mix with `shop` and
// `key` at the top level.
template <>
inline constexpr auto json::json_form<PrestashopStageArgs> = json::record<PrestashopStageArgs>(
    "P",
    json::field("shop", &PrestashopStageArgs::shop),
    json::field("key", &PrestashopStageArgs::key),
    json::field("options", &PrestashopStageArgs::options),
    json::field("save", &PrestashopStageArgs::save));

template <>
inline constexpr auto json::json_form<WoocommerceStageArgs> = json::record<WoocommerceStageArgs>(
    "W",
    json::field("site", &WoocommerceStageArgs::site),
    json::field("key", &WoocommerceStageArgs::key),
    json::field("secret", &WoocommerceStageArgs::secret),
    json::field("options", &WoocommerceStageArgs::options),
    json::field("save", &WoocommerceStageArgs::save));

template <>
inline constexpr auto json::json_form<EdealStageArgs> = json::record<EdealStageArgs>(
    "E",
    json::field("url", &EdealStageArgs::url),
    json::field("token", &EdealStageArgs::token),
    json::field("populationId", &EdealStageArgs::population_id),
    json::field("populationName", &EdealStageArgs::population_name));

// ---------------------------------------------------------------------------------------------------------
// Answers

// One table or view of a MySQL database; `kind` is "vue" or "table".
struct MysqlTable {
    // `mysql_table` fills this record by position, name first and kind second. Both are strings,
    // so swapping the two members would still compile and silently exchange the values.
    std::string name;
    std::string kind;
    bool operator==(const MysqlTable&) const = default;
};

// A view named "clients" has the form {"name":"clients","kind":"vue"}: the kind goes out as the
// stored word, so changing the words in `mysql_table` changes the JSON.
template <>
inline constexpr auto json::json_form<MysqlTable> = json::record<MysqlTable>(
    "MysqlTable",
    json::field("name", &MysqlTable::name),
    json::field("kind", &MysqlTable::kind));

// One organisation that a HelloAsso API client may read.
struct HelloAssoOrganization {
    std::string slug;
    std::string name;
    bool operator==(const HelloAssoOrganization&) const = default;
};

// One form of a HelloAsso organisation.
struct HelloAssoForm {
    std::string slug;
    std::string form_type;
    std::string title;
    bool operator==(const HelloAssoForm&) const = default;
};

// One person population of an E-deal account: its `PopID` and `PopName`.
struct IdName {
    std::string id;
    std::string name;
    bool operator==(const IdName&) const = default;
};

// The keys are the neutral `id` and `name`, not the service's own `PopID` and `PopName`.
template <>
inline constexpr auto json::json_form<IdName> = json::record<IdName>(
    "IdName",
    json::field("id", &IdName::id),
    json::field("name", &IdName::name));

// One event of a Weezevent account; every field as text (`start`: the first 10 characters of its start date).
struct WeezeventEvent {
    std::string id;
    std::string name;
    // A count kept as text has to be converted before any arithmetic or numeric sorting: as
    // strings, "9" sorts after "10".
    std::string participants;
    std::string status;
    // The type accepts text of any length; the cut to 10 characters is up to the code that fills
    // it.
    std::string start;
    bool operator==(const WeezeventEvent&) const = default;
};

template <>
inline constexpr auto json::json_form<HelloAssoOrganization> = json::record<HelloAssoOrganization>(
    "HelloAssoOrganization",
    json::field("slug", &HelloAssoOrganization::slug),
    json::field("name", &HelloAssoOrganization::name));

template <>
inline constexpr auto json::json_form<HelloAssoForm> = json::record<HelloAssoForm>(
    "HelloAssoForm",
    json::field("slug", &HelloAssoForm::slug),
    json::field("formType", &HelloAssoForm::form_type),
    json::field("title", &HelloAssoForm::title));

// Since every member is a string, numbers are quoted in the JSON: 120 participants appear as
// "120".
template <>
inline constexpr auto json::json_form<WeezeventEvent> = json::record<WeezeventEvent>(
    "WeezeventEvent",
    json::field("id", &WeezeventEvent::id),
    json::field("name", &WeezeventEvent::name),
    json::field("participants", &WeezeventEvent::participants),
    json::field("status", &WeezeventEvent::status),
    json::field("start", &WeezeventEvent::start));

// The entry for a table as the server lists it: a view when its type, upper-cased, contains "VIEW".
MysqlTable mysql_table(std::string name, std::string_view table_type);

}  // namespace plumet
