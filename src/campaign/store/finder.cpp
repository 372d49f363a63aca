#include "campaign/store/finder.h"

#include <array>
#include <utility>

#include "campaign/store/columns.h"
#include "campaign/store/fold.h"
#include "campaign/store/rows.h"
#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {

const std::string_view kLastStatusSql =
    "(SELECT st.state FROM statuses st JOIN sendings s5 ON s5.id = st.sending_id WHERE st.token = r.token AND "
    "s5.kind = 'real' ORDER BY s5.id DESC LIMIT 1)";

namespace {

// Characters as the database counts them in substr(): every byte that does not continue a UTF-8 sequence.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The folded, trimmed form in which search texts and rule values are compared.
std::string folded_value(std::string_view text) { return fold_text(trim_white_space(text)); }

// The condition of one rule operator on the folded field `fe` against the placeholder `p` of a value of n
// characters; none for an operator outside the list.
std::optional<std::string> rule_condition(std::string_view op, const std::string& fe, std::size_t n,
                                          const std::string& p) {
    const std::string count = std::to_string(n);
    if (op == "equals") return fe + " = " + p;
    if (op == "not_equals") return fe + " <> " + p;
    if (op == "contains") return "instr(" + fe + ", " + p + ") > 0";
    if (op == "not_contains") return "instr(" + fe + ", " + p + ") = 0";
    if (op == "starts") return "substr(" + fe + ", 1, " + count + ") = " + p;
    if (op == "not_starts") return "substr(" + fe + ", 1, " + count + ") <> " + p;
    if (op == "ends") return "substr(" + fe + ", -" + count + ") = " + p;
    if (op == "not_ends") return "substr(" + fe + ", -" + count + ") <> " + p;
    return std::nullopt;
}

// The condition of one rule operator on the field expression `e`, folded where it is compared, against the
// placeholder `p` of the folded value `v`: one call that folds and compares where the value is UTF-8 (as it
// is once read from JSON), else the comparison written out on plumet_fold(e). None for an operator outside
// the list.
std::optional<std::string> folded_rule_condition(std::string_view op, const std::string& e, const std::string& v,
                                                 const std::string& p) {
    if (!is_valid_utf8(v)) return rule_condition(op, "plumet_fold(" + e + ")", char_count(v), p);
    const auto match = [&](FoldMatch kind) {
        return "plumet_fold_match(" + e + ", " + p + ", " + std::to_string(static_cast<int>(kind)) + ")";
    };
    if (op == "equals") return match(FoldMatch::Equals);
    if (op == "not_equals") return "NOT " + match(FoldMatch::Equals);
    if (op == "contains") return match(FoldMatch::Contains);
    if (op == "not_contains") return "NOT " + match(FoldMatch::Contains);
    if (op == "starts") return match(FoldMatch::Starts);
    if (op == "not_starts") return "NOT " + match(FoldMatch::Starts);
    if (op == "ends") return match(FoldMatch::Ends);
    if (op == "not_ends") return "NOT " + match(FoldMatch::Ends);
    return std::nullopt;
}

// The text condition of one searched expression by the finder's mode; the search within the text in one call
// that folds and looks where the searched text is UTF-8.
std::string text_condition(std::string_view mode, const std::string& expr, std::size_t n, const std::string& p,
                           bool utf8) {
    if (mode == "exact") return "plumet_fold(" + expr + ") = " + p;
    if (mode == "starts") return "substr(plumet_fold(" + expr + "), 1, " + std::to_string(n) + ") = " + p;
    if (utf8)
        return "plumet_fold_match(" + expr + ", " + p + ", " + std::to_string(static_cast<int>(FoldMatch::Contains)) +
               ")";
    return "instr(plumet_fold(" + expr + "), " + p + ") > 0";
}

// "?a, ?b, ..." for the values, each added as a parameter.
template <class T>
std::string placeholders(SqlFilter& filter, const std::vector<T>& values) {
    std::vector<std::string> names;
    names.reserve(values.size());
    for (const T& v : values) names.push_back(filter.add(v));
    return join(names, ", ");
}

// "(" inner ")", built by appending (GCC 12 warns wrongly about a literal added before a temporary string).
std::string in_parentheses(std::string_view inner) {
    std::string out(1, '(');
    out.append(inner);
    out.push_back(')');
    return out;
}

std::expected<std::unordered_set<std::int64_t>, std::string> collect_ids(Store& store, const std::string& sql,
                                                                         const std::vector<SqlParam>& params) {
    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    bind_params(*stmt, params);
    std::unordered_set<std::int64_t> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        ids.insert(stmt->int64(0));
    }
    return ids;
}

}  // namespace

