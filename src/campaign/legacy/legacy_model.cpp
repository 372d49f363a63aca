/*
 * Builds one LegacyCampaign from the tables of an old database. read_legacy_campaign reads them
 * one at a time and passes their rows to the small readers above it, which find cells by
 * lower-case column name and fall back to a default when a value is missing. Only ADDRESSES is
 * required; another absent table leaves its part of the campaign at the defaults, while a read
 * failure in any table ends the whole reading. The order matters in two places: the message file
 * is considered only once the mailing has been read, and the skipped rows are totalled after the
 * last table.
 */
#include "campaign/legacy/legacy_model.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "formats/text_decoding.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

bool flag(const LegacyRow& row, std::string_view column) {
    // Any integer other than 0 is true, so -1 counts as well as 1; a cell that yields no integer
    // is false.
    const auto v = legacy_cell_integer(row.find(column));
    return v && *v != 0;
}

std::int64_t integer_or(const LegacyRow& row, std::string_view column, std::int64_t fallback) {
    return legacy_cell_integer(row.find(column)).value_or(fallback);
}

std::string text_or_empty(const LegacyRow& row, std::string_view column) {
    return legacy_cell_text(row.find(column)).value_or(std::string());
}

void read_recipients(const LegacyTable& table, LegacyCampaign& campaign) {
    std::vector<std::size_t> user_columns;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        // Columns starting with "__" are not the user's own: they are left out here and the needed
        // ones are read by name below. The kept positions line the values up with
        // campaign.columns: __RecipientId, Nom, __Phone, Ville gives the columns Nom and Ville at
        // positions 1 and 3.
        if (table.columns[i].starts_with("__")) continue;
        campaign.columns.push_back(table.columns[i]);
        user_columns.push_back(i);
    }
    campaign.recipients.reserve(table.row_count());
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        const LegacyRow row = table.row(r);
        LegacyRecipient recipient;
        recipient.recipient_id = legacy_cell_integer(row.find("__recipientid"));
        // The value is formatted whatever its kind, so a phone stored as a number is read too.
        if (const LegacyValue* phone = row.find("__phone"))
            recipient.phone = std::string(trim_white_space(format_legacy_value(*phone)));
        recipient.values.reserve(user_columns.size());
        for (std::size_t i : user_columns) recipient.values.push_back(format_legacy_value(table.rows[r][i]));
        // Zero or a negative colour means no highlight, and the field stays unset.
        if (const auto highlight = legacy_cell_integer(row.find("__highlightcolor")); highlight && *highlight > 0)
            recipient.highlight = highlight;
        // A missing state becomes 0, which the history treats as not sent.
        recipient.sent_state = integer_or(row, "__sended", 0);
        recipient.blacklist = flag(row, "__blacklist");
        recipient.npai = flag(row, "__npai");
        campaign.recipients.push_back(std::move(recipient));
    }
    // Recipients are put in the order of their old number. Those without one get the largest
    // integer as key and go last; the stable sort keeps table order among equal keys. Ids and
    // tokens are later matched to this order by position, so it must not change afterwards.
    std::ranges::stable_sort(campaign.recipients, {}, [](const LegacyRecipient& r) {
        return r.recipient_id.value_or(std::numeric_limits<std::int64_t>::max());
    });
}

void read_mailing(const LegacyRow& row, LegacyCampaign& campaign) {
    campaign.guid = legacy_cell_text(row.find("guid"));
    campaign.mailing_name = legacy_cell_text(row.find("nom"));
    campaign.sender = legacy_cell_text(row.find("from"));
    if (const LegacyValue* text = row.find("messagetxt")) {
        std::string message = format_legacy_value(*text);
        // A message of white space alone is left unset, which lets the message file supply the
        // text instead.
        if (!trim_white_space(message).empty()) campaign.message = std::move(message);
    }
    campaign.encoding = integer_or(row, "encodage", 0);
    // The column exists under two spellings; either one being set allows replies.
    campaign.allow_reply = flag(row, "moderepons") || flag(row, "modereponse");
    const LegacyValue* vocalization = row.find("vocalization");
    // Unlike the other flags, this one is on by default: a missing column or a null cell gives
    // true, and only a stored value can turn it off.
    campaign.vocalization =
        vocalization && vocalization->kind != LegacyKind::null ? flag(row, "vocalization") : true;
    campaign.strategy = integer_or(row, "strategy", 0);
    campaign.no_stop_mention = flag(row, "nodesabo");
}

std::expected<void, std::string> read_message_file(const std::string& bytes, LegacyCampaign& campaign) {
    auto decoded = decode_with_encoding(std::string_view(bytes), std::nullopt);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::string_view text = decoded->text;
    // Leading byte order marks are stripped, even several in a row, so that they do not become
    // part of the message.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    // The view points into `decoded`, which ends with this function, so the text is copied into
    // the campaign. A blank file leaves the message unset.
    if (!trim_white_space(text).empty()) campaign.message = std::string(text);
    return {};
}

json::Value read_filters(const LegacyRow& row) {
    // The colour choices count only when this switch is on. With it on and color2 and color5 set,
    // the list is [2, 5]; with it off, the list is empty and colorNone is false whatever the cells
    // hold.
    const bool by_color = flag(row, "colorfilter");
    json::Value colors = json::Value::array();
    if (by_color)
        for (int i = 1; i <= 10; ++i)
            if (legacy_color_flag(row, i)) colors.push_back(i);
    // The limit stays null when its switch is off, its text is missing or the text does not parse
    // as an integer.
    json::Value limit = nullptr;
    if (flag(row, "limitnb"))
        if (const auto text = legacy_cell_text(row.find("limitnbtxt")))
            if (const auto n = parse_legacy_integer(*text)) limit = *n;
    // Null means that the field filter is inactive; an active one gives an object whose two
    // members may themselves be null.
    json::Value field = nullptr;
    if (flag(row, "filterfieldactive"))
        field = json::Value{{"text", json::text_or_null(legacy_cell_text(row.find("filterfieldtext")))},
                            {"data", json::text_or_null(legacy_cell_text(row.find("filterfielddata")))}};
    return json::Value{{"colors", std::move(colors)},
                       {"colorNone", by_color && flag(row, "colornone")},
                       {"limit", std::move(limit)},
                       {"legacyField", std::move(field)}};
}

