// The outside services' operations driven through the runner as the page calls them, against loopback HTTPS
// fakes of the six services and the real Secret Service: the operations with a save flag save or forget the
// typed details, the staged rows are imported into the campaign and linked to their source without any
// secret, the link is synchronised again with the saved secret (which that run leaves saved), and a failing
// fetch changes neither what is saved nor what is staged.
#include "campaign/operations/service_operations.h"

#include <gtest/gtest.h>

#include "auth/session_store.h"
#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/saved_connectors.h"
#include "fakes/axonaut_fake.h"
#include "fakes/edeal_fake.h"
#include "fakes/helloasso_fake.h"
#include "fakes/prestashop_fake.h"
#include "fakes/weezevent_fake.h"
#include "fakes/woocommerce_fake.h"
#include "support/campaign_files.h"
#include "support/work_folder_fixture.h"
#include "system/secrets.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::AxonautFake;
using fakes::EdealFake;
using fakes::HelloAssoFake;
using fakes::PrestashopFake;
using fakes::WeezeventFake;
using fakes::WooCommerceFake;

// Takes each connector along one path: a listing or staging operation fetches from a fake,
// `commit_staged` maps and commits the staged table, `source_get` shows the recorded link, and
// `source_sync` reads the service again. The ServiceFake members are the servers; the typed fakes
// built on them hold the data to answer and can be changed in the middle of a test to imitate a
// change at the service. The saved details and the connector client settings live outside the
// fixture, so SetUp prepares them and TearDown clears them. Tests therefore start with nothing
// saved, and `saved` shows what each operation kept or forgot.
class ServiceOperationsTest : public test_support::WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        delete_stored_session();
        AppOptions options;
        // Requests must reach loopback directly, whatever proxy the machine uses.
        options.proxy.mode = "direct";
        replace_options(options);
        ConnectorClientSettings settings;
        // A fetch that gets no answer ends after three seconds instead of holding up the run.
        settings.timeout = std::chrono::milliseconds(3000);
        // The fakes speak HTTPS with certificates from their own authorities, which the client can
        // verify only if it is given them as extra roots.
        settings.extra_roots = {helloasso_fake.ca_pem(),  weezevent_fake.ca_pem(), prestashop_fake.ca_pem(),
                                woocommerce_fake.ca_pem(), edeal_fake.ca_pem(),     axonaut_fake.ca_pem()};
        // Only these three need their base address replaced here. Prestashop, WooCommerce and
        // E-deal receive theirs in the arguments of each call, as `shop`, `site` or `url`.
        settings.service_bases = {{"helloasso", helloasso_fake.base()},
                                  {"weezevent", weezevent_fake.base()},
                                  {"axonaut", axonaut_fake.base()}};
        set_connector_client_settings(settings);

        helloasso.set_organizations(nlohmann::json::parse(R"([{"organizationSlug":"velo-club","name":"Vélo Club"}])"));
        helloasso.set_forms("velo-club", nlohmann::json::parse(R"([{"formSlug":"fete","formType":"Event","title":"Fête"}])"));
        // Anne's number is in the payer's details, while Bruno's is found only in the answer to a
        // custom field. Both must be kept, so the import is expected to give two recipients.
        helloasso.set_registrations("velo-club", "Event", "fete", nlohmann::json::parse(R"([
            {"name":"Adulte","payer":{"firstName":"Anne","lastName":"Martin","phone":"06 12 34 56 78"},
             "customFields":[{"name":"Taille","answer":"M"}]},
            {"name":"Enfant","payer":{"firstName":"Bruno","lastName":"Durand"},
             "customFields":[{"name":"Portable","answer":"07 55 55 55 55"}]}])"));
        weezevent.set_events(nlohmann::json::parse(R"([{"id":11,"name":"Concert","participants":2}])"));
        // One ticket is paid and the other is not; both participants are expected among the
        // recipients.
        weezevent.set_participants("11", nlohmann::json::parse(R"([
            {"id_participant":1,"id_ticket":10,"paid":1,"owner":{"first_name":"Léa","last_name":"Roux","mobile":"0612345678"}},
            {"id_participant":2,"id_ticket":11,"paid":0,"owner":{"first_name":"Marc","last_name":"Vert","mobile":"0698765432"}}])"));
    }
    void TearDown() override {
        // Fixture members are destroyed after TearDown, so the settings are reset here, before the
        // servers they point to disappear.
        set_connector_client_settings({});
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        WorkFolderTest::TearDown();
    }

    // Gives null when nothing is saved for the service, which the tests compare with nullptr to
    // check that details were forgotten.
    json::Value saved(const std::string& service) { return ok("connector_saved", json::Value{{"connector", service}}); }
    // The staged rows committed with the preview's mapping, the first column ("Téléphone", the number each
    // row was kept for) taken as the phone and every other column of the phone guess kept as a new column.
    void commit_staged(bool link) {
        // Asks for the staged table again to get the mapping guessed for its columns, then changes
        // only the entries that concern phones.
        const json::Value preview = ok("import_preview", json::Value{{"source", json::Value{{"kind", "staged"}}}});
        json::Value mapping = preview["mapping"];
        // Starts at 1 because column 0 is set on its own below. After the loop no other column is
        // mapped as a phone, so the commit gets exactly one; a "Portable" column guessed as a
        // phone, for instance, becomes a new column labelled "Portable".
        for (std::size_t i = 1; i < mapping.size(); ++i)
            if (mapping[i]["kind"] == "phone")
                mapping[i] = json::Value{{"kind", "newColumn"}, {"label", preview["headers"][i]}};
        mapping[0] = json::Value{{"kind", "phone"}};
        // With `link` true the campaign also records where the rows came from, which `source_get`
        // and `source_sync` need afterwards.
        ok("import_commit", json::Value{{"source", json::Value{{"kind", "staged"}}}, {"mapping", mapping},
                                        {"link", link}});
    }

    // The leading space in the client id is deliberate: the saved copy is expected without it.
    static json::Value helloasso_login(bool save) {
        return json::Value{{"clientId", std::string(" ") + HelloAssoFake::kClientId}, {"secret", HelloAssoFake::kSecret},
                           {"save", save}};
    }
    // Carries no save flag, so staging with these arguments leaves the saved details as they were.
    static json::Value helloasso_stage() {
        return json::Value{{"clientId", HelloAssoFake::kClientId}, {"secret", HelloAssoFake::kSecret},
                           {"org", "velo-club"}, {"formType", "Event"}, {"formSlug", "fete"}, {"formTitle", "Fête"}};
    }
    // The user name ends with a space that must not be saved, and the password can be replaced to
    // provoke a refusal.
    static json::Value weezevent_login(bool save, const std::string& password = WeezeventFake::kPassword) {
        return json::Value{{"apiKey", WeezeventFake::kApiKey}, {"user", std::string(WeezeventFake::kUser) + " "},
                           {"password", password}, {"withClosed", false}, {"save", save}};
    }
    static json::Value weezevent_stage() {
        return json::Value{{"apiKey", WeezeventFake::kApiKey}, {"user", WeezeventFake::kUser},
                           {"password", WeezeventFake::kPassword}, {"eventId", "11"}, {"eventName", "Concert"}};
    }

    // An absent flag and a false one are different cases. With nullopt the argument is left out
    // and the saved details stay as they are; with false they are forgotten once the fetch has
    // succeeded.
    static json::Value prestashop_stage(std::optional<bool> save, const std::string& shop) {
        json::Value args{{"shop", shop},
                         {"key", PrestashopFake::kKey},
                         {"options", json::Value{{"newsletterOnly", false}, {"optinOnly", false}}}};
        if (save) args["save"] = *save;
        return args;
    }
    // Not static, because the site address comes from the running fake. The secret can be replaced
    // to provoke a refusal.
    json::Value woocommerce_stage(bool save, const std::string& secret = WooCommerceFake::kSecret) const {
        return json::Value{{"site", woocommerce.site()},
                           {"key", WooCommerceFake::kKey},
                           {"secret", secret},
                           {"options", json::Value{{"billing", true}, {"shipping", false}}},
                           {"save", save}};
    }
    json::Value edeal_login(bool save) const {
        return json::Value{{"url", edeal.access()}, {"token", EdealFake::kToken}, {"save", save}};
    }
    // Asks for customers and suppliers but not prospects, so only those two company lists need to
    // be filled in the fake.
    static json::Value axonaut_stage(bool save) {
        return json::Value{{"key", AxonautFake::kKey},
                           {"kinds", json::Value{{"customers", true}, {"prospects", false}, {"suppliers", true}}},
                           {"save", save}};
    }
    // Ids run from 1 to `count`. Calling it again with a larger count keeps the earlier customers
    // unchanged and adds new ones, which is how a test imitates a new customer.
    static nlohmann::json shop_customers(int count) {
        nlohmann::json out = nlohmann::json::array();
        for (int id = 1; id <= count; ++id) out.push_back({{"id", id}, {"lastname", "Client " + std::to_string(id)}});
        return out;
    }
    // Gives customer N the address N, with the mobile 06 10 00 00 0N. The count must stay at 9 or
    // below, since a two-digit id would make the number eleven digits long.
    static nlohmann::json shop_addresses(int count) {
        nlohmann::json out = nlohmann::json::array();
        for (int id = 1; id <= count; ++id)
            out.push_back({{"id", id}, {"id_customer", std::to_string(id)}, {"phone_mobile", "06 10 00 00 0" + std::to_string(id)}});
        return out;
    }

    // The servers are declared before the typed fakes because members are built in declaration
    // order and each typed fake takes its server when constructed. Destruction runs the other way,
    // so a server outlasts the fake that uses it.
    fakes::ServiceFake helloasso_fake;
    fakes::ServiceFake weezevent_fake;
    fakes::ServiceFake prestashop_fake;
    fakes::ServiceFake woocommerce_fake;
    fakes::ServiceFake edeal_fake;
    fakes::ServiceFake axonaut_fake;
    HelloAssoFake helloasso{helloasso_fake};
    WeezeventFake weezevent{weezevent_fake};
    // The shop is served under a path, so the tests also cover an address that is more than a host
    // and port.
    PrestashopFake prestashop{prestashop_fake, "/boutique/"};
    WooCommerceFake woocommerce{woocommerce_fake};
    EdealFake edeal{edeal_fake};
    AxonautFake axonaut{axonaut_fake};
};

