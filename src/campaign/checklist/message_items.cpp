// The points on the message: its text, its length and encoding, its merge fields and functions, its links,
// its sender (against the account's senders) and what its strategy implies.
#include <algorithm>
#include <array>
#include <utility>

#include "campaign/checklist/checklist_items.h"
#include "campaign/message/links.h"
#include "campaign/message/merge_fields.h"
#include "campaign/message/sender_rules.h"
#include "campaign/message/sms_text.h"
#include "campaign/sending/message_checks.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Stays in French until build_checklist translates it. map_items_to_steps has no test for this
// group: its points reach the "message" step as the remaining case.
constexpr std::string_view kMessageGroup = "Message";

using enum ChecklistStatus;
using enum PluralRule;

// Public link-shortening services: operators block their links.
constexpr std::array<std::string_view, 25> kOutsideShorteners = {
    "bit.ly",  "goo.gl",   "tinyurl.com", "ow.ly",   "t.co",  "is.gd",     "buff.ly", "rebrand.ly", "cutt.ly",
    "tiny.cc", "bl.ink",   "rb.gy",       "v.gd",    "lnkd.in", "s.id",    "t.ly",    "shorte.st",  "adf.ly",
    "bit.do",  "clck.ru",  "soo.gd",      "tr.im",   "qr.ae", "urlz.fr",   "shorturl.at",
};

// A sender made only of white space counts as not set, so the message is treated as leaving from
// the short number.
bool sender_set(const Message& m) { return m.sender && !trim_white_space(*m.sender).empty(); }

// The separator is written only once out holds something, so empty texts at the start leave no
// stray separator: "", "a", "b" with ", " gives "a, b".
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out.append(separator);
        out.append(t);
    }
    return out;
}

// The figures come from stats; the message itself is searched only to tell whether it has merge
// fields, whose filled values the sentence says are not counted. The base sentence is built first
// and then passed as {summary} into a longer one, so the figures stay visible in the warning and
// the error. Whole sentences are chosen for singular and plural, because each one is translated as
// a unit.
ChecklistItem length_item(const Message& message, const SmsStats& stats) {
    const bool fields = !find_merge_fields(message.text).empty();
    const std::string n = group_digits(stats.chars);
    const std::string parts = std::to_string(stats.parts);
    const std::string_view encoding = stats.encoding == "gsm" ? "GSM" : "Unicode";
    const bool one = takes_singular(ByLanguage, stats.chars);
    std::string base;
    if (fields) {
        base = one ? build_message("{n} caractère, {parts} SMS par destinataire en {encoding} (hors champs de fusion).",
                                   {{"n", n}, {"parts", parts}, {"encoding", encoding}})
                   : build_message("{n} caractères, {parts} SMS par destinataire en {encoding} (hors champs de fusion).",
                                   {{"n", n}, {"parts", parts}, {"encoding", encoding}});
    } else {
        base = one ? build_message("{n} caractère, {parts} SMS par destinataire en {encoding}.",
                                   {{"n", n}, {"parts", parts}, {"encoding", encoding}})
                   : build_message("{n} caractères, {parts} SMS par destinataire en {encoding}.",
                                   {{"n", n}, {"parts", parts}, {"encoding", encoding}});
    }
    ChecklistStatus status = ok;
    std::string summary = std::move(base);
    // Tested from the highest threshold down: 1 to 3 SMS stay ok, 4 to 8 give a warning about the
    // cost, and 9 or more give an error. With the tests swapped, a message of 9 SMS would stop at
    // the warning.
    if (stats.parts >= 9) {
        status = error;
        summary = build_message("{summary} Au-delà de {max} SMS, il ne peut pas partir : raccourcissez le texte.",
                                {{"summary", summary}, {"max", "8"}});
    } else if (stats.parts >= 4) {
        status = warn;
        summary = build_message("{summary} Chaque SMS est facturé : raccourcissez le texte pour réduire le coût.",
                                {{"summary", summary}});
    }
    return make_item("length", kMessageGroup, "Longueur", status, std::move(summary), "message", "text");
}

