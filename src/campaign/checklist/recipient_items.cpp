// The points on the recipient list: who will receive the message and why the others will not, invalid
// numbers, duplicates, French landlines and the list's source.
#include <charconv>
#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "campaign/checklist/checklist_items.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Turns the counts of one selection into checklist points, each with a status and a sentence and,
// for some, a target such as "recipients" and "import". add_recipient_items drives the work: it
// appends to the caller's list, first the verdict from recipients_item, then the further points
// whose conditions hold. recipients_item tries its cases in a fixed order and takes the
// explanation from reasons; joined flattens that explanation into one sentence when nobody is
// retained. link_date only serves the point on a linked list. Everything is computed from the
// context passed in, and no state is kept between calls.
constexpr std::string_view kRecipientsGroup = "Destinataires";

using enum ChecklistStatus;
using enum PluralRule;

// Why retained recipients are fewer than the list: each reason whose count is at least 1, in this order.
std::vector<std::string> reasons(const SelectionCounts& s, std::int64_t excluded, bool with_sent_and_filters) {
    // The order of the add calls below is the order shown to the user, both in the detail lines
    // and in the joined sentence.
    std::vector<std::string> out;
    // The text is already built when add is called, so a count of 0 costs a formatted string that
    // is then dropped; the test here is what keeps "0 doublon" off the list.
    auto add = [&](std::int64_t n, std::string text) {
        if (n >= 1) out.push_back(std::move(text));
    };
    // Singular or plural is chosen from the raw count, while the text shows the same count with
    // its digits grouped.
    const auto one = [](std::int64_t n) { return takes_singular(ByLanguage, n); };
    const std::string invalid = group_digits(s.invalid);
    add(s.invalid, one(s.invalid) ? build_message("{n} numéro invalide", {{"n", invalid}})
                                  : build_message("{n} numéros invalides", {{"n", invalid}}));
    const std::string duplicate = group_digits(s.duplicate);
    add(s.duplicate, one(s.duplicate) ? build_message("{n} doublon", {{"n", duplicate}})
                                      : build_message("{n} doublons", {{"n", duplicate}}));
    // This label has a single wording for every count, so it makes no singular test.
    add(s.blocked, build_message("{n} désabonnés (STOP) ou NPAI", {{"n", group_digits(s.blocked)}}));
    const std::string filtered = group_digits(s.filtered);
    add(s.filtered, one(s.filtered) ? build_message("{n} filtré par le serveur au dernier envoi", {{"n", filtered}})
                                    : build_message("{n} filtrés par le serveur au dernier envoi", {{"n", filtered}}));
    // The caller that passes false has already returned for selections with sent recipients or
    // filtered-out ones, so only reasons tied to the numbers themselves are left to name.
    if (!with_sent_and_filters) return out;
    const std::string sent = group_digits(s.already_sent);
    add(s.already_sent, one(s.already_sent) ? build_message("{n} déjà envoyé", {{"n", sent}})
                                            : build_message("{n} déjà envoyés", {{"n", sent}}));
    const std::string left_out = group_digits(excluded);
    add(excluded, one(excluded) ? build_message("{n} écarté par les filtres", {{"n", left_out}})
                                : build_message("{n} écartés par les filtres", {{"n", left_out}}));
    return out;
}

// The separator goes in front of every text but the first, so one text stands alone and an empty
// list gives an empty string. For example "3 numéros invalides" and "2 doublons" become "3 numéros
// invalides, 2 doublons".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out.append(", ");
        out.append(t);
    }
    return out;
}