TEST_F(ServiceOperationsTest, HelloAssoRegistrationsImportedLinkedAndSynchronised) {
    EXPECT_EQ(ok("helloasso_organizations", helloasso_login(true)),
              json::Value::parse(R"([{"slug":"velo-club","name":"Vélo Club"}])"));
    EXPECT_EQ(saved("helloasso"),
              (json::Value{{"clientId", HelloAssoFake::kClientId}, {"secret", HelloAssoFake::kSecret}}));
    // Listing the forms takes the same login and organisation as staging, without the three fields
    // that name a chosen form.
    json::Value forms_args = helloasso_stage();
    forms_args.erase("formType");
    forms_args.erase("formSlug");
    forms_args.erase("formTitle");
    EXPECT_EQ(ok("helloasso_forms", forms_args),
              json::Value::parse(R"([{"slug":"fete","formType":"Event","title":"Fête"}])"));

    // The custom field names of the form, "Taille" and "Portable", become columns after the fixed
    // ones, even though each registration answers only one of them.
    const json::Value preview = ok("import_stage_helloasso", helloasso_stage());
    EXPECT_EQ(preview["headers"],
              json::Value::array({"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail", "Taille", "Portable"}));
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    // In the campaign c1 holds the surname and c2 the first name, although "Prénom" comes before
    // "Nom" in the staged headers.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 = 'Martin' AND c2 = 'Anne'"), 1);

    const json::Value link = ok("source_get");
    EXPECT_EQ(link["label"], "HelloAsso (Fête)");
    EXPECT_EQ(link["origin"]["command"], "import_stage_helloasso");
    // The origin names the arguments that are secret, so a later run knows which ones to take from
    // the saved details.
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"secret"}));
    // Reads the setting as stored, not the answer of `source_get`, so a secret written to the
    // campaign would be seen even if the operation left it out of its answer.
    const std::string stored = with_document([](OpenDocument& d) {
        return test_support::scalar_text(d.store.conn, "SELECT value FROM settings WHERE key = 'listSource'");
    });
    EXPECT_EQ(stored.find(HelloAssoFake::kSecret), std::string::npos) << stored;

    // A new registration on the form: the list is read again with the saved secret.
    helloasso.set_registrations("velo-club", "Event", "fete", nlohmann::json::parse(R"([
        {"name":"Adulte","payer":{"firstName":"Anne","lastName":"Martin","phone":"06 12 34 56 78"},
         "customFields":[{"name":"Taille","answer":"L"}]},
        {"name":"Enfant","payer":{"firstName":"Bruno","lastName":"Durand"},
         "customFields":[{"name":"Portable","answer":"07 55 55 55 55"}]},
        {"name":"Adulte","payer":{"firstName":"Chloé","lastName":"Petit","phone":"06 98 76 54 32"}}])"));
    // Compared with the first import, Chloé is new, Anne's size goes from M to L and Bruno is the
    // same: one added, one updated, three recipients in all.
    const json::Value plan = ok("source_sync", json::Value{{"apply", true}, {"trust", false}})["plan"];
    EXPECT_EQ(plan["added"], 1) << plan.dump();
    EXPECT_EQ(plan["updated"], 1);  // Anne's size
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 3);
    // The four are the list of organisations, the list of forms, the staging and the
    // synchronisation. Previewing and committing work on rows already staged and ask for no token.
    EXPECT_EQ(helloasso.issued_tokens().size(), 4u);  // one token an operation, none kept
}