// Two situations give a point: automatic encoding that ended in Unicode, with the characters that
// caused it, and imposed GSM that would alter the text. Automatic encoding that stays in GSM, or
// Unicode asked for outright, gives none.
std::optional<ChecklistItem> encoding_item(const Message& message, const SmsStats& stats) {
    const SmsEncoding asked = parse_sms_encoding(message.encoding);
    if (asked == SmsEncoding::Auto && stats.encoding == "unicode") {
        // Characters that have a substitute come first, then those GSM cannot carry at all. Their
        // number also chooses between the singular and plural sentence.
        std::vector<std::string> forcing;
        for (const auto& [character, substitute] : stats.substitutions) forcing.push_back(character);
        for (const std::string& character : stats.non_gsm) forcing.push_back(character);
        const std::string chars = joined(forcing, " ");
        // A message costs one SMS at the least: a text that GSM would leave empty does not cost more in Unicode.
        const std::uint32_t gsm = std::max<std::uint32_t>(stats.gsm_parts.value_or(stats.parts), 1);
        // Nor is there an SMS to save when taking these characters out would leave no text to send.
        const bool only_these = stats.substitutions.empty() && trim_white_space(substitute_gsm(message.text)).empty();
        // Warns only when Unicode really costs more: 2 parts against 1 in GSM gives the warning, 1
        // against 1 the information that follows.
        if (gsm < stats.parts && !only_these) {
            const std::string parts = std::to_string(stats.parts);
            const std::string gsm_text = std::to_string(gsm);
            const std::string cost =
                takes_singular(ByLanguage, static_cast<std::int64_t>(forcing.size()))
                    ? build_message("« {chars} » fait passer le message à {parts} SMS au lieu de {gsm} par destinataire.",
                                    {{"chars", chars}, {"parts", parts}, {"gsm", gsm_text}})
                    : build_message("« {chars} » font passer le message à {parts} SMS au lieu de {gsm} par destinataire.",
                                    {{"chars", chars}, {"parts", parts}, {"gsm", gsm_text}});
            // The advice depends on what can be done: with at least one substitute the automatic
            // replacement is suggested, and without any the only way back to GSM is to take the
            // characters out.
            std::string summary =
                stats.substitutions.empty()
                    ? build_message("{cost} Retirez ces caractères du texte pour revenir à {gsm} SMS.",
                                    {{"cost", cost}, {"gsm", gsm_text}})
                    : build_message("{cost} Sous le texte, « Remplacer automatiquement » corrige ceux qui peuvent l'être.",
                                    {{"cost", cost}});
            return make_item("encoding", kMessageGroup, "Encodage", warn, std::move(summary), "message", "text");
        }
        return make_item("encoding", kMessageGroup, "Encodage", info,
                         build_message("Message en Unicode à cause de « {chars} », sans SMS de plus.", {{"chars", chars}}),
                         "message", "text");
    }
    if (asked != SmsEncoding::Gsm) return std::nullopt;
    // The measured text has had its substitutions already: what they change is read from the text as written.
    const SmsStats written = analyze_sms(without_merge_fields(message.text), SmsEncoding::Gsm);
    // One detail per character: those removed first, then those replaced, each with its
    // substitute.
    if (written.recommend_auto) {
        std::vector<std::string> details;
        for (const std::string& c : written.non_gsm) details.push_back(build_message("« {c} » retiré", {{"c", c}}));
        for (const auto& [k, v] : written.substitutions)
            details.push_back(build_message("« {k} » → « {v} »", {{"k", k}, {"v", v}}));
        return make_item("encoding", kMessageGroup, "Encodage", warn,
                         build_message("Encodage GSM imposé : des caractères seront remplacés ou retirés. Sous le texte, "
                                       "« Repasser en automatique » garde le message intact."),
                         "message", "encoding", std::move(details));
    }
    return std::nullopt;
}

// An unknown field is an error and hides the warning about empty cells, because both share the id
// "fields" and give at most one point. The empty cells show once the names are corrected.
std::optional<ChecklistItem> fields_item(const ChecklistContext& c) {
    if (!c.unknown_fields.empty()) {
        std::vector<std::string> written;
        // The names arrive without braces, which are put back so that the user sees the field as
        // it is written in the text.
        for (const std::string& name : c.unknown_fields) written.push_back("{{" + name + "}}");
        return make_item("fields", kMessageGroup, "Champs de fusion", error,
                         build_message("Champs sans colonne correspondante, ils partiraient tels quels : {fields}. "
                                       "Corrigez-les dans le texte, ou ajoutez ces colonnes à la liste (Destinataires, "
                                       "« Colonnes »).",
                                       {{"fields", joined(written, ", ")}}),
                         "message", "text");
    }
    if (c.empty_fields.empty()) return std::nullopt;
    std::vector<std::string> details;
    for (const EmptyField& f : c.empty_fields) {
        const std::string n = group_digits(f.count);
        details.push_back(takes_singular(ByLanguage, f.count)
                              ? build_message("{field} : vide pour {n} destinataire", {{"field", f.label}, {"n", n}})
                              : build_message("{field} : vide pour {n} destinataires", {{"field", f.label}, {"n", n}}));
    }
    // The point belongs to the message group but its fix leads to the recipients page, where the
    // cells are filled in. No element is pointed out there, hence the nullopt for show.
    return make_item("fields", kMessageGroup, "Champs de fusion", warn,
                     build_message("Des champs du message sont vides pour une partie des destinataires : complétez la "
                                   "liste (page Destinataires), ou prévoyez un texte de remplacement avec une fonction "
                                   "(Message, « Fonctions »)."),
                     "recipients", std::nullopt, std::move(details));
}

