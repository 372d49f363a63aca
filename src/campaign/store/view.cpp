#include "campaign/store/view.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/finder.h"
#include "campaign/store/quick_search.h"
#include "campaign/store/fold.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/store/rows.h"
#include "campaign/store/state_table.h"
#include "model/page_bounds.h"
#include "common/text.h"

namespace plumet {
namespace {

// Delivered before pending before failed before any other status of the latest real sending.
constexpr std::string_view kLastStatusCodeSql =
    "(SELECT CASE st.state WHEN 'delivered' THEN '1' WHEN 'pending' THEN '2' WHEN 'failed' THEN '3' ELSE '4' END "
    "FROM statuses st JOIN sendings s5 ON s5.id = st.sending_id WHERE st.token = r.token AND s5.kind = 'real' "
    "ORDER BY s5.id DESC LIMIT 1)";

// kSentConditionSql on the kept state `s` of row `r`: marked as sent by hand, or accepted by a sending newer
// than the last reset of its mark.
constexpr std::string_view kKeptSentSql = "(s.marked OR s.accepted > s.reset)";

// The SQL of the sort key named by sortBy, or "NULL" for no key.
std::string sort_key_sql(const std::optional<std::string>& sort_by, const std::vector<Column>& columns) {
    if (!sort_by) return "NULL";
    const std::string& key = *sort_by;
    if (key == "phone") return "r.msisdn";
    if (key == "country") return "r.country";
    if (key == "state") return "s.state";
    if (key == "highlight") return "printf('%02d', COALESCE(r.highlight, 99))";
    if (key == "sent") return "strftime('%Y-%m-%dT%H:%M:%fZ', " + std::string(kSentAtExprSql) + ")";  // as UTC
    if (key == "status") return std::string(kLastStatusCodeSql);
    for (const Column& c : columns)
        if (key == cell_column_name(c.id)) return "r." + cell_column_name(c.id);
    return "NULL";
}

// The quick search over the phone and every cell (cells kept apart by U+0001), or over the msisdn digits
// when the search reads as a number (quick_search.h); nothing for a blank search.
void add_quick_search(std::string_view search, const std::vector<Column>& columns, SqlFilter& filter) {
    const std::string_view trimmed = trim_white_space(search);
    const std::string t = fold_text(trimmed);
    if (t.empty()) return;
    std::string condition = quick_search_sql(filter.add(t), columns);
    if (auto digits = parse_phone_lenient(trimmed))
        condition = "(" + condition + " OR instr(r.msisdn, " + filter.add(std::move(*digits)) + ") > 0)";
    filter.conditions.push_back(std::move(condition));
}

// A view row with its folded key, kept as a slice of one shared buffer; an empty slice is no key.
struct KeyedRow {
    std::int64_t id = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The ids of (id, state code) rows read in id order, sorted by the folded label of their state as any text
// key is (ascending or descending, a state without a label last, equal labels in id order). The states are
// few: each row gets the rank of its label among them, and the ids are laid out by rank in one more pass.
std::expected<std::vector<std::int64_t>, std::string> sorted_by_state(sql::Statement& stmt, bool asc) {
    std::vector<std::string> codes;   // the states met, in the order met
    std::vector<std::uint8_t> kinds;  // per row, its state's place in `codes`
    std::vector<std::int64_t> read;
    std::string_view last_code;
    std::uint8_t last_kind = 0;
    for (;;) {
        auto step = stmt.step();
        if (!step) return std::unexpected(describe_store_error(step.error()));
        if (!*step) break;
        const std::string_view code = stmt.is_null(1) ? std::string_view{} : stmt.text_view(1);
        if (read.empty() || code != last_code) {
            auto it = std::ranges::find(codes, code);
            if (it == codes.end()) {
                if (codes.size() == 255) return std::unexpected(describe_store_error("too many recipient states"));
                it = codes.emplace(codes.end(), code);
            }
            last_kind = static_cast<std::uint8_t>(it - codes.begin());
            last_code = *it;
        }
        read.push_back(stmt.int64(0));
        kinds.push_back(last_kind);
    }
    // The states in the order their labels sort; those without a label after every other.
    std::vector<std::pair<std::string, std::size_t>> labels;
    for (std::size_t k = 0; k < codes.size(); ++k)
        labels.emplace_back(codes[k].empty() ? std::string() : fold_text(trim_white_space(state_label(codes[k]))), k);
    std::ranges::stable_sort(labels, [asc](const auto& a, const auto& b) {
        if (a.first.empty() != b.first.empty()) return !a.first.empty();
        if (a.first.empty()) return false;
        return asc ? a.first < b.first : b.first < a.first;
    });
    // Equal labels make one rank, keeping their rows in id order between them.
    std::vector<std::size_t> rank(codes.size());
    std::size_t ranks = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0 && labels[i].first != labels[i - 1].first) ++ranks;
        rank[labels[i].second] = ranks;
    }
    std::vector<std::size_t> start(ranks + 2, 0);
    for (const std::uint8_t k : kinds) ++start[rank[k] + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<std::int64_t> ids(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) ids[start[rank[kinds[i]]]++] = read[i];
    return ids;
}

}  // namespace

std::string recipient_column_list(const std::vector<Column>& columns) {
    std::string out;
    for (const Column& c : columns) out += ", COALESCE(r." + cell_column_name(c.id) + ", '')";
    return out;
}

std::expected<std::vector<std::int64_t>, std::string> build_view(Store& store, const ViewSpec& spec) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());

    const std::string key_sql = sort_key_sql(spec.sort_by, *columns);
    const bool keyed = key_sql != "NULL";
    const bool by_state = spec.sort_by && *spec.sort_by == "state";
    SqlFilter filter;
    if (spec.state) filter.conditions.push_back("s.state = " + filter.add(*spec.state));
    if (spec.highlight) filter.conditions.push_back("r.highlight = " + filter.add(*spec.highlight));
    add_quick_search(spec.search, *columns, filter);
    // Whether a row was sent is read from its kept state, which holds its marks and its newest acceptance.
    const bool finds_sent = spec.finder && (spec.finder->sent || (spec.finder->replied && !*spec.finder->replied));
    if (spec.finder)
        if (auto built = build_finder_sql(*spec.finder, *columns, filter, kKeptSentSql); !built)
            return std::unexpected(built.error());

    // A sort by state with no condition reads the kept states alone (one row for every recipient, in id order).
    const bool with_states = spec.state || by_state || finds_sent || (spec.finder && !spec.finder->states.empty());
    if (with_states)
        if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    std::string sql = "SELECT r.id, " + key_sql + " FROM ";
    if (by_state && filter.conditions.empty()) {
        sql = "SELECT s.id, s.state FROM " + std::string(kKeptStatesTable) + " s";
    } else {
        sql += "recipients r";
    }
    if (with_states && (!by_state || !filter.conditions.empty()))
        sql += " JOIN " + std::string(kKeptStatesTable) + " s ON s.id = r.id";
    sql += filter.where_clause();
    sql += by_state && filter.conditions.empty() ? " ORDER BY s.id" : " ORDER BY r.id";

    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    bind_params(*stmt, filter.params);

    if (by_state) return sorted_by_state(*stmt, spec.sort_asc);

    // Only the ids without a key; with one, the folded keys go into one buffer and are sorted in memory.
    std::vector<std::int64_t> ids;
    std::vector<KeyedRow> rows;
    std::string keys;
    for (;;) {
        auto step = stmt->step();
        if (!step) return std::unexpected(describe_store_error(step.error()));
        if (!*step) break;
        if (!keyed) {
            ids.push_back(stmt->int64(0));
            continue;
        }
        KeyedRow row{stmt->int64(0), keys.size(), 0};
        if (!stmt->is_null(1)) {
            append_folded(keys, trim_white_space(stmt->text_view(1)));
            row.size = keys.size() - row.offset;
        }
        rows.push_back(row);
    }
    if (!keyed) return ids;

    const std::string_view all_keys = keys;
    const auto key_of = [&](const KeyedRow& row) { return all_keys.substr(row.offset, row.size); };
    const bool asc = spec.sort_asc;
    std::stable_sort(rows.begin(), rows.end(), [&](const KeyedRow& a, const KeyedRow& b) {
        if ((a.size > 0) != (b.size > 0)) return a.size > 0;
        if (a.size == 0) return false;
        return asc ? key_of(a) < key_of(b) : key_of(b) < key_of(a);
    });
    ids.reserve(rows.size());
    for (const KeyedRow& row : rows) ids.push_back(row.id);
    return ids;
}

