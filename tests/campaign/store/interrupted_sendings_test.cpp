// Sendings left pending by a program that ended in the middle of them, settled at the opening: the request
// that was out becomes a failed sending that says how many recipients its hold counts as sent, the requests
// that never left go, and nothing else moves; all in one transaction.
#include "campaign/store/interrupted_sendings.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

constexpr const char* kHold = "2026-03-01T10:00:00Z";  // the request time of the interrupted sending

class InterruptedSendingsTest : public test_support::CampaignTest {
protected:
    void SetUp() override {
        test_support::CampaignTest::SetUp();
        set_interface_language(Language::French);
    }
    // A request of the sending of group 1, pending unless said.
    void request(std::int64_t id, const std::string& status = "pending", const std::string& kind = "real") {
        exec("INSERT INTO sendings (id, group_id, kind, campaign_name, status, requested_at, nb_requested, batch_index, "
             "batch_count) VALUES (" + std::to_string(id) + ", 1, '" + kind + "', 'Soldes', '" + status + "', '" + kHold +
             "', 1000, " + std::to_string(id) + ", 3)");
    }
    // "id:status" for every row, in id order.
    std::string rows() {
        return query("SELECT COALESCE(group_concat(id || ':' || status, ' '), '') FROM (SELECT id, status FROM sendings "
                     "ORDER BY id)");
    }
    std::string marks() {
        return query("SELECT group_concat(COALESCE(sent_marked_at, '-'), ' ') FROM (SELECT sent_marked_at FROM "
                     "recipients ORDER BY id)");
    }
};

TEST_F(InterruptedSendingsTest, TheRequestOutFailsWithItsHoldCountedAndThoseThatNeverLeftGo) {
    add_row(1, "33611111111");
    add_row(2, "33622222222");
    add_row(3, "33633333333");
    add_row(4, "33644444444");
    request(1, "sent");  // answered: its rows were released
    request(2);          // out when the program ended: rows 2 and 3 held
    request(3);          // never left
    exec(std::string("UPDATE recipients SET sent_marked_at = '") + kHold + "' WHERE id IN (2, 3)");
    // Marks that are no hold of this sending: set by hand (to the millisecond), and another sending's.
    exec("UPDATE recipients SET sent_marked_at = '2026-03-01T10:00:00.000Z' WHERE id = 1");
    exec("UPDATE recipients SET sent_marked_at = '2026-02-01T09:00:00Z' WHERE id = 4");
    const std::string marked = marks();

    ASSERT_TRUE(settle_interrupted_sendings(store_).has_value());
    EXPECT_EQ(rows(), "1:sent 2:error");
    EXPECT_EQ(query("SELECT error FROM sendings WHERE id = 2"),
              "L'envoi a été interrompu avant la réponse de l'API Plumet : 2 destinataires sont comptés comme "
              "envoyés sans confirmation.");
    EXPECT_EQ(query("SELECT nb_ok || '/' || nb_invalid || '/' || nb_filtered || ' ' || total_cost FROM sendings WHERE "
                    "id = 2"),
              "0/0/0 0.0");
    EXPECT_EQ(marks(), marked) << "the held recipients stay counted as sent";

    const std::int64_t changes = store_.conn.total_changes();
    ASSERT_TRUE(settle_interrupted_sendings(store_).has_value());
    EXPECT_EQ(store_.conn.total_changes(), changes) << "nothing pending: nothing written";
}

// Pending rows that hold nobody (a test sending, or a program that ended between an answer and the next hold)
// go; a failure leaves every row as it was.
TEST_F(InterruptedSendingsTest, PendingRowsThatHoldNobodyGoAndAFailureChangesNothing) {
    add_row(1, "33611111111");
    request(1, "sent");
    request(2);
    request(3);
    exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES (7, 'test', 'Test', "
         "'pending', '" + std::string(kHold) + "', 1)");
    exec(std::string("UPDATE recipients SET sent_marked_at = '") + kHold + "'");  // held, but not by a test sending

    exec("CREATE TEMP TRIGGER fault BEFORE DELETE ON main.sendings WHEN old.id = 7 BEGIN SELECT RAISE(ABORT, 'disque "
         "plein'); END");
    auto failed = settle_interrupted_sendings(store_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Erreur du fichier de campagne : disque plein");
    EXPECT_EQ(rows(), "1:sent 2:pending 3:pending 7:pending");
    exec("DROP TRIGGER temp.fault");

    ASSERT_TRUE(settle_interrupted_sendings(store_).has_value());
    EXPECT_EQ(rows(), "1:sent 2:error") << "the real sending holds row 1; the test sending held nothing";
    exec("DELETE FROM sendings; UPDATE recipients SET sent_marked_at = NULL");
    request(1, "sent");
    request(2);
    ASSERT_TRUE(settle_interrupted_sendings(store_).has_value());
    EXPECT_EQ(rows(), "1:sent") << "nothing held";
}

TEST_F(InterruptedSendingsTest, TheSentenceCountsInTheInterfaceLanguage) {
    struct Case {
        Language language;
        std::int64_t n;
        const char* expected;
    };
    const Case cases[] = {
        {Language::French, 1,
         "L'envoi a été interrompu avant la réponse de l'API Plumet : 1 destinataire est compté comme envoyé "
         "sans confirmation."},
        {Language::French, 1000,
         "L'envoi a été interrompu avant la réponse de l'API Plumet : 1\u202F000 destinataires sont comptés "
         "comme envoyés sans confirmation."},
        {Language::English, 0,
         "The sending was interrupted before the Plumet API answered: 0 recipients are counted as sent without "
         "confirmation."},
        {Language::English, 1,
         "The sending was interrupted before the Plumet API answered: 1 recipient is counted as sent without "
         "confirmation."},
    };
    for (const Case& c : cases) {
        set_interface_language(c.language);
        EXPECT_EQ(interrupted_sending_message(c.n), c.expected) << c.n;
    }
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