std::string SqlFilter::add(SqlParam value) {
    params.push_back(std::move(value));
    std::string placeholder(1, '?');
    placeholder += std::to_string(params.size());
    return placeholder;
}

std::string SqlFilter::where_clause() const {
    return conditions.empty() ? std::string() : " WHERE " + join(conditions, " AND ");
}

void bind_params(sql::Statement& stmt, const std::vector<SqlParam>& params) {
    for (std::size_t i = 0; i < params.size(); ++i)
        std::visit([&](const auto& v) { stmt.bind(static_cast<int>(i + 1), v); }, params[i]);
}

std::optional<std::string> rule_field_sql(std::string_view field, const std::vector<Column>& columns) {
    if (field == "country") return std::string("r.country");
    if (field == "phone") return std::string("r.phone");
    for (const Column& c : columns) {
        const std::string name = cell_column_name(c.id);
        if (field == name) return "COALESCE(r." + name + ", '')";
    }
    return std::nullopt;
}

std::optional<std::string> build_results_filter_sql(std::string_view segment, std::optional<std::int64_t> sending,
                                                    std::vector<SqlParam>& params) {
    static constexpr std::array<std::string_view, 4> kStates = {"delivered", "pending", "unknown", "failed"};
    bool is_state = false;
    for (std::string_view s : kStates) is_state = is_state || segment == s;
    if (!is_state && segment != "all" && segment != "replied") return std::nullopt;

    std::string scope = "s6.kind = 'real'";
    if (sending) {
        params.push_back(*sending);
        scope += " AND COALESCE(s6.group_id, s6.id) = ?" + std::to_string(params.size());
    }
    if (segment == "all")
        return "EXISTS (SELECT 1 FROM sending_recipients sr6 JOIN sendings s6 ON s6.id = sr6.sending_id WHERE "
               "sr6.token = r.token AND sr6.result = 'ok' AND " +
               scope + ")";
    if (segment == "replied")
        return "EXISTS (SELECT 1 FROM replies rp6 JOIN sendings s6 ON s6.id = rp6.sending_id WHERE rp6.token = "
               "r.token AND " +
               scope + ")";
    return "EXISTS (SELECT 1 FROM statuses st6 JOIN sendings s6 ON s6.id = st6.sending_id WHERE st6.token = r.token "
           "AND st6.state = '" +
           std::string(segment) + "' AND " + scope + ")";
}

std::expected<void, std::string> build_finder_sql(const Finder& finder, const std::vector<Column>& columns,
                                                  SqlFilter& filter) {
    return build_finder_sql(finder, columns, filter, kSentConditionSql);
}

