// The HelloAsso and Weezevent operations driven through the runner as the page calls them, against loopback
// HTTPS fakes of both services and the real Secret Service: the pickers save or forget the typed details, the
// staged rows are imported into the campaign and linked to their source without any secret, the link is
// synchronised again with the saved secret, and a failing fetch changes neither what is saved nor what is
// staged.
#include "campaign/operations/service_operations.h"

#include <gtest/gtest.h>

#include "auth/session_store.h"
#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/saved_connectors.h"
#include "fakes/helloasso_fake.h"
#include "fakes/weezevent_fake.h"
#include "support/campaign_files.h"
#include "support/work_folder_fixture.h"
#include "system/secrets.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::HelloAssoFake;
using fakes::WeezeventFake;

class ServiceOperationsTest : public test_support::WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        delete_stored_session();
        AppOptions options;
        options.proxy.mode = "direct";
        replace_options(options);
        ConnectorClientSettings settings;
        settings.timeout = std::chrono::milliseconds(3000);
        settings.extra_roots = {helloasso_fake.ca_pem(), weezevent_fake.ca_pem()};
        settings.service_bases = {{"helloasso", helloasso_fake.base()}, {"weezevent", weezevent_fake.base()}};
        set_connector_client_settings(settings);

        helloasso.set_organizations(nlohmann::json::parse(R"([{"organizationSlug":"velo-club","name":"Vélo Club"}])"));
        helloasso.set_forms("velo-club", nlohmann::json::parse(R"([{"formSlug":"fete","formType":"Event","title":"Fête"}])"));
        helloasso.set_registrations("velo-club", "Event", "fete", nlohmann::json::parse(R"([
            {"name":"Adulte","payer":{"firstName":"Anne","lastName":"Martin","phone":"06 12 34 56 78"},
             "customFields":[{"name":"Taille","answer":"M"}]},
            {"name":"Enfant","payer":{"firstName":"Bruno","lastName":"Durand"},
             "customFields":[{"name":"Portable","answer":"07 55 55 55 55"}]}])"));
        weezevent.set_events(nlohmann::json::parse(R"([{"id":11,"name":"Concert","participants":2}])"));
        weezevent.set_participants("11", nlohmann::json::parse(R"([
            {"id_participant":1,"id_ticket":10,"paid":1,"owner":{"first_name":"Léa","last_name":"Roux","mobile":"0612345678"}},
            {"id_participant":2,"id_ticket":11,"paid":0,"owner":{"first_name":"Marc","last_name":"Vert","mobile":"0698765432"}}])"));
    }
    void TearDown() override {
        set_connector_client_settings({});
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        WorkFolderTest::TearDown();
    }

    json::Value saved(const std::string& service) { return ok("connector_saved", json::Value{{"connector", service}}); }
    // The staged rows committed with the preview's mapping, the first column ("Téléphone", the number each
    // row was kept for) taken as the phone and every other column of the phone guess kept as a new column.
    void commit_staged(bool link) {
        const json::Value preview = ok("import_preview", json::Value{{"source", json::Value{{"kind", "staged"}}}});
        json::Value mapping = preview["mapping"];
        for (std::size_t i = 1; i < mapping.size(); ++i)
            if (mapping[i]["kind"] == "phone")
                mapping[i] = json::Value{{"kind", "newColumn"}, {"label", preview["headers"][i]}};
        mapping[0] = json::Value{{"kind", "phone"}};
        ok("import_commit", json::Value{{"source", json::Value{{"kind", "staged"}}}, {"mapping", mapping},
                                        {"link", link}});
    }

    static json::Value helloasso_login(bool save) {
        return json::Value{{"clientId", std::string(" ") + HelloAssoFake::kClientId}, {"secret", HelloAssoFake::kSecret},
                           {"save", save}};
    }
    static json::Value helloasso_stage() {
        return json::Value{{"clientId", HelloAssoFake::kClientId}, {"secret", HelloAssoFake::kSecret},
                           {"org", "velo-club"}, {"formType", "Event"}, {"formSlug", "fete"}, {"formTitle", "Fête"}};
    }
    static json::Value weezevent_login(bool save, const std::string& password = WeezeventFake::kPassword) {
        return json::Value{{"apiKey", WeezeventFake::kApiKey}, {"user", std::string(WeezeventFake::kUser) + " "},
                           {"password", password}, {"withClosed", false}, {"save", save}};
    }
    static json::Value weezevent_stage() {
        return json::Value{{"apiKey", WeezeventFake::kApiKey}, {"user", WeezeventFake::kUser},
                           {"password", WeezeventFake::kPassword}, {"eventId", "11"}, {"eventName", "Concert"}};
    }

    fakes::ServiceFake helloasso_fake;
    fakes::ServiceFake weezevent_fake;
    HelloAssoFake helloasso{helloasso_fake};
    WeezeventFake weezevent{weezevent_fake};
};