TEST_F(ServiceOperationsTest, HelloAssoDetailsAreForgottenOnlyAfterASuccess) {
    ok("helloasso_organizations", helloasso_login(true));
    // A save flag of false asks for the details to be forgotten, but the wrong secret makes the
    // call fail first, so the saved ones must survive.
    json::Value wrong = helloasso_login(false);
    wrong["secret"] = "faux";
    // A search with `rfind` from position 0 that returns 0 means that the message starts with this
    // text; what follows is left open.
    EXPECT_EQ(error_of("helloasso_organizations", wrong).rfind("HelloAsso refuse ces identifiants", 0), 0u);
    EXPECT_EQ(saved("helloasso")["secret"], HelloAssoFake::kSecret);
    ok("helloasso_organizations", helloasso_login(false));
    EXPECT_EQ(saved("helloasso"), nullptr);
}

TEST_F(ServiceOperationsTest, WeezeventParticipantsImported) {
    // The fake holds the id and the number of participants as JSON numbers, and the operation
    // answers both as strings. Fields the event lacks are still present in the answer.
    EXPECT_EQ(ok("weezevent_events", weezevent_login(true)),
              json::Value::parse(R"([{"id":"11","name":"Concert","participants":"2","status":"","start":""}])"));
    // The user name is saved without the trailing space it was typed with.
    EXPECT_EQ(saved("weezevent"), (json::Value{{"apiKey", WeezeventFake::kApiKey},
                                               {"user", WeezeventFake::kUser},
                                               {"password", WeezeventFake::kPassword},
                                               {"withClosed", false}}));

    const json::Value preview = ok("import_stage_weezevent", weezevent_stage());
    EXPECT_EQ(preview["headers"].size(), 10u);
    // A second staging that fails midway leaves the first table staged.
    weezevent.expire_tokens_after(0);
    EXPECT_EQ(error_of("import_stage_weezevent", weezevent_stage()), "Weezevent refuse l'accès à ces données.");
    // The last staging failed, so the two rows imported here can only be those of the first one.
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 = 'Roux' AND c2 = 'Léa'"), 1);
    const json::Value link = ok("source_get");
    // Two arguments are secret for this service; the user name is not one of them.
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"apiKey", "password"}));

    // Lets tokens work again, so that the next refusal comes from the wrong password and the call
    // after it can succeed.
    weezevent.expire_tokens_after(std::nullopt);
    EXPECT_EQ(error_of("weezevent_events", weezevent_login(false, "faux")).rfind("Weezevent refuse ces identifiants", 0),
              0u);
    EXPECT_EQ(saved("weezevent")["password"], WeezeventFake::kPassword);
    ok("weezevent_events", weezevent_login(false));
    EXPECT_EQ(saved("weezevent"), nullptr);
}

