/*
 * Settles the name of a real sending by trying three sources in turn: the stored setting, the
 * newest real sending in `sendings`, then the document's name joined to the date. The first usable
 * text wins, and a name from the second or third source is written back to the setting, so the
 * next call stops at the first. Room for the suffix is reserved before the base is cut.
 */
#include "campaign/sending/campaign_name.h"

#include <date/date.h>

#include <optional>

#include "campaign/store/document_data.h"
#include "common/text.h"

namespace plumet {
namespace {

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    // next_code_point moves `i` forward itself, so the header advances only the count; an accented
    // letter of two bytes counts once.
    for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
    return n;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The campaign name of the latest real sending that has an identifier of the web API, when it has one.
std::expected<std::optional<std::string>, std::string> latest_real_sending_name(Store& store) {
    auto stmt = or_store_error(store.conn.prepare(
        "SELECT campaign_name FROM sendings WHERE kind = 'real' AND api_sending_id IS NOT NULL AND "
        "api_sending_id <> '' ORDER BY requested_at DESC, id ASC LIMIT 1"));
    if (!stmt) return std::unexpected(stmt.error());
    auto row = or_store_error(stmt->step());
    if (!row) return std::unexpected(row.error());
    // Only the newest row is looked at: when its name is null or blank the result is none, even if
    // an older sending has a name.
    if (!*row || stmt->is_null(0) || is_blank(stmt->text_view(0))) return std::optional<std::string>{};
    return std::optional<std::string>(stmt->text(0));
}

}  // namespace

std::string campaign_date_text(const SendMoment& moment) {
    // The offset is added first and the sum retyped as local time, so the format prints that wall
    // clock without any further zone conversion.
    const date::local_seconds local{(moment.utc + moment.offset).time_since_epoch()};
    return date::format(std::string(CAMPAIGN_DATE_FORMAT).c_str(), local);
}

std::string campaign_name_with_suffix(std::string_view base, std::string_view suffix) {
    std::string tail = " - ";
    tail.append(suffix);
    const std::size_t tail_chars = count_chars(tail);
    // The comparison keeps the unsigned subtraction from wrapping. The suffix "14.12.2025 16h27"
    // makes a tail of 19 characters and leaves 81 for the base; a suffix of 97 or more leaves 0,
    // and the name is then the tail alone, uncut.
    const std::size_t room = tail_chars < CAMPAIGN_NAME_MAX_CHARS ? CAMPAIGN_NAME_MAX_CHARS - tail_chars : 0;
    // Trimmed before the cut so that leading blanks take no room, and again after it because the
    // cut may fall just behind a space.
    std::string name(trim_white_space(truncate_chars(trim_white_space(base), room)));
    name.append(tail);
    return name;
}

std::expected<std::string, std::string> resolve_campaign_name(Store& store, std::string_view base,
                                                              const SendMoment& now) {
    auto stored = get_setting(store, "campaignName");
    if (!stored) return std::unexpected(stored.error());
    if (*stored && (*stored)->is_string()) {
        const auto& text = (*stored)->get_ref<const std::string&>();
        if (!is_blank(text)) return text;
    }
    auto latest = latest_real_sending_name(store);
    if (!latest) return std::unexpected(latest.error());
    std::string name = *latest ? std::move(**latest) : campaign_name_with_suffix(base, campaign_date_text(now));
    // A failed save discards the name, so the caller never goes on with one that the next call
    // would not find.
    if (auto saved = set_setting(store, "campaignName", json::Value(name)); !saved)
        return std::unexpected(saved.error());
    return name;
}

}  // namespace plumet