TEST_F(ServiceOperationsTest, HelloAssoRegistrationsImportedLinkedAndSynchronised) {
    EXPECT_EQ(ok("helloasso_organizations", helloasso_login(true)),
              json::Value::parse(R"([{"slug":"velo-club","name":"Vélo Club"}])"));
    EXPECT_EQ(saved("helloasso"),
              (json::Value{{"clientId", HelloAssoFake::kClientId}, {"secret", HelloAssoFake::kSecret}}));
    json::Value forms_args = helloasso_stage();
    forms_args.erase("formType");
    forms_args.erase("formSlug");
    forms_args.erase("formTitle");
    EXPECT_EQ(ok("helloasso_forms", forms_args),
              json::Value::parse(R"([{"slug":"fete","formType":"Event","title":"Fête"}])"));

    const json::Value preview = ok("import_stage_helloasso", helloasso_stage());
    EXPECT_EQ(preview["headers"],
              json::Value::array({"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail", "Taille", "Portable"}));
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 = 'Martin' AND c2 = 'Anne'"), 1);

    const json::Value link = ok("source_get");
    EXPECT_EQ(link["label"], "HelloAsso (Fête)");
    EXPECT_EQ(link["origin"]["command"], "import_stage_helloasso");
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"secret"}));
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
    const json::Value plan = ok("source_sync", json::Value{{"apply", true}, {"trust", false}})["plan"];
    EXPECT_EQ(plan["added"], 1) << plan.dump();
    EXPECT_EQ(plan["updated"], 1);  // Anne's size
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 3);
    EXPECT_EQ(helloasso.issued_tokens().size(), 4u);  // one token an operation, none kept
}

TEST_F(ServiceOperationsTest, HelloAssoDetailsAreForgottenOnlyAfterASuccess) {
    ok("helloasso_organizations", helloasso_login(true));
    json::Value wrong = helloasso_login(false);
    wrong["secret"] = "faux";
    EXPECT_EQ(error_of("helloasso_organizations", wrong).rfind("HelloAsso refuse ces identifiants", 0), 0u);
    EXPECT_EQ(saved("helloasso")["secret"], HelloAssoFake::kSecret);
    ok("helloasso_organizations", helloasso_login(false));
    EXPECT_EQ(saved("helloasso"), nullptr);
}

TEST_F(ServiceOperationsTest, WeezeventParticipantsImported) {
    EXPECT_EQ(ok("weezevent_events", weezevent_login(true)),
              json::Value::parse(R"([{"id":"11","name":"Concert","participants":"2","status":"","start":""}])"));
    EXPECT_EQ(saved("weezevent"), (json::Value{{"apiKey", WeezeventFake::kApiKey},
                                               {"user", WeezeventFake::kUser},
                                               {"password", WeezeventFake::kPassword},
                                               {"withClosed", false}}));

    const json::Value preview = ok("import_stage_weezevent", weezevent_stage());
    EXPECT_EQ(preview["headers"].size(), 10u);
    // A second staging that fails midway leaves the first table staged.
    weezevent.expire_tokens_after(0);
    EXPECT_EQ(error_of("import_stage_weezevent", weezevent_stage()), "Weezevent refuse l'accès à ces données.");
    commit_staged(true);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 = 'Roux' AND c2 = 'Léa'"), 1);
    const json::Value link = ok("source_get");
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"apiKey", "password"}));

    weezevent.expire_tokens_after(std::nullopt);
    EXPECT_EQ(error_of("weezevent_events", weezevent_login(false, "faux")).rfind("Weezevent refuse ces identifiants", 0),
              0u);
    EXPECT_EQ(saved("weezevent")["password"], WeezeventFake::kPassword);
    ok("weezevent_events", weezevent_login(false));
    EXPECT_EQ(saved("weezevent"), nullptr);
}

TEST_F(ServiceOperationsTest, StagingNeedsAnOpenCampaign) {
    close_campaign();
    EXPECT_EQ(error_of("import_stage_weezevent", weezevent_stage()), "Aucune campagne ouverte.");
    EXPECT_EQ(error_of("import_stage_helloasso", helloasso_stage()), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace plumet
