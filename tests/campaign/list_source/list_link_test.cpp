// What a link keeps of a connector's arguments, how it is described, and when this workstation's saved
// credentials go back into the recorded arguments.
#include "campaign/list_source/list_link.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace plumet {
namespace {

using json::Value;

TEST(ListLink, ConnectorOriginsKeepNoCredential) {
    // The secrets column holds the names of the removed arguments, not their values, in the
    // spelling and order in which the arguments gave them. The vector comparison is sensitive to
    // that order.
    struct Case {
        const char* command;
        const char* args;
        const char* kept;
        std::vector<std::string> secrets;
        const char* connector;
    };
    // "save" is dropped from the kept arguments without being listed as a secret, since it is an
    // import option and not a credential. Other settings stay, even an empty "options" object.
    const std::vector<Case> cases = {
        // The MySQL credentials stand in the nested connection.
        {"import_stage_mysql",
         R"({"table":"clients","connection":{"host":"db","port":3307,"database":"crm","user":"u","password":"pw","tls":true}})",
         R"({"table":"clients","connection":{"host":"db","port":3307,"database":"crm","user":"u","tls":true}})",
         {"password"}, "mysql"},
        {"import_stage_woocommerce", R"({"site":"https://s.example","key":"ck","secret":"cs","options":{},"save":true})",
         R"({"site":"https://s.example","options":{}})", {"key", "secret"}, "woocommerce"},
        // "apiKey" holds "key"; "user" is no secret.
        {"import_stage_weezevent", R"({"apiKey":"k","user":"me","password":"p","eventId":"1","eventName":"E"})",
         R"({"user":"me","eventId":"1","eventName":"E"})", {"apiKey", "password"}, "weezevent"},
        // Names are compared in lower case.
        {"import_stage_edeal", R"({"url":"https://e.example","ACCESS_TOKEN":"t","PassPhrase":"x","populationId":"7"})",
         R"({"url":"https://e.example","populationId":"7"})", {"ACCESS_TOKEN", "PassPhrase"}, "edeal"},
        // A connection that is no object: nothing moves, only the top-level "save" goes.
        {"import_stage_mysql", R"({"connection":"db","password":"pw","save":false})", R"({"connection":"db","password":"pw"})",
         {}, "mysql"},
        // Arguments that are no object are kept as they are.
        {"import_stage_list", "[1,2]", "[1,2]", {}, "list"},
    };
    for (const Case& c : cases) {
        // The origin is built from parsed JSON and compared with parsed JSON, so spacing in the
        // literals plays no part.
        const ConnectorOrigin origin = build_connector_origin(c.command, Value::parse(c.args));
        EXPECT_EQ(origin.command, c.command);
        EXPECT_EQ(origin.connector, c.connector) << c.command;
        EXPECT_EQ(origin.args, Value::parse(c.kept)) << c.args;
        EXPECT_EQ(origin.secrets, c.secrets) << c.args;
    }
    // The prefix is removed as often as it repeats, so two copies still leave "x".
    EXPECT_EQ(connector_of_stage_command("import_stage_import_stage_x").connector, "x");
    // The nested name tells where a connector keeps its server settings and credentials; for mysql
    // they sit one level down, under "connection".
    EXPECT_EQ(connector_of_stage_command("import_stage_mysql").nested, "connection");
}

// Going through build_connector_origin means that a password or key written in a test's arguments
// is already gone from the link when it is described or checked.
ListSource connector_link(const char* command, const char* args) {
    ListSource link;
    link.label = "Ma source";
    link.origin = build_connector_origin(command, Value::parse(args));
    link.linked_at = "2026-01-01T00:00:00Z";
    return link;
}

TEST(ListLink, DescriptionsNameWhatWillBeRead) {
    // Set before the first description, because the expected sentences are the French ones.
    set_interface_language(Language::French);
    ListSource file;
    file.origin = FileOrigin{SourceCsv{"/home/u/clients.csv", {}, {}, {}}};
    EXPECT_EQ(describe_list_source(file), "le fichier /home/u/clients.csv");
    // Assigning a new origin replaces the CSV one. Pasted text leaves no place to read again, so
    // it is described as an unknown source.
    file.origin = FileOrigin{SourcePaste{"x"}};
    EXPECT_EQ(describe_list_source(file), "une source inconnue");

    // The host, database and user of a MySQL link, never its port or tls flag; then its table or its query.
    EXPECT_EQ(describe_list_source(connector_link(
                  "import_stage_mysql",
                  R"({"table":"clients","connection":{"host":"db.example","port":3306,"database":"crm","user":"u","password":"x","tls":true}})")),
              "le connecteur mysql (host db.example, database crm, user u, table clients)");
    // With both a table and a query recorded, the query wins and the table is left out.
    EXPECT_EQ(describe_list_source(connector_link(
                  "import_stage_mysql",
                  R"({"table":"t","query":"SELECT * FROM t","connection":{"host":"db","database":"crm","user":"u"}})")),
              "le connecteur mysql (host db, database crm, user u, query SELECT * FROM t)");
    // The key was removed when the link was built, so only the site remains to be named.
    EXPECT_EQ(describe_list_source(connector_link("import_stage_woocommerce", R"({"site":"https://s.example","key":"k"})")),
              "le connecteur woocommerce (site https://s.example)");
    // listId is not among the described arguments, and with nothing to list the parentheses
    // disappear too.
    EXPECT_EQ(describe_list_source(connector_link("import_stage_list", R"({"listId":4})")), "le connecteur list");
}

TEST(ListLink, OnlyStagingCommandsAreReplayed) {
    EXPECT_TRUE(check_list_source_command(connector_link("import_stage_axonaut", "{}")));
    // Building an origin accepts whatever command it is given; the refusal comes from this check,
    // which therefore has to run before a recorded command is replayed.
    ListSource other = connector_link("rows_delete", "{}");
    EXPECT_EQ(check_list_source_command(other).error(), "Source de la liste non reconnue : mise à jour refusée.");
    ListSource file;
    file.origin = FileOrigin{SourceVcard{"/a.vcf"}};
    // A file link carries no command, so there is nothing to refuse and the check passes.
    EXPECT_TRUE(check_list_source_command(file));
}

// The saved settings are compared with the recorded server first, and their secrets are added only
// when both agree. Each refusal has its own sentence: another server, nothing saved, or unreadable
// arguments.
TEST(ListLink, SavedCredentialsGoBackOnlyToTheirServer) {
    set_interface_language(Language::French);
    // "Boutique" is the label passed to restore_source_credentials in the loop below, so the two
    // must stay the same.
    const std::string missing =
        "Les informations de connexion de « Boutique » ne sont pas enregistrées sur ce poste. Importez de nouveau "
        "depuis cette source en cochant « Enregistrer ces informations », puis relancez la mise à jour.";
    // The message names the first setting that disagrees, which lets a row prove which comparison
    // failed: 3307 recorded against 3306 saved must report port.
    auto other = [](const char* key) {
        return "La source de cette liste vise un autre serveur que celui de vos informations de connexion "
               "enregistrées (" + std::string(key) + ") : mise à jour refusée. Importez de nouveau depuis la bonne source.";
    };
    struct Case {
        const char* command;
        const char* recorded;
        const char* saved;
        std::string outcome;  // the restored arguments, or the refusal
    };
    // In the first row the two sites match despite blanks, capitals and trailing slashes; the
    // recorded spelling is kept, and "billing" is not copied because only secrets go back. For
    // mysql the saved settings are flat while the recorded ones are nested, so the password has to
    // land inside "connection". A null saved port equals an absent one, and a null saved key
    // counts as no credential.
    const std::vector<Case> cases = {
        {"import_stage_woocommerce", R"({"site":"https://shop.example","options":{}})",
         R"({"site":"  HTTPS://Shop.Example//  ","key":"ck","secret":"cs","billing":true})",
         R"({"site":"https://shop.example","options":{},"key":"ck","secret":"cs"})"},
        {"import_stage_mysql", R"({"table":"t","connection":{"host":"db","port":3307,"database":"crm","user":"u","tls":false}})",
         R"({"host":"db","port":3306,"database":"crm","user":"u","password":"pw","tls":false})", other("port")},
        {"import_stage_mysql", R"({"table":"t","connection":{"host":"db","database":"crm","user":"u","tls":false}})",
         R"({"host":"db","port":null,"database":"crm","user":"u","password":"pw","tls":false})",
         R"({"table":"t","connection":{"host":"db","database":"crm","user":"u","tls":false,"password":"pw"}})"},
        // An encrypted connection is never replayed in the clear with its password.
        {"import_stage_mysql", R"({"connection":{"host":"db","database":"crm","user":"u","tls":false}})",
         R"({"host":"db","database":"crm","user":"u","password":"pw","tls":true})", other("tls")},
        // A recorded link that names no server would send the secret wherever the connector goes.
        {"import_stage_woocommerce", R"({"options":{}})", R"({"site":"https://shop.example","key":"ck"})", other("site")},
        {"import_stage_prestashop", R"({"shop":"https://a.example"})", R"({"shop":"https://b.example","key":"k"})",
         other("shop")},
        {"import_stage_woocommerce", R"({"site":"https://shop.example"})", "null", missing},
        {"import_stage_woocommerce", R"({"site":"https://shop.example"})", R"({"site":"https://shop.example","key":null})",
         missing},
        {"import_stage_mysql", R"({"connection":null})", R"({"host":"db","password":"pw"})",
         "Paramètres de la source illisibles."},
        {"import_stage_woocommerce", "[1]", R"({"key":"k"})", "Paramètres de la source illisibles."},
        // The account lists need no saved settings.
        {"import_stage_list", R"({"listId":9})", "null", R"({"listId":9})"},
    };
    for (const Case& c : cases) {
        auto restored = restore_source_credentials(c.command, Value::parse(c.recorded), Value::parse(c.saved), "Boutique");
        // The outcome is parsed as JSON only after a success, because a refusal is a plain
        // sentence and is compared as text.
        if (restored) EXPECT_EQ(*restored, Value::parse(c.outcome)) << c.recorded << " / " << c.saved;
        else EXPECT_EQ(restored.error(), c.outcome) << c.recorded << " / " << c.saved;
    }
}

}  // namespace
}  // namespace plumet