// A link from an outside shortener goes into both lists. That does no harm: the first list returns
// before the second is looked at, so long_links matters only when no link is outside. Links
// already on the account's own short domain are in neither list unless that domain is itself in
// the table, and a text with no other links gives no point.
std::optional<ChecklistItem> links_item(const Message& message) {
    const std::string own = short_link_domain();
    std::vector<std::string> outside;
    std::vector<std::string> long_links;
    for (FoundLink& link : link_regex(message.text)) {
        const std::string host = link_host(link.text);
        // The copy into outside must come before the move on the next line, which empties
        // link.text.
        if (is_outside_short_link(host)) outside.push_back(link.text);
        if (host != own) long_links.push_back(std::move(link.text));
    }
    if (!outside.empty())
        return make_item("links", kMessageGroup, "Liens", error,
                         build_message("Liens raccourcis par un service tiers : les opérateurs les bloquent et l'API "
                                       "refuse le message. Remettez l'adresse complète, puis utilisez « Raccourcir les "
                                       "liens » (Message)."),
                         "message", "shorten", std::move(outside));
    if (!long_links.empty())
        return make_item("links", kMessageGroup, "Liens", info,
                         build_message("Raccourcir les liens fait gagner des caractères et permet de compter les clics : "
                                       "bouton « Raccourcir les liens » (Message)."),
                         "message", "shorten", std::move(long_links));
    return std::nullopt;
}

// Goes from what can be decided locally to what needs the account: no sender, a malformed sender,
// no answer, a failed answer, then the status found. A malformed name is thus an error even
// offline, and the account's lists are read only when an answer is present.
ChecklistItem sender_item(const Message& message, const ApiAnswer& senders) {
    constexpr std::string_view id = "sender", label = "Expéditeur";
    if (!sender_set(message)) {
        return make_item(id, kMessageGroup, label, info,
                         message.allow_reply
                             ? build_message("Numéro court : vos destinataires pourront répondre (page Résultats, Réponses).")
                             : build_message("Numéro court, sans expéditeur personnalisé."));
    }
    const std::string& sender = *message.sender;
    if (auto problem = check_sender(sender))
        return make_item(id, kMessageGroup, label, error,
                         build_message("{problem} Choisissez un autre expéditeur.", {{"problem", *problem}}), "message",
                         "sender");
    // Two levels are tested in turn: the optional is empty when the account was not asked, and the
    // expected inside holds an error when the request failed. Only after both may **senders be
    // read.
    if (!senders) return make_item(id, kMessageGroup, label, unknown, build_message("Non vérifié (hors connexion)."));
    if (!senders->has_value())
        return make_item(id, kMessageGroup, label, unknown,
                         build_message("Vérification impossible : {e}", {{"e", senders->error()}}));
    // The switch names every SenderStatus and has no default, so compilers can warn when a value
    // is added. NotFound leaves it for the return at the end.
    switch (sender_status(**senders, sender)) {
        case SenderStatus::Validated:
            return make_item(id, kMessageGroup, label, ok, build_message("« {sender} » est validé.", {{"sender", sender}}));
        case SenderStatus::Pending:
            return make_item(id, kMessageGroup, label, error,
                             build_message("« {sender} » attend la validation de Corvane : il ne peut pas encore servir. "
                                           "Choisissez un expéditeur validé, ou décochez « Personnaliser l'expéditeur » "
                                           "pour envoyer depuis le numéro court.",
                                           {{"sender", sender}}),
                             "senders", "sender");
        case SenderStatus::Blocked:
            return make_item(id, kMessageGroup, label, error,
                             build_message("« {sender} » a été refusé (motif dans « Gérer mes expéditeurs ») : choisissez "
                                           "un autre expéditeur, ou décochez « Personnaliser l'expéditeur ».",
                                           {{"sender", sender}}),
                             "senders", "sender");
        case SenderStatus::NotFound:
            break;
    }
    return make_item(id, kMessageGroup, label, error,
                     build_message("« {sender} » n'est pas déclaré sur votre compte : ajoutez-le (« Gérer mes "
                                   "expéditeurs »), ou choisissez-en un autre.",
                                   {{"sender", sender}}),
                     "senders", "sender");
}