TEST_F(ServiceOperationsTest, PrestashopCustomersImportedAndSynchronisedWithTheSavedKey) {
    prestashop.set_customers(shop_customers(2));
    prestashop.set_addresses(shop_addresses(2));
    // Typed as a user might: no scheme, and a trailing space that the saved address must not keep.
    // The port is read from the server rather than fixed.
    const std::string shop = "127.0.0.1:" + std::to_string(prestashop_fake.port()) + "/boutique ";
    const json::Value preview = ok("import_stage_prestashop", prestashop_stage(true, shop));
    EXPECT_EQ(preview["headers"].size(), 16u);
    // The options are nested in the arguments but saved side by side with the address and key.
    EXPECT_EQ(saved("prestashop"), (json::Value{{"shop", "127.0.0.1:" + std::to_string(prestashop_fake.port()) + "/boutique"},
                                                {"key", PrestashopFake::kKey},
                                                {"newsletterOnly", false},
                                                {"optinOnly", false},
                                                {"advanced", ""}}));
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    const json::Value link = ok("source_get");
    EXPECT_EQ(link["label"], "Prestashop");
    EXPECT_EQ(link["origin"]["command"], "import_stage_prestashop");
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"key"}));
    // Neither the save flag nor the key is recorded with the link. A synchronisation therefore
    // finds the key in the saved details and cannot ask for them to be saved or forgotten.
    EXPECT_FALSE(link["origin"]["args"].contains("save"));
    EXPECT_FALSE(link["origin"]["args"].contains("key"));

    // A new customer: the re-run, whose arguments carry no save flag, reads the shop with the saved key and
    // leaves that key saved for the next time.
    prestashop.set_customers(shop_customers(3));
    prestashop.set_addresses(shop_addresses(3));
    // The first two customers are unchanged, so the plan adds only the third.
    const json::Value plan = ok("source_sync", json::Value{{"apply", true}, {"trust", false}})["plan"];
    EXPECT_EQ(plan["added"], 1) << plan.dump();
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 3);
    EXPECT_EQ(saved("prestashop")["key"], PrestashopFake::kKey);
    // Succeeds only if the run before it left the key saved, since the link itself holds none.
    ok("source_sync", json::Value{{"apply", true}, {"trust", false}});

    // Called by the page without the flag, the operation still stages and leaves what is saved.
    ok("import_stage_prestashop", prestashop_stage(std::nullopt, shop));
    EXPECT_EQ(saved("prestashop")["key"], PrestashopFake::kKey);
    // The same staging with the flag set to false: the fetch succeeds, so the saved details are
    // now removed.
    ok("import_stage_prestashop", prestashop_stage(false, shop));
    EXPECT_EQ(saved("prestashop"), nullptr);
}

