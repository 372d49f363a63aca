// The message points of the checklist on documents made by the tests: the text, its length and encoding, its
// merge fields and functions, its links, the sender against the account's senders and the strategy, in French
// and in English.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "campaign/checklist/checklist_items.h"
#include "support/checklist_documents.h"
#include "support/messages.h"

namespace plumet {
namespace {

using test_support::ChecklistDocument;
using test_support::message_of;

// One row of the table: a message, the id of the point looked at, and the line expected in each
// language. A line reads as the status, two targets in brackets parted by a slash, either of which
// may be empty, the summary, then each detail after a bar. A lone "-" means that the checklist has
// no such point.
struct Case {
    const char* why;
    Message message;
    std::string id;
    std::string french;
    std::string english;
    // Left empty, the answers stand for a checklist made offline. Only the sender cases fill them.
    ChecklistApiAnswers answers = {};
    // The default does nothing but can be called, so the loop needs no test for an empty function,
    // which would throw when called.
    std::function<void(ChecklistDocument&)> arrange = [](ChecklistDocument&) {};
};

// Fills the senders alone. The cases show what a list may hold: plain names, or objects with the
// name under "Sender" or "Name", compared without regard to case. A value of the wrong type is
// passed over: with "OK" a plain string and "PENDING" an array holding MYSHOP, the sender is
// pending and not validated. Names are not trimmed, so one with a trailing blank does not match.
ChecklistApiAnswers senders_answer(const std::string& json_text) {
    ChecklistApiAnswers a;
    a.senders = json::Value::parse(json_text);
    return a;
}

// A GSM text too long for one SMS is cut into parts of 153 characters, so 500 characters need 4
// parts (3 × 153 = 459). That is enough for a warning about the cost.
const std::string kLong4(500, 'a');   // 4 parts in GSM
// 8 parts hold 8 × 153 = 1,224 characters, so 1,300 need a ninth. This is past the limit of 8, and
// the point becomes an error.
const std::string kLong9(1300, 'a');  // 9 parts in GSM
// 100 characters fit in one GSM SMS, whose limit is 160, but not in one Unicode SMS, whose limit
// is 70. One added character outside GSM is then enough to go from 1 SMS to 2, which is the change
// the encoding point warns about.
const std::string kHundred(100, 'a');
// 36 emoji of two UTF-16 units each: 72 units, two Unicode SMS.
const std::string k36Emoji = [] {
    // 36 is the smallest number of such emoji that passes one SMS: 35 of them fill its 70 units
    // exactly. Taking them out of a text that has nothing else would leave it empty, so the point
    // only informs. With "Ok" in front, 74 units still make 2 SMS, but a text remains without them
    // and the advice is given.
    std::string out;
    for (int i = 0; i < 36; ++i) out += "😀";
    return out;
}();

// Some rows check which point wins or disappears. In the links rows, a link already shortened by
// the service's own shortener brings no point, an ordinary one brings an advice, and outside short
// links bring an error that lists them as typed and leaves the ordinary link of the same text out.
// A commercial message from the short number has neither a STOP point nor a strategy point.
TEST(MessageItems, EachPointInBothLanguages) {
    // Shared by two rows that must end alike: an answer that is an array and not an object, and
    // one whose names differ from the sender only by an extra character.
    const std::string not_declared =
        "error [senders/sender] « MyShop » n'est pas déclaré sur votre compte : ajoutez-le (« Gérer mes "
        "expéditeurs »), ou choisissez-en un autre.";
    const std::string not_declared_en =
        "error [senders/sender] “MyShop” is not declared on your account: add it (“Manage my senders”), or choose "
        "another one.";
    // The lengths can be checked by hand. "Bonjour {{ prénom }} !" counts 8 characters before the
    // field and 2 after it, so 10. A lone "A" counts 1 for a notification, but 15 for a commercial
    // message with a sender, because the opt-out mention adds 14. The thousands separator also
    // follows the language: a narrow no-break space in French, a comma in English.
    const std::vector<Case> cases = {
        {"an empty text", message_of(std::nullopt, "  \n", "auto", "notification"), "text",
         "error [message/text] Le message est vide : saisissez le texte du SMS (page Message).",
         "error [message/text] The message is empty: type the text of the SMS (Message page)."},
        {"...without a length", message_of(std::nullopt, "  \n", "auto", "notification"), "length", "-", "-"},
        {"...nor an encoding", message_of(std::nullopt, "  ", "unicode", "notification"), "encoding", "-", "-"},
        {"a merge field counts for nothing", message_of(std::nullopt, "Bonjour {{ prénom }} !", "auto", "notification"),
         "length", "ok [message/text] 10 caractères, 1 SMS par destinataire en GSM (hors champs de fusion).",
         "ok [message/text] 10 characters, 1 SMS per recipient in GSM (merge fields excluded)."},
        {"one character, with the French opt-out mention of a commercial sender",
         message_of("ATELIER", "A", "auto", "commercial"), "length",
         "ok [message/text] 15 caractères, 1 SMS par destinataire en GSM.",
         "ok [message/text] 15 characters, 1 SMS per recipient in GSM."},
        {"a single character", message_of(std::nullopt, "A", "auto", "notification"), "length",
         "ok [message/text] 1 caractère, 1 SMS par destinataire en GSM.",
         "ok [message/text] 1 character, 1 SMS per recipient in GSM."},
        {"four parts", message_of(std::nullopt, kLong4, "auto", "notification"), "length",
         "warn [message/text] 500 caractères, 4 SMS par destinataire en GSM. Chaque SMS est facturé : raccourcissez le "
         "texte pour réduire le coût.",
         "warn [message/text] 500 characters, 4 SMS per recipient in GSM. Each SMS is charged: shorten the text to "
         "lower the cost."},
        {"nine parts", message_of(std::nullopt, kLong9, "auto", "notification"), "length",
         "error [message/text] 1\u202F300 caractères, 9 SMS par destinataire en GSM. Au-delà de 8 SMS, il ne peut pas "
         "partir : raccourcissez le texte.",
         "error [message/text] 1,300 characters, 9 SMS per recipient in GSM. Beyond 8 SMS, it cannot leave: shorten "
         "the text."},
        {"a replaceable character costs one more SMS", message_of(std::nullopt, kHundred + "â", "auto", "notification"),
         "encoding",
         "warn [message/text] « â » fait passer le message à 2 SMS au lieu de 1 par destinataire. Sous le texte, "
         "« Remplacer automatiquement » corrige ceux qui peuvent l'être.",
         "warn [message/text] “â” makes the message 2 SMS instead of 1 per recipient. Below the text, “Replace "
         "automatically” corrects those that can be."},
        {"two characters without replacement", message_of(std::nullopt, kHundred + "жщ", "auto", "notification"),
         "encoding",
         "warn [message/text] « ж щ » font passer le message à 2 SMS au lieu de 1 par destinataire. Retirez ces "
         "caractères du texte pour revenir à 1 SMS.",
         "warn [message/text] “ж щ” make the message 2 SMS instead of 1 per recipient. Remove these characters from "
         "the text to get back to 1 SMS."},
        {"Unicode without an extra SMS", message_of(std::nullopt, "Bonjour ж", "auto", "notification"), "encoding",
         "info [message/text] Message en Unicode à cause de « ж », sans SMS de plus.",
         "info [message/text] Message in Unicode because of “ж”, with no extra SMS."},
        {"emoji only: nothing to remove to reach 0 SMS", message_of(std::nullopt, "😀", "auto", "notification"),
         "encoding", "info [message/text] Message en Unicode à cause de « 😀 », sans SMS de plus.",
         "info [message/text] Message in Unicode because of “😀”, with no extra SMS."},
        {"36 emoji: taking them out would leave no text, so no advice to", message_of(std::nullopt, k36Emoji, "auto",
         "notification"), "encoding", "info [message/text] Message en Unicode à cause de « 😀 », sans SMS de plus.",
         "info [message/text] Message in Unicode because of “😀”, with no extra SMS."},
        {"emoji and blanks only: the same", message_of(std::nullopt, k36Emoji + " \n" + k36Emoji, "auto",
         "notification"), "encoding", "info [message/text] Message en Unicode à cause de « 😀 », sans SMS de plus.",
         "info [message/text] Message in Unicode because of “😀”, with no extra SMS."},
        {"36 emoji and a word: the word stays, the advice too", message_of(std::nullopt, "Ok" + k36Emoji, "auto",
         "notification"), "encoding",
         "warn [message/text] « 😀 » fait passer le message à 2 SMS au lieu de 1 par destinataire. Retirez ces "
         "caractères du texte pour revenir à 1 SMS.",
         "warn [message/text] “😀” makes the message 2 SMS instead of 1 per recipient. Remove these characters from "
         "the text to get back to 1 SMS."},
        {"GSM forced on characters it lacks", message_of(std::nullopt, "Prix â ж", "gsm", "notification"), "encoding",
         "warn [message/encoding] Encodage GSM imposé : des caractères seront remplacés ou retirés. Sous le texte, "
         "« Repasser en automatique » garde le message intact. | « ж » retiré | « â » → « a »",
         "warn [message/encoding] GSM encoding forced: characters will be replaced or removed. Below the text, “Back "
         "to automatic” keeps the message intact. | “ж” removed | “â” → “a”"},
        {"Unicode forced", message_of(std::nullopt, "Bonjour", "unicode", "notification"), "encoding", "-", "-"},
        {"a field without a column", message_of(std::nullopt, "Bonjour {{Inconnu}} {{Prénom}}", "auto", "notification"),
         "fields",
         "error [message/text] Champs sans colonne correspondante, ils partiraient tels quels : {{Inconnu}}. "
         "Corrigez-les dans le texte, ou ajoutez ces colonnes à la liste (Destinataires, « Colonnes »).",
         "error [message/text] Fields without a matching column, they would be sent as they stand: {{Inconnu}}. "
         "Correct them in the text, or add these columns to the list (Recipients, “Columns”)."},
        {"a field empty for one retained recipient",
         message_of(std::nullopt, "Bonjour {{Prénom}} {{prenom}} {{Nom}}", "auto", "notification"), "fields",
         "warn [recipients/] Des champs du message sont vides pour une partie des destinataires : complétez la liste "
         "(page Destinataires), ou prévoyez un texte de remplacement avec une fonction (Message, « Fonctions »). | "
         "Prénom : vide pour 1 destinataire",
         "warn [recipients/] Some fields of the message are empty for part of the recipients: complete the list "
         "(Recipients page), or provide a replacement text with a function (Message, “Functions”). | Prénom: empty "
         "for 1 recipient",
         {},
         [](ChecklistDocument& d) {
             // These two have their first name filled in, so they must not count among the
             // recipients with an empty field.
             d.add_mobiles(2);
             // The first name is a single blank, which counts as empty. The text cites the field
             // twice, as {{Prénom}} and {{prenom}}, but both spellings mean one column and give
             // one detail. The last name is filled, so {{Nom}} adds nothing.
             d.add({"+33610000009"}, "N", " ");
         }},
        {"a function citing a deleted column", message_of(std::nullopt, "Bonjour {{Civ}}", "auto", "notification"),
         "functions",
         "error [message/functions] La condition de la fonction « Civ » cite une colonne supprimée : corrigez-la "
         "(Message > Fonctions).",
         "error [message/functions] The condition of the function “Civ” names a deleted column: correct it (Message > "
         "Functions).",
         {},
         [](ChecklistDocument& d) {
             // The rule refers to its column by the key c99, which no column of the document has.
             // The function itself exists, so the problem lies in its condition, and the point is
             // expected under "functions" with the function's name.
             d.setting("functions", json::Value::parse(R"([{"name": "Civ", "rules": [{"field": "c99",
                 "op": "equals", "value": "M"}], "ifTrue": "Monsieur", "ifFalse": "Madame"}])"));
         }},
        {"a link of the shortener's own", message_of(std::nullopt, "Voir cv.test/l/abc", "auto", "notification"),
         "links", "-", "-"},
        {"a www. link to another site", message_of(std::nullopt, "Voir www.exemple.fr/page et cv.test/l/abc", "auto",
                                                   "notification"),
         "links",
         "info [message/shorten] Raccourcir les liens fait gagner des caractères et permet de compter les clics : "
         "bouton « Raccourcir les liens » (Message). | www.exemple.fr/page",
         "info [message/shorten] Shortening the links saves characters and counts the clicks: “Shorten links” button "
         "(Message). | www.exemple.fr/page"},
        {"outside short links, in any case", message_of(std::nullopt, "A https://bit.ly/x1 B WWW.TinyURL.com/y2 C "
                                                                      "https://exemple.fr/z", "auto", "notification"),
         "links",
         "error [message/shorten] Liens raccourcis par un service tiers : les opérateurs les bloquent et l'API refuse "
         "le message. Remettez l'adresse complète, puis utilisez « Raccourcir les liens » (Message). | "
         "https://bit.ly/x1 | WWW.TinyURL.com/y2",
         "error [message/shorten] Links shortened by a third-party service: operators block them and the API refuses "
         "the message. Put the full address back, then use “Shorten links” (Message). | https://bit.ly/x1 | "
         "WWW.TinyURL.com/y2"},
        {"the short number", message_of(std::nullopt, "Bonjour", "auto", "commercial"), "sender",
         "info [/] Numéro court, sans expéditeur personnalisé.", "info [/] Short number, without a custom sender."},
        {"the short number open to replies",
         [] {
             // message_of has no parameter for replies, so the flag is set on the finished
             // message. It changes the text of the sender point only; the status stays
             // informative.
             Message m = message_of(std::nullopt, "Bonjour", "auto", "notification");
             m.allow_reply = true;
             return m;
         }(),
         "sender", "info [/] Numéro court : vos destinataires pourront répondre (page Résultats, Réponses).",
         "info [/] Short number: your recipients will be able to reply (Results page, Replies)."},
        {"a sender the rules refuse", message_of("AB", "Bonjour", "auto", "notification"), "sender",
         "error [message/sender] L'expéditeur « AB » doit compter de 3 à 11 caractères. Choisissez un autre "
         "expéditeur.",
         "error [message/sender] The sender \"AB\" must be 3 to 11 characters long. Choose another sender."},
        {"offline", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         "unknown [/] Non vérifié (hors connexion).", "unknown [/] Not checked (offline)."},
        {"the senders could not be read", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         "unknown [/] Vérification impossible : HTTP 503", "unknown [/] Check impossible: HTTP 503",
         [] {
             // An error in place of the answer differs from no answer at all. Both give the status
             // "unknown", but here the point repeats the cause, "HTTP 503", while the offline row
             // just above says only that nothing was checked. Neither blocks the sending as an
             // undeclared sender would.
             ChecklistApiAnswers a;
             a.senders = std::unexpected(std::string("HTTP 503"));
             return a;
         }()},
        {"validated, in another case", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         "ok [/] « MyShop » est validé.", "ok [/] “MyShop” is approved.",
         senders_answer(R"({"OK": ["other", {"Name": 5, "Sender": "myshop"}], "PENDING": ["MyShop"]})")},
        {"waiting for approval", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         "error [senders/sender] « MyShop » attend la validation de Corvane : il ne peut pas encore servir. Choisissez "
         "un expéditeur validé, ou décochez « Personnaliser l'expéditeur » pour envoyer depuis le numéro court.",
         "error [senders/sender] “MyShop” is waiting for Corvane's approval: it cannot be used yet. Choose an approved "
         "sender, or untick “Custom sender” to send from the short number.",
         senders_answer(R"({"OK": "MyShop", "PENDING": [{"Name": "MYSHOP"}]})")},
        {"refused", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         "error [senders/sender] « MyShop » a été refusé (motif dans « Gérer mes expéditeurs ») : choisissez un autre "
         "expéditeur, ou décochez « Personnaliser l'expéditeur ».",
         "error [senders/sender] “MyShop” was refused (reason in “Manage my senders”): choose another sender, or "
         "untick “Custom sender”.",
         senders_answer(R"({"BLOCKED": [{"Sender": "MyShop"}]})")},
        {"an answer that is no object", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         not_declared, not_declared_en,
         senders_answer(R"([{"OK": ["MyShop"]}])")},
        {"a name of another length", message_of("MyShop", "Bonjour", "auto", "notification"), "sender",
         not_declared, not_declared_en,
         senders_answer(R"({"OK": ["MyShop2", "MyShop "]})")},
        {"the opt-out mention of a commercial sender", message_of("MyShop", "Bonjour", "auto", "commercial"), "stop",
         "info [/] Ajoutée à chaque SMS : « STOP au 36111 » (France), « STOP: cv.test » ailleurs.",
         "info [/] Added to each SMS: “STOP au 36111” (France), “STOP: cv.test” elsewhere."},
        {"commercial from the short number: no mention", message_of(std::nullopt, "Bonjour", "auto", "commercial"),
         "stop", "-", "-"},
        {"...and no strategy point", message_of(std::nullopt, "Bonjour", "auto", "commercial"), "strategy", "-", "-"},
        {"a notification", message_of(std::nullopt, "Bonjour", "auto", "notification"), "strategy",
         "info [/strategy] Notification : réservée aux alertes et messages de service. Un usage commercial entraîne la "
         "suspension du compte : pour un message commercial, choisissez la stratégie « Commerciale ».",
         "info [/strategy] Notification: reserved for alerts and service messages. Commercial use leads to the "
         "suspension of the account: for a commercial message, choose the “Commercial” strategy."},
    };
    for (const Case& c : cases) {
        // A new document for each row, so the recipients or functions that one row arranges cannot
        // change the points of the next.
        ChecklistDocument d;
        d.message(c.message);
        // Runs after the message is set and before the lines are read, so what it adds to the
        // document is part of the facts the checklist is built from.
        c.arrange(d);
        // One call gives the point in both languages from the same document and answers, so a row
        // cannot pass in French and read other facts in English.
        const auto got = d.lines(c.id, c.answers);
        EXPECT_EQ(got.french, c.french) << c.why;
        EXPECT_EQ(got.english, c.english) << c.why;
    }
}