LegacyLog read_log(const LegacyRow& row) {
    LegacyLog log;
    // Rows without a lot get an empty name and so end up together in one lot when the history is
    // written.
    log.lot = text_or_empty(row, "idlot");
    log.sent_at = parse_legacy_date(row, "datesend");
    log.planned_at = parse_legacy_date(row, "dateplanif");
    log.recipient_id = legacy_cell_integer(row.find("recipientid"));
    log.to = text_or_empty(row, "to");
    // A missing status becomes 1 rather than 0, since 0 would make the history count the row as
    // accepted.
    log.status = integer_or(row, "status", 1);
    log.test_mode = flag(row, "testmode");
    return log;
}

}  // namespace

std::optional<LegacyFunction> read_legacy_functions(const LegacyRow& row) {
    auto name = legacy_cell_text(row.find("functionname"));
    // A function without a name could not be referred to, so its row gives nothing; other missing
    // texts become empty.
    if (!name) return std::nullopt;
    return LegacyFunction{std::move(*name), text_or_empty(row, "functionsql"), text_or_empty(row, "functionresultok"),
                          text_or_empty(row, "functionresulterr")};
}

std::optional<std::string> read_legacy_test_numbers(const LegacyRow& row) {
    return legacy_cell_text(row.find("__test_phone"));
}

std::expected<LegacyCampaign, std::string> read_legacy_campaign(LegacyDatabase& database,
                                                                const std::optional<std::string>& message_file) {
    LegacyCampaign campaign;
    {
        // The result has two levels: the outer one fails on a read error, the inner one is empty
        // when the table does not exist. Both end the conversion here, with different messages.
        // The block frees the table before the next one is read.
        auto table = read_legacy_table(database, "ADDRESSES");
        if (!table) return std::unexpected(std::move(table.error()));
        if (!*table)
            return std::unexpected(
                build_message("Cette base ne contient pas de liste de destinataires (table ADDRESSES)."));
        read_recipients(**table, campaign);
    }
    // The other tables, each read then released; `take` gives false on a read error (kept in `error`).
    std::string error;
    const auto each_table = [&](std::string_view name, auto&& use) {
        auto table = read_legacy_table(database, name);
        if (!table) {
            error = std::move(table.error());
            return false;
        }
        // An absent table is not an error: `use` is not called and the result is still true.
        if (*table) use(**table);
        return true;
    };
    if (!each_table("EDB_MAILINGS", [&](const LegacyTable& t) {
            // Only the first row counts; an empty table changes nothing.
            if (t.row_count() > 0) read_mailing(t.row(0), campaign);
        }))
        return std::unexpected(std::move(error));
    if (!campaign.message && message_file)
        if (auto read = read_message_file(*message_file, campaign); !read) return std::unexpected(std::move(read.error()));
    if (!each_table("EDB_PARAMS", [&](const LegacyTable& t) {
            if (t.row_count() > 0) campaign.user_id = legacy_cell_text(t.row(0).find("userid"));
        }))
        return std::unexpected(std::move(error));
    if (!each_table("EDB_FILTERS", [&](const LegacyTable& t) {
            if (t.row_count() > 0) campaign.filters = read_filters(t.row(0));
        }))
        return std::unexpected(std::move(error));
    if (!each_table("EDB_COLORS", [&](const LegacyTable& t) {
            for (std::size_t r = 0; r < t.row_count(); ++r) {
                const LegacyRow row = t.row(r);
                auto code = legacy_cell_integer(row.find("colorcode"));
                auto label = legacy_cell_text(row.find("colorlabel"));
                // A colour needs both its code and its label; a row lacking either is dropped.
                if (code && label) campaign.colors.push_back(LegacyColor{*code, std::move(*label)});
            }
        }))
        return std::unexpected(std::move(error));
    if (!each_table("EDB_FUNCTIONS", [&](const LegacyTable& t) {
            for (std::size_t r = 0; r < t.row_count(); ++r)
                if (auto function = read_legacy_functions(t.row(r))) campaign.functions.push_back(std::move(*function));
        }))
        return std::unexpected(std::move(error));
    if (!each_table("EDB_TESTS", [&](const LegacyTable& t) {
            // The limit of ten applies to the numbers kept, so rows without a number do not use it
            // up.
            for (std::size_t r = 0; r < t.row_count() && campaign.test_numbers.size() < 10; ++r)
                if (auto number = read_legacy_test_numbers(t.row(r))) campaign.test_numbers.push_back(std::move(*number));
        }))
        return std::unexpected(std::move(error));
    if (!each_table("EDB_LOGS", [&](const LegacyTable& t) {
            campaign.logs.reserve(t.row_count());
            // Test messages are kept here with their flag set; the history leaves them out later.
            for (std::size_t r = 0; r < t.row_count(); ++r) campaign.logs.push_back(read_log(t.row(r)));
        }))
        return std::unexpected(std::move(error));
    // Each table read adds to the database's count, so it is taken once all of them are done.
    campaign.skipped_rows = database.skipped_rows();
    return campaign;
}

}  // namespace plumet