std::expected<void, std::string> refresh_view(Store& store) {
    auto ids = build_view(store, store.view_spec);
    if (!ids) return std::unexpected(ids.error());
    store.view_ids = std::move(*ids);
    return {};
}

std::expected<std::size_t, std::string> apply_view_spec(Store& store, ViewSpec spec) {
    store.view_spec = std::move(spec);
    if (auto saved = save_grid_settings(store); !saved) return std::unexpected(saved.error());
    if (auto built = refresh_view(store); !built) return std::unexpected(built.error());
    return store.view_ids.size();
}

std::expected<std::vector<std::int64_t>, std::string> resolve_target_ids(Store& store, const Target& target) {
    if (std::holds_alternative<TargetView>(target)) return store.view_ids;
    if (std::holds_alternative<TargetAll>(target)) {
        ViewSpec all;
        all.sort_by = store.view_spec.sort_by;
        all.sort_asc = store.view_spec.sort_asc;
        return build_view(store, all);
    }
    std::vector<std::int64_t> ids = std::get<TargetIds>(target).ids;
    if (ids.size() <= 1) return ids;

    // Rank by view position; ids outside the view rank after every view row, by ascending id.
    const std::size_t outside = store.view_ids.size();
    std::unordered_map<std::int64_t, std::size_t> position;
    position.reserve(outside);
    for (std::size_t i = 0; i < outside; ++i) position.emplace(store.view_ids[i], i);
    std::vector<std::pair<std::size_t, std::int64_t>> ranked;
    ranked.reserve(ids.size());
    for (std::int64_t id : ids) {
        auto it = position.find(id);
        ranked.emplace_back(it == position.end() ? outside : it->second, id);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [outside](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.first == outside && a.second < b.second;
    });
    ids.clear();
    for (const auto& [rank, id] : ranked)
        if (ids.empty() || ids.back() != id) ids.push_back(id);
    return ids;
}