// Two problems give two points with the same id, in the order of the facts. An id is therefore not
// unique in a checklist, and code that looks a point up by id must expect several.
TEST(MessageItems, OneFunctionPointPerProblemInOrder) {
    ChecklistContext c;
    c.message = message_of(std::nullopt, "Bonjour", "auto", "notification");
    c.function_problems = {"Premier.", "Second."};
    std::vector<std::string> seen;
    for (const ChecklistItem& item : build_checklist(c, {}, std::nullopt, ChecklistDocument::kMonday10Paris))
        if (item.id == "functions") seen.push_back(item.summary);
    EXPECT_EQ(seen, (std::vector<std::string>{"Premier.", "Second."}));
}

TEST(MessageItems, OutsideShortenersAndSenderLists) {
    EXPECT_TRUE(is_outside_short_link("bit.ly"));
    EXPECT_TRUE(is_outside_short_link("WWW.Bit.Ly"));
    EXPECT_TRUE(is_outside_short_link("www.www.t.co"));
    EXPECT_FALSE(is_outside_short_link("bit.ly.example.org"));
    EXPECT_FALSE(is_outside_short_link("notbit.ly"));
    EXPECT_FALSE(is_outside_short_link("cv.test"));

    // The name is both in "OK" and in "PENDING", in different cases, so the result depends on the
    // order in which the lists are searched. "BLOCKED" holds an object and not an array, which
    // must count as a list without names.
    const json::Value senders = json::Value::parse(R"({"OK": ["A1B2C"], "PENDING": ["x", "a1b2c"], "BLOCKED": {}})");
    EXPECT_EQ(sender_status(senders, "a1b2c"), SenderStatus::Validated) << "the first list that holds it decides";
    // Found in the second list although the case differs: "x" there, "X" here.
    EXPECT_EQ(sender_status(senders, "X"), SenderStatus::Pending);
    EXPECT_EQ(sender_status(senders, "é"), SenderStatus::NotFound);
    // The answer is a bare string equal to the name looked for. Without an object there are no
    // lists to search, so even an exact match gives NotFound.
    EXPECT_EQ(sender_status(json::Value("A1B2C"), "A1B2C"), SenderStatus::NotFound);
}

}  // namespace
}  // namespace plumet
