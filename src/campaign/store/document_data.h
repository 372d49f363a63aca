// The campaign's message, its settings (JSON values by key), its meta facts and a few counts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/store/store.h"
#include "model/json/record.h"
#include "model/message_records.h"

namespace plumet {

std::expected<Message, std::string> load_message(Store& store);
// Normalises line endings and the sender, checks the choices; writes nothing when nothing changed.
std::expected<void, std::string> save_message(Store& store, const Message& message);

// The setting's JSON value; none when absent, when the stored text is not JSON, or when it nests deeper
// than the JSON engine reads (json::kMaxDepth).
std::expected<std::optional<json::Value>, std::string> get_setting(Store& store, std::string_view key);
// Writes the value unless an equal one is stored (numbers of different kinds are not equal).
std::expected<void, std::string> set_setting(Store& store, std::string_view key, const json::Value& value);
// The send filters, or the default filters when none can be read.
std::expected<Filters, std::string> load_filters(Store& store);
std::expected<void, std::string> set_meta(Store& store, std::string_view key, std::string_view value);

// Recipients with an accepted result in a real or legacy sending.
std::expected<std::int64_t, std::string> count_sent_recipients(Store& store);
// The latest request time of the real and legacy sendings.
std::expected<std::optional<std::string>, std::string> last_send_date(Store& store);
// (country code, recipients), largest count first, then by code.
std::expected<std::vector<std::pair<std::string, std::int64_t>>, std::string> count_recipients_by_country(Store& store);

// Equality of two JSON values as settings compare them: same type, numbers of the same kind.
bool same_json(const json::Value& a, const json::Value& b);

}  // namespace plumet
