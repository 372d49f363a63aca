// Recipient rows as the grid reads them, and the rules of every recipient's state as SQL texts. The rows read
// here compute their states with these texts; the counts and the views read the states that the connection
// keeps by the same rules (state_table.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/store/store.h"
#include "model/grid_answers.h"

namespace plumet {

// The state of one row `r`.
extern const std::string_view kStateExprSql;
// The id and state of every row (alias `rr`), numbering duplicates in one pass.
extern const std::string_view kStateQuerySql;
// The last sent date of one row `r` (the latest instant, whatever the offsets the times were written with), as
// it was written, or NULL.
extern const std::string_view kSentAtExprSql;
// True when row `r` counts as sent.
extern const std::string_view kSentConditionSql;

// The rows of the given ids in the order of the ids; missing ids are left out, repeated ids given once.
std::expected<std::vector<RecipientRow>, std::string> read_recipient_rows(Store& store,
                                                                          const std::vector<std::int64_t>& ids);
// One recipient as a list export writes it.
struct ListedRecipient {
    std::int64_t id = 0;
    std::string phone;
    std::string country;
    RecipientState state = RecipientState::ok;
    std::optional<std::int64_t> highlight;
    bool sent = false;                // counts as sent (kSentConditionSql)
    std::vector<std::string> values;  // one per column asked for, in their order
};
// The rows of the given ids in the order of the ids, with the cells of `columns`; missing ids are left out.
// The state and the sent mark come from the kept states (state_table.h, made first when they are not yet),
// which hold what the rules above give, so that no row's state is worked out again.
std::expected<std::vector<ListedRecipient>, std::string> read_listed_recipients(Store& store,
                                                                                const std::vector<Column>& columns,
                                                                                std::span<const std::int64_t> ids);
// From the kept counts: no pass over the rows.
std::expected<RecipientCounts, std::string> count_recipients_by_state(Store& store);
// The translated label of a state code; empty for an unknown code.
std::string state_label(std::string_view code);
std::string state_label(RecipientState state);
// One token per id, in order; fails when an id has no row.
std::expected<std::vector<std::string>, std::string> recipient_tokens(Store& store,
                                                                      const std::vector<std::int64_t>& ids);

}  // namespace plumet