std::expected<void, std::string> build_finder_sql(const Finder& finder, const std::vector<Column>& columns,
                                                  SqlFilter& filter, std::string_view sent_sql) {
    // The searched text, in the chosen field or in the phone and every column.
    if (const std::string t = folded_value(finder.text); !t.empty()) {
        std::vector<std::string> exprs;
        if (!finder.field) {
            exprs.emplace_back("r.phone");
            for (const Column& c : columns) exprs.push_back("COALESCE(r." + cell_column_name(c.id) + ", '')");
        } else if (auto e = rule_field_sql(*finder.field, columns)) {
            exprs.push_back(std::move(*e));
        } else {
            return std::unexpected(build_message("Champ de recherche inconnu."));
        }
        const std::size_t n = char_count(t);
        const std::string p = filter.add(t);
        std::vector<std::string> parts;
        const bool utf8 = is_valid_utf8(t);
        for (const std::string& e : exprs) parts.push_back(text_condition(finder.mode, e, n, p, utf8));
        filter.conditions.push_back(in_parentheses(sql::balanced_join(parts, " OR ")));
    }

    // The highlight colours, and the rows without one.
    if (!finder.highlights.empty() || finder.highlight_none) {
        std::vector<std::string> parts;
        if (!finder.highlights.empty()) parts.push_back("r.highlight IN (" + placeholders(filter, finder.highlights) + ")");
        if (finder.highlight_none) parts.emplace_back("r.highlight IS NULL");
        filter.conditions.push_back(in_parentheses(join(parts, " OR ")));
    }

    // The rules, all or any of them; those on a field that no longer exists, and those without a value, are
    // skipped.
    if (!finder.rules.empty()) {
        std::vector<std::string> parts;
        for (const Rule& rule : finder.rules) {
            auto e = rule_field_sql(rule.field, columns);
            if (!e) continue;
            if (rule.op == "empty") {
                parts.push_back("trim(" + *e + ") = ''");
                continue;
            }
            if (rule.op == "not_empty") {
                parts.push_back("trim(" + *e + ") <> ''");
                continue;
            }
            const std::string v = folded_value(rule.value);
            if (v.empty()) continue;
            const std::string p = filter.add(v);
            auto condition = folded_rule_condition(rule.op, *e, v, p);
            if (!condition)
                return std::unexpected(build_message("Opérateur de recherche inconnu : {op}", {{"op", rule.op}}));
            parts.push_back(std::move(*condition));
        }
        if (!parts.empty())
            filter.conditions.push_back(in_parentheses(sql::balanced_join(parts, finder.any ? " OR " : " AND ")));
    }

    // The states, from the joined state query `s`.
    if (!finder.states.empty()) filter.conditions.push_back("s.state IN (" + placeholders(filter, finder.states) + ")");

    // Sent or not.
    if (finder.sent) filter.conditions.push_back((*finder.sent ? "" : "NOT ") + std::string(sent_sql));

    // Mobile number or not.
    if (finder.mobile) filter.conditions.push_back(*finder.mobile ? "r.mobile = 1" : "r.mobile = 0");

    // The delivery statuses of the latest real sending; words outside the list are dropped.
    if (!finder.statuses.empty()) {
        static constexpr std::array<std::string_view, 4> kStatuses = {"delivered", "pending", "unknown", "failed"};
        std::vector<std::string> words;
        for (const std::string& s : finder.statuses)
            for (std::string_view known : kStatuses)
                if (s == known) words.push_back("'" + s + "'");
        if (!words.empty()) filter.conditions.push_back(std::string(kLastStatusSql) + " IN (" + join(words, ", ") + ")");
    }

    // Replied or not: a false flag keeps the rows that were sent and have no reply.
    if (finder.replied) {
        static constexpr std::string_view kReplied = "EXISTS (SELECT 1 FROM replies rp WHERE rp.token = r.token)";
        if (*finder.replied) filter.conditions.emplace_back(kReplied);
        else filter.conditions.push_back("(NOT " + std::string(kReplied) + " AND " + std::string(sent_sql) + ")");
    }

    // One group of the results of a sending.
    if (finder.results) {
        auto condition = build_results_filter_sql(finder.results->segment, finder.results->sending, filter.params);
        if (!condition) return std::unexpected(build_message("Groupe de résultats inconnu."));
        filter.conditions.push_back(std::move(*condition));
    }

    // The countries.
    if (!finder.countries.empty())
        filter.conditions.push_back("r.country IN (" + placeholders(filter, finder.countries) + ")");
    return {};
}

std::expected<std::unordered_set<std::int64_t>, std::string> match_recipient_ids(Store& store,
                                                                               const std::vector<Rule>& rules,
                                                                               bool any, std::optional<std::int64_t> row) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    return match_recipient_ids(store, *columns, rules, any, row);
}

std::expected<std::unordered_set<std::int64_t>, std::string> match_recipient_ids(Store& store,
                                                                               const std::vector<Column>& columns,
                                                                               const std::vector<Rule>& rules,
                                                                               bool any, std::optional<std::int64_t> row) {
    Finder finder;
    finder.rules = rules;
    finder.any = any;
    SqlFilter filter;
    if (auto built = build_finder_sql(finder, columns, filter); !built) return std::unexpected(built.error());
    if (row) filter.conditions.push_back("r.id = " + filter.add(*row));
    return collect_ids(store, "SELECT r.id FROM recipients r" + filter.where_clause(), filter.params);
}

std::expected<std::unordered_set<std::int64_t>, std::string> select_sent_recipient_ids(Store& store) {
    static const std::string sql = "SELECT r.id FROM recipients r WHERE " + std::string(kSentConditionSql);
    return collect_ids(store, sql, {});
}

std::expected<std::int64_t, std::string> count_recipients_where(Store& store) {
    static const std::string sql = "SELECT COUNT(*) FROM recipients r WHERE " + std::string(kSentConditionSql);
    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    return *row ? stmt->int64(0) : 0;
}

}  // namespace plumet