TEST_F(ServiceOperationsTest, WooCommerceDetailsForgottenOnlyAfterASuccess) {
    woocommerce.set_customers(nlohmann::json::parse(R"([
        {"id":1,"first_name":"Anne","billing":{"first_name":"Anne","phone":"06 12 34 56 78"}},
        {"id":2,"first_name":"Bruno","shipping":{"phone":"07 55 55 55 55"}}])"));
    const json::Value preview = ok("import_stage_woocommerce", woocommerce_stage(true));
    EXPECT_EQ(preview["headers"].size(), 16u);
    // `metaFilter` and `metaKeep` were not among the arguments; these are the values saved when
    // they are absent.
    EXPECT_EQ(saved("woocommerce"), (json::Value{{"site", woocommerce.site()},
                                                 {"key", WooCommerceFake::kKey},
                                                 {"secret", WooCommerceFake::kSecret},
                                                 {"billing", true},
                                                 {"shipping", false},
                                                 {"metaFilter", ""},
                                                 {"metaKeep", true}}));
    // A refused fetch forgets nothing and leaves the staged table.
    EXPECT_EQ(error_of("import_stage_woocommerce", woocommerce_stage(false, "cs_faux")).rfind("WooCommerce refuse l'accès", 0),
              0u);
    EXPECT_EQ(saved("woocommerce")["secret"], WooCommerceFake::kSecret);
    // Committed without a link, as this test never synchronises. The rows come from the first
    // staging, because the refused one replaced nothing.
    commit_staged(false);
    // Both customers count, including the second, whose only number is in the shipping address.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    ok("import_stage_woocommerce", woocommerce_stage(false));
    EXPECT_EQ(saved("woocommerce"), nullptr);
}

