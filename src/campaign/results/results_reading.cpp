/*
 * Runs the read queries over sendings, statuses, replies and recipients and turns their rows into
 * records. All of them identify a group by COALESCE(group_id, id), so a sending without a group id
 * forms a group of its own. first_value_sql supplies a piece of SQL to the two queries that show a
 * recipient, and each_row drives every statement to its end or to its first error. Group, limit
 * and offset are bound as parameters; the texts joined into the SQL are constants, checked states
 * or a column name made from an id.
 */
#include "campaign/results/results_reading.h"

#include <utility>

#include "campaign/results/results_storage.h"
#include "campaign/store/columns.h"

namespace plumet {
namespace {

// The value of the list's first column for the recipient `r`, or the empty text when the list has no column.
// Only a column id read from the document goes into the SQL text.
std::expected<std::string, std::string> first_value_sql(Store& store) {
    // Returns an SQL expression, not a value, so the query that takes it in must name the
    // recipients table `r`. COALESCE covers both an empty cell and a row whose LEFT JOIN found no
    // recipient.
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(std::move(columns.error()));
    if (columns->empty()) return std::string("''");
    return "COALESCE(r." + cell_column_name(columns->front().id) + ", '')";
}

// The statements' rows read one by one.
template <class Read>
std::expected<void, std::string> each_row(sql::Statement& stmt, Read read) {
    // `read` gets no argument: it takes the current row from the statement its lambda captured, so
    // it must copy what it needs before the next step.
    while (true) {
        auto row = or_store_error(stmt.step());
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
        read();
    }
}

// Counted over the statuses of the group `COALESCE(s.group_id, s.id)` in one state.
std::string state_count_sql(std::string_view state) {
    // A subquery tied to the outer row's `s`, not a join: joining statuses to the outer sendings
    // would repeat each sending once per status and inflate COUNT(*) and the sums. The state goes
    // into the SQL as it is, so only the fixed state constants may be passed.
    return "(SELECT COUNT(*) FROM statuses st JOIN sendings x ON x.id = st.sending_id WHERE COALESCE(x.group_id, x.id) "
           "= COALESCE(s.group_id, s.id) AND st.state = '" +
           std::string(state) + "')";
}

}  // namespace

std::expected<std::vector<SendingGroup>, std::string> summarize_send_groups(Store& store) {
    // Built on the first call and kept, which works because nothing in it depends on the store.
    // The positions 0 to 13 read below follow this select list, so a column added in the middle
    // shifts all those after it. MIN skips nulls: scheduled_for and statuses_at are null only when
    // no counted sending of the group has one, and statuses_at is otherwise the earliest refresh
    // among them.
    static const std::string sql =
        "SELECT COALESCE(s.group_id, s.id) g, MIN(s.campaign_name), MIN(s.requested_at), MIN(s.scheduled_for), "
        "COUNT(*), MIN(s.statuses_at), COALESCE(SUM(s.nb_ok), 0), COALESCE(SUM(s.total_cost), 0), " +
        state_count_sql(kDelivered) + ", " + state_count_sql(kPending) + ", " + state_count_sql(kFailed) + ", " +
        state_count_sql(kUnknown) +
        ", (SELECT COUNT(*) FROM replies rp JOIN sendings x ON x.id = rp.sending_id WHERE COALESCE(x.group_id, x.id) "
        "= COALESCE(s.group_id, s.id)), (SELECT COUNT(DISTINCT rp.token) FROM replies rp JOIN sendings x ON x.id = "
        "rp.sending_id WHERE COALESCE(x.group_id, x.id) = COALESCE(s.group_id, s.id)) FROM sendings s WHERE s.kind = "
        "'real' AND s.status NOT IN ('error', 'empty', 'pending') GROUP BY g ORDER BY g DESC";
    auto stmt = or_store_error(store.conn.prepare(sql));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<SendingGroup> groups;
    auto read = each_row(*stmt, [&] {
        SendingGroup group;
        group.group_id = stmt->int64(0);
        group.campaign_name = stmt->display_text(1);
        group.requested_at = stmt->display_text(2);
        group.scheduled_for = stmt->optional_display_text(3);
        group.batches = stmt->int64(4);
        group.statuses_at = stmt->optional_display_text(5);
        group.counts.sent = stmt->int64(6);
        group.counts.cost = stmt->real(7);
        group.counts.delivered = stmt->int64(8);
        group.counts.pending = stmt->int64(9);
        group.counts.failed = stmt->int64(10);
        group.counts.unknown = stmt->int64(11);
        // Replies count every message and repliers the distinct tokens: three replies from two
        // recipients give 3 and 2.
        group.counts.replies = stmt->int64(12);
        group.counts.repliers = stmt->int64(13);
        groups.push_back(std::move(group));
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return groups;
}

std::expected<ResultDetails, std::string> list_result_details(Store& store, std::int64_t group,
                                                              const std::optional<std::string>& state,
                                                              std::int64_t offset, std::int64_t limit) {
    auto first_value = first_value_sql(store);
    if (!first_value) return std::unexpected(std::move(first_value.error()));
    std::string condition;
    // "none" works through the LEFT JOIN on statuses, which leaves st.state null for a number
    // without a status. Any other text reaches the SQL only after is_delivery_state has matched it
    // with a known state, so no foreign text or quote can enter the statement.
    if (state == "none") condition = " AND st.state IS NULL";
    else if (state && is_delivery_state(*state)) condition = " AND st.state = '" + *state + "'";
    // Used by both the count and the page, so the total obeys the same filter as the rows. The
    // phone comes from sending_recipients and recipients is only left-joined: a number whose
    // recipient is no longer in the list keeps its row, without an id.
    const std::string shared =
        "FROM sending_recipients sr JOIN sendings s ON s.id = sr.sending_id LEFT JOIN statuses st ON st.sending_id = "
        "sr.sending_id AND st.token = sr.token LEFT JOIN recipients r ON r.token = sr.token WHERE sr.result = 'ok' AND "
        "COALESCE(s.group_id, s.id) = ?1" +
        condition;

    ResultDetails details;
    {
        // Counts without limit or offset: with 120 matching numbers and a limit of 50, the total
        // is 120 on every page.
        auto count = or_store_error(store.conn.prepare("SELECT COUNT(*) " + shared));
        if (!count) return std::unexpected(std::move(count.error()));
        count->bind(1, group);
        auto read = each_row(*count, [&] { details.total = count->int64(0); });
        if (!read) return std::unexpected(std::move(read.error()));
    }
    auto page = or_store_error(store.conn.prepare("SELECT r.id, sr.phone, st.state, st.label, st.sent_at, st.updated_at, " +
                                                  *first_value + " " + shared + " ORDER BY s.id, r.id LIMIT ?2 OFFSET ?3"));
    if (!page) return std::unexpected(std::move(page.error()));
    // The limit is ?2 and the offset ?3, the reverse of this function's parameter order; swapping
    // them would still run but return the wrong page.
    page->bind_all(group, limit, offset);
    auto read = each_row(*page, [&] {
        details.rows.push_back(ResultRow{page->optional_int64(0), page->display_text(1), page->optional_display_text(2),
                                         page->optional_display_text(3), page->optional_display_text(4),
                                         page->optional_display_text(5), page->display_text(6)});
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return details;
}

std::expected<std::vector<ReplyRow>, std::string> list_replies(Store& store, std::optional<std::int64_t> group) {
    auto first_value = first_value_sql(store);
    if (!first_value) return std::unexpected(std::move(first_value.error()));
    // ?1 appears twice but is bound once: null makes the first test true for every reply, while a
    // group id leaves the choice to the second. A reply whose token matches no recipient is kept,
    // with no id and an empty first value.
    auto stmt = or_store_error(store.conn.prepare(
        "SELECT r.id, rp.from_number, rp.message, rp.received_at, " + *first_value +
        " FROM replies rp JOIN sendings s ON s.id = rp.sending_id LEFT JOIN recipients r ON r.token = rp.token WHERE ?1 "
        "IS NULL OR COALESCE(s.group_id, s.id) = ?1 ORDER BY rp.received_at DESC"));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind(1, group);
    std::vector<ReplyRow> replies;
    auto read = each_row(*stmt, [&] {
        replies.push_back(ReplyRow{stmt->optional_int64(0), stmt->display_text(1), stmt->display_text(2),
                                   stmt->display_text(3), stmt->display_text(4)});
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return replies;
}

}  // namespace plumet