// Returns exactly one item. The cases for an empty selection run from the most specific to the
// most general, and the first that matches wins, so moving one changes the message the user gets.
ChecklistItem recipients_item(const ChecklistContext& c) {
    const SelectionCounts& s = c.selection;
    const std::int64_t total = c.counts.total;
    // Recipients left out by the user's own settings, as opposed to numbers that cannot be used;
    // the three counts are reported as one.
    const std::int64_t excluded = s.by_color + s.by_rules + s.by_limit;
    constexpr std::string_view id = "recipients", label = "Destinataires retenus";
    // Tested before the errors because a finished campaign is no fault. With 4 already sent, 6
    // excluded by rules and none selected, the result is this info item and not the filter error
    // below.
    if (s.already_sent > 0 && s.selected == 0) {
        const std::string n = group_digits(s.already_sent);
        return make_item(id, kRecipientsGroup, label, info,
                         takes_singular(ByLanguage, s.already_sent)
                             ? build_message("Rien de plus à envoyer : {n} destinataire a déjà reçu la campagne.", {{"n", n}})
                             : build_message("Rien de plus à envoyer : {n} destinataires ont déjà reçu la campagne.",
                                             {{"n", n}}));
    }
    // Must stay ahead of the all-invalid test: on an empty list invalid and total are both 0, so
    // that test would match and ask for numbers to be corrected where there are none.
    if (s.selected == 0 && total == 0)
        return make_item(id, kRecipientsGroup, label, error,
                         build_message("La liste est vide : importez vos destinataires (page Destinataires, « Importer »)."),
                         "recipients", "import");
    // One recipient held back by a filter is enough to land here, even if the others are invalid,
    // since loosening the filters is then the first thing to try.
    if (s.selected == 0 && excluded > 0)
        return make_item(
            id, kRecipientsGroup, label, error,
            build_message("Aucun destinataire n'est retenu par les filtres actuels : assouplissez-les dans Filtres & envoi."),
            "send", "filters");
    // The whole list is invalid. The wording depends on the total, so a list with a single entry
    // gets the softer "Pas encore de numéro valide".
    if (s.selected == 0 && s.invalid == total)
        return make_item(id, kRecipientsGroup, label, error,
                         takes_singular(ByLanguage, total)
                             ? build_message("Pas encore de numéro valide : saisissez ou corrigez le numéro de téléphone "
                                             "(page Destinataires).")
                             : build_message("Aucun numéro valide dans la liste : saisissez ou corrigez les numéros de "
                                             "téléphone (page Destinataires)."),
                         "recipients");
    // What remains is a mixture, for example 5 entries of which 3 are invalid and 2 blocked. The
    // summary then names both reasons and the same texts follow as separate detail lines.
    if (s.selected == 0) {
        std::vector<std::string> why = reasons(s, excluded, false);
        // The summary must be built before the return statement, which moves the reasons into the
        // item.
        std::string summary = build_message("Aucun destinataire de la liste ne peut recevoir le message : {reasons}.",
                                            {{"reasons", joined(why)}});
        return make_item(id, kRecipientsGroup, label, error, std::move(summary), std::nullopt, std::nullopt, std::move(why));
    }
    // Past this point the selection is not empty. The status is ok even when some recipients are
    // left out; the details then explain the gap, this time including those already sent and those
    // filtered out.
    const std::string n = group_digits(s.selected);
    return make_item(id, kRecipientsGroup, label, ok,
                     takes_singular(ByLanguage, s.selected) ? build_message("{n} destinataire", {{"n", n}})
                                                          : build_message("{n} destinataires", {{"n", n}}),
                     "send", std::nullopt, reasons(s, excluded, true));
}

// The date of an ISO date-time stamp ("YYYY-MM-DD…") in the user's format; any other text unchanged.
std::string link_date(const std::string& stamp) {
    // Reads a field of fixed width. The length is checked before any character is touched, and the
    // whole width must be digits that parse: "3-" in a field of two stops early and is refused.
    const auto number = [&](std::size_t from, std::size_t size, int& out) {
        if (stamp.size() < from + size) return false;
        const char* first = stamp.data() + from;
        const auto [end, error] = std::from_chars(first, first + size, out);
        return error == std::errc() && end == first + size;
    };
    int year = 0, month = 0, day = 0;
    // The three reads come first for a reason: the last one succeeds only if the text has at least
    // 10 characters, which makes the accesses at positions 4 and 7 valid. Whatever follows the
    // day, such as a time, is ignored and no time zone is applied.
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || stamp[4] != '-' || stamp[7] != '-')
        return stamp;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // Fields can be numeric and still form no real day, such as month 13 or 30 February; the stamp
    // is then shown as it came.
    if (!date.ok()) return stamp;
    // Only day, month and year are filled in and the rest stays 0, so a translated format may use
    // those three fields but not the weekday or the time.
    std::tm fields{};
    // std::tm counts years from 1900 and, on the next line, months from 0: 2024 becomes 124 and
    // March becomes 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    char text[32];
    // The pattern itself goes through translation, so each language can order the date its own
    // way. The std::string copy supplies the terminating null that strftime needs.
    const std::size_t n = std::strftime(text, sizeof text, std::string(translate("%d/%m/%Y")).c_str(), &fields);
    // strftime returns 0 when the result does not fit, and the buffer contents are then
    // unspecified, so the original stamp is used instead.
    return n == 0 ? stamp : std::string(text, n);
}

}  // namespace