TEST_F(ServiceOperationsTest, EdealPopulationThenEntriesImportedAndSynchronised) {
    // Given with P2 first, while the operation is expected to answer P1, "Adhérents", before P2,
    // "Donateurs".
    edeal.set_populations(nlohmann::json::parse(R"([{"PopID":"P2","PopName":"Donateurs"},{"PopID":"P1","PopName":"Adhérents"}])"));
    // The second person has only a landline and no first name, and is still expected among the two
    // recipients.
    edeal.set_entries("P1", nlohmann::json::parse(R"([
        {"PpePerID:PerName":"Martin","PpePerID:PerFstName":"Anne","PpePerID:PerMobile":"06 12 34 56 78","PpePerID:PerToken":"a"},
        {"PpePerID:PerName":"Durand","PpePerID:PerPhone":"01 23 45 67 89","PpePerID:PerToken":"b"}])"));
    EXPECT_EQ(ok("edeal_populations", edeal_login(true)),
              json::Value::parse(R"([{"id":"P1","name":"Adhérents"},{"id":"P2","name":"Donateurs"}])"));
    EXPECT_EQ(saved("edeal"), (json::Value{{"url", edeal.access()}, {"token", EdealFake::kToken}}));

    // No save flag here, so the details saved by the listing above remain for the synchronisation
    // and for the last check of the test.
    const json::Value stage{{"url", edeal.access()}, {"token", EdealFake::kToken}, {"populationId", "P1"},
                            {"populationName", "Adhérents"}};
    EXPECT_EQ(ok("import_stage_edeal", stage)["headers"].size(), 7u);
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    const json::Value link = ok("source_get");
    EXPECT_EQ(link["label"], "E-deal (Adhérents)");
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"token"}));

    // The second entry is gone from the service while the first is unchanged.
    edeal.set_entries("P1", nlohmann::json::parse(R"([
        {"PpePerID:PerName":"Martin","PpePerID:PerFstName":"Anne","PpePerID:PerMobile":"06 12 34 56 78","PpePerID:PerToken":"a"}])"));
    const json::Value plan = ok("source_sync", json::Value{{"apply", true}, {"trust", false}})["plan"];
    // With `apply` true, a recipient no longer found at the source is removed from the campaign,
    // so two become one.
    EXPECT_EQ(plan["missing"], 1) << plan.dump();
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 1);

    // An id with brackets and braces is refused with a sentence of its own, different from the one
    // given for a failed request.
    EXPECT_EQ(error_of("import_stage_edeal", json::Value{{"url", edeal.access()}, {"token", EdealFake::kToken},
                                                         {"populationId", "P1]}}"}, {"populationName", "x"}}),
              "Population E-deal invalide.");
    EXPECT_EQ(error_of("edeal_populations", json::Value{{"url", edeal.access()}, {"token", "faux"}, {"save", false}})
                  .rfind("Erreur lors de la récupération des populations.", 0),
              0u);
    // The wrong token came with a save flag of false, and the failure must leave the saved token
    // in place.
    EXPECT_EQ(saved("edeal")["token"], EdealFake::kToken);
}

TEST_F(ServiceOperationsTest, AxonautEmployeesImported) {
    // One employee under a customer and one under a supplier. The recipients are the employees and
    // not the companies, and they come from both lists.
    axonaut.set_companies("is_customer", nlohmann::json::parse(R"([{"id":5,"name":"Atelier","is_customer":true,
        "employees":[{"id":51,"lastname":"Roux","cellphone_number":"06 12 34 56 78"}]}])"));
    axonaut.set_companies("is_supplier", nlohmann::json::parse(R"([{"id":6,"name":"Fournil",
        "employees":[{"id":61,"lastname":"Blanc","phone_number":"01 23 45 67 89"}]}])"));
    const json::Value preview = ok("import_stage_axonaut", axonaut_stage(true));
    EXPECT_EQ(preview["headers"].size(), 18u);
    EXPECT_EQ(saved("axonaut"), (json::Value{{"key", AxonautFake::kKey}, {"customers", true}, {"prospects", false},
                                             {"suppliers", true}}));
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(ok("source_get")["origin"]["secrets"], json::Value::array({"key"}));
    // Nothing changed at the service, so both recipients are matched again and counted as
    // unchanged. The run needs the saved key, as the link only names it.
    const json::Value plan = ok("source_sync", json::Value{{"apply", true}, {"trust", false}})["plan"];
    EXPECT_EQ(plan["unchanged"], 2) << plan.dump();
    EXPECT_EQ(saved("axonaut")["key"], AxonautFake::kKey);
}

TEST_F(ServiceOperationsTest, StagingNeedsAnOpenCampaign) {
    // Closing the campaign leaves the fakes, with the data from SetUp, ready to answer, so the
    // refusals below are about the campaign and not the service.
    close_campaign();
    EXPECT_EQ(error_of("import_stage_weezevent", weezevent_stage()), "Aucune campagne ouverte.");
    EXPECT_EQ(error_of("import_stage_helloasso", helloasso_stage()), "Aucune campagne ouverte.");
    // SetUp gives Axonaut no companies, so one with a usable number is added here; otherwise an
    // empty result could be the cause of the failure.
    axonaut.set_companies("is_customer", nlohmann::json::parse(R"([{"id":5,"employees":[{"cellphone_number":"0612345678"}]}])"));
    EXPECT_EQ(error_of("import_stage_axonaut", axonaut_stage(false)), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace plumet