// The STOP mention is announced for a commercial message with a custom sender; with the short
// number there is no point. The notification reminder does not depend on the sender, and any other
// strategy gives nothing.
std::optional<ChecklistItem> strategy_item(const Message& message) {
    if (message.strategy == "commercial") {
        if (!sender_set(message)) return std::nullopt;
        return make_item("stop", kMessageGroup, "Mention STOP", info,
                         build_message("Ajoutée à chaque SMS : « STOP au 36111 » (France), « STOP: {address} » ailleurs.",
                                       {{"address", opt_out_address()}}));
    }
    if (message.strategy == "notification")
        return make_item("strategy", kMessageGroup, "Stratégie", info,
                         build_message("Notification : réservée aux alertes et messages de service. Un usage commercial "
                                       "entraîne la suspension du compte : pour un message commercial, choisissez la "
                                       "stratégie « Commerciale »."),
                         std::nullopt, "strategy");
    return std::nullopt;
}

// The name of an entry of the senders' answer: the entry itself, else its "Name", else its "Sender".
std::optional<std::string_view> entry_name(const json::Value& entry) {
    if (entry.is_string()) return entry.get_ref<const std::string&>();
    if (!entry.is_object()) return std::nullopt;
    for (const char* key : {"Name", "Sender"})
        if (auto it = entry.find(key); it != entry.end() && it->is_string()) return it->get_ref<const std::string&>();
    return std::nullopt;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes must be compared first: this form of std::equal reads as many characters from b as
    // a has, and would run past the end of a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

bool is_outside_short_link(std::string_view host) {
    std::string folded = ascii_lower(host);
    std::string_view bare = folded;
    while (bare.starts_with("www.")) bare.remove_prefix(4);
    return std::find(kOutsideShorteners.begin(), kOutsideShorteners.end(), bare) != kOutsideShorteners.end();
}

SenderStatus sender_status(const json::Value& senders, std::string_view sender) {
    if (!senders.is_object()) return SenderStatus::NotFound;
    constexpr std::pair<const char*, SenderStatus> kLists[] = {
        {"OK", SenderStatus::Validated}, {"PENDING", SenderStatus::Pending}, {"BLOCKED", SenderStatus::Blocked}};
    // The order of the lists sets the priority: a sender present under both "OK" and "BLOCKED" is
    // Validated. A list that is missing or not an array is passed over, and the next one is still
    // searched.
    for (const auto& [key, status] : kLists) {
        auto list = senders.find(key);
        if (list == senders.end() || !list->is_array()) continue;
        for (const json::Value& entry : *list)
            if (auto name = entry_name(entry); name && same_ignoring_ascii_case(*name, sender)) return status;
    }
    return SenderStatus::NotFound;
}

// A blank text gives the "text" error in place of the length and encoding points, which would have
// nothing to measure. The other points are still made, since they do not all depend on the text.
// The sender point is always present, so each call appends at least two items.
void add_message_items(const ChecklistContext& c, const ApiAnswer& senders, std::vector<ChecklistItem>& items) {
    const Message& message = c.message;
    if (trim_white_space(message.text).empty()) {
        items.push_back(make_item("text", kMessageGroup, "Texte du message", error,
                                  build_message("Le message est vide : saisissez le texte du SMS (page Message)."),
                                  "message", "text"));
    } else {
        // Measured once and shared, so the length and encoding points quote the same number of
        // SMS.
        const SmsStats stats = measure_message_text(message);
        items.push_back(length_item(message, stats));
        if (auto item = encoding_item(message, stats)) items.push_back(std::move(*item));
    }
    if (auto item = fields_item(c)) items.push_back(std::move(*item));
    // One point per problem, all with the id "functions": that id does not single out an item in
    // the list.
    for (const std::string& problem : c.function_problems)
        items.push_back(make_item("functions", kMessageGroup, "Fonctions", error, problem, "message", "functions"));
    if (auto item = links_item(message)) items.push_back(std::move(*item));
    items.push_back(sender_item(message, senders));
    if (auto item = strategy_item(message)) items.push_back(std::move(*item));
}

}  // namespace plumet