std::expected<void, std::string> save_grid_settings(Store& store) {
    const ViewSpec& spec = store.view_spec;
    if (!spec.sort_by) {
        auto stored = get_setting(store, "grid");
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return {};
    }
    json::Value grid = json::Value::object();
    grid["sortBy"] = spec.sort_by ? json::Value(*spec.sort_by) : json::Value(nullptr);
    grid["sortAsc"] = spec.sort_asc;
    return set_setting(store, "grid", grid);
}

std::expected<void, std::string> load_grid_settings(Store& store) {
    auto stored = get_setting(store, "grid");
    if (!stored) return std::unexpected(stored.error());
    ViewSpec& spec = store.view_spec;
    if (!*stored) {
        spec.sort_by.reset();
        spec.sort_asc = false;
        return {};
    }
    const json::Value& grid = **stored;
    const auto member = [&](const char* key) -> const json::Value* {
        if (!grid.is_object()) return nullptr;
        auto it = grid.find(key);
        return it == grid.end() ? nullptr : &*it;
    };
    const json::Value* sort_by = member("sortBy");
    const json::Value* sort_asc = member("sortAsc");
    spec.sort_by = sort_by && sort_by->is_string() ? std::optional(sort_by->get<std::string>()) : std::nullopt;
    spec.sort_asc = sort_asc && sort_asc->is_boolean() ? sort_asc->get<bool>() : true;
    return {};
}

std::vector<std::int64_t> view_row_window(const Store& store, std::size_t offset, std::size_t limit) {
    return view_id_window(store, offset, std::min<std::size_t>(limit, static_cast<std::size_t>(kMaxPageRows)));
}

std::vector<std::int64_t> view_id_window(const Store& store, std::size_t offset, std::size_t limit) {
    const std::vector<std::int64_t>& ids = store.view_ids;
    if (offset >= ids.size()) return {};
    const std::size_t room = ids.size() - offset;
    const std::size_t end = offset + std::min(limit, room);
    return {ids.begin() + static_cast<std::ptrdiff_t>(offset), ids.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::optional<std::size_t> view_position(const Store& store, std::int64_t id) {
    auto it = std::find(store.view_ids.begin(), store.view_ids.end(), id);
    if (it == store.view_ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - store.view_ids.begin());
}

}  // namespace plumet