// Appends to items without clearing it. The recipients point is always added; each later one
// depends on its own condition, and the order of the blocks is the order in the list.
void add_recipient_items(const ChecklistContext& c, std::vector<ChecklistItem>& items) {
    const SelectionCounts& s = c.selection;
    items.push_back(recipients_item(c));

    // Left out when nothing is selected and the whole list is invalid, a case recipients_item has
    // its own message for. With a total of 5 and none selected, 5 invalid adds nothing here, while
    // 3 invalid adds the warning.
    if (s.invalid > 0 && (s.selected != 0 || s.invalid != c.counts.total)) {
        const std::string n = group_digits(s.invalid);
        items.push_back(make_item(
            "invalid", kRecipientsGroup, "Numéros invalides", warn,
            takes_singular(Exact, s.invalid)
                ? build_message("{n} numéro invalide : il ne recevra rien. Pour le corriger ou le retirer : "
                                "Destinataires, « Vérifier / nettoyer ».",
                                {{"n", n}})
                : build_message("{n} numéros invalides : ils ne recevront rien. Pour les corriger ou les retirer : "
                                "Destinataires, « Vérifier / nettoyer ».",
                                {{"n", n}}),
            "invalid", "clean"));
    }

    // Uses the duplicate count of the list, not that of the selection. When duplicates are allowed
    // the point is dropped, because its text promises a single SMS per number.
    if (c.counts.duplicate > 0 && !c.filters.allow_duplicates) {
        const std::string n = group_digits(c.counts.duplicate);
        items.push_back(make_item("duplicates", kRecipientsGroup, "Doublons", info,
                                  takes_singular(ByLanguage, c.counts.duplicate)
                                      ? build_message("{n} doublon écarté : un seul SMS par numéro.", {{"n", n}})
                                      : build_message("{n} doublons écartés : un seul SMS par numéro.", {{"n", n}}),
                                  "recipients"));
    }

    // The same count leads to opposite messages: without the vocalization option these numbers
    // receive nothing, with it they get a voice call.
    if (s.landlines > 0) {
        const std::string n = group_digits(s.landlines);
        const bool one = takes_singular(Exact, s.landlines);
        std::string summary;
        if (!c.message.vocalization) {
            summary = one ? build_message("{n} numéro de fixe en France métropolitaine : il ne recevra rien. Pour le "
                                          "joindre en appel vocal, cochez « Appel vocal pour les numéros fixes "
                                          "français » (page Message).",
                                          {{"n", n}})
                          : build_message("{n} numéros de fixes en France métropolitaine : ils ne recevront rien. Pour "
                                          "les joindre en appel vocal, cochez « Appel vocal pour les numéros fixes "
                                          "français » (page Message).",
                                          {{"n", n}});
        } else {
            summary = one ? build_message("{n} numéro de fixe en France métropolitaine : il recevra le message en appel "
                                          "vocal.",
                                          {{"n", n}})
                          : build_message("{n} numéros de fixes en France métropolitaine : ils recevront le message en "
                                          "appel vocal.",
                                          {{"n", n}});
        }
        // The status follows the option too: a warning while landlines are left out, plain
        // information once they will be called.
        items.push_back(make_item("landlines", kRecipientsGroup, "Numéros de fixes", c.message.vocalization ? info : warn,
                                  std::move(summary), "message", "vocalization"));
    }

    // The link is optional, so it is read only inside this test. Its date goes through link_date,
    // which returns text it cannot read unchanged.
    if (c.list_link)
        items.push_back(make_item("source", kRecipientsGroup, "Liste reliée", info,
                                  build_message("Liste reliée à « {label} » (mise à jour : {date}).",
                                                {{"label", c.list_link->label}, {"date", link_date(c.list_link->date)}}),
                                  "recipients"));
}

}  // namespace plumet
