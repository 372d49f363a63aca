// The document snapshot that most operations answer: what the page shows of the open campaign (title and
// paths, the modified mark, columns, counts, view, message, highlight labels, the one-time warning, undo and
// redo labels, the list-source link, merge-function names and send-date fields), and its revision.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "campaign/files/open_document.h"
#include "model/grid_answers.h"
#include "model/json/record.h"
#include "model/message_records.h"
#include "model/view_records.h"

namespace plumet {

// The list-source link as the snapshot shows it.
struct ListLink {
    std::string label;
    std::optional<std::string> last_sync;
    std::string linked_at;
    bool operator==(const ListLink&) const = default;
};

struct DocInfo {
    std::string file_name;
    std::optional<std::string> path;
    std::optional<std::string> suggested_path;
    bool dirty = false;
    std::vector<Column> columns;
    RecipientCounts counts;
    std::uint64_t view_len = 0;
    ViewSpec view;
    Message message;
    std::map<std::int64_t, std::string> highlight_labels;
    std::optional<std::string> warning;
    std::optional<std::string> undo;
    std::optional<std::string> redo;
    bool has_sendings = false;
    std::optional<ListLink> list_source;
    std::vector<std::string> functions;
    std::vector<std::string> date_fields;
    // The snapshot's place among those that this process built: each one built takes a larger number than
    // every one built before it (they are built under the document lock), so that of two answers that come
    // back in the other order, the page keeps the later state.
    std::uint64_t revision = 0;
    bool operator==(const DocInfo&) const = default;
};

// The answer of the operations that create rows.
struct ViewIndex {
    DocInfo info;
    std::vector<std::int64_t> ids;
    std::optional<std::uint64_t> index;
};

template <>
inline constexpr auto json::json_form<ListLink> = json::record<ListLink>(
    "ListLink",
    json::field("label", &ListLink::label),
    json::field("lastSync", &ListLink::last_sync),
    json::field("linkedAt", &ListLink::linked_at));

template <>
inline constexpr auto json::json_form<DocInfo> = json::record<DocInfo>(
    "DocInfo",
    json::field("fileName", &DocInfo::file_name),
    json::field("path", &DocInfo::path),
    json::field("suggestedPath", &DocInfo::suggested_path),
    json::field("dirty", &DocInfo::dirty),
    json::field("columns", &DocInfo::columns),
    json::field("counts", &DocInfo::counts),
    json::field("viewLen", &DocInfo::view_len),
    json::field("view", &DocInfo::view),
    json::field("message", &DocInfo::message),
    json::field("highlightLabels", &DocInfo::highlight_labels),
    json::field("warning", &DocInfo::warning),
    json::field("undo", &DocInfo::undo),
    json::field("redo", &DocInfo::redo),
    json::field("hasSendings", &DocInfo::has_sendings),
    json::field("listSource", &DocInfo::list_source),
    json::field("functions", &DocInfo::functions),
    json::field("dateFields", &DocInfo::date_fields),
    json::field("revision", &DocInfo::revision));

template <>
inline constexpr auto json::json_form<ViewIndex> = json::record<ViewIndex>(
    "ViewIndex",
    json::field("info", &ViewIndex::info),
    json::field("ids", &ViewIndex::ids),
    json::field("index", &ViewIndex::index));

// Copies of the labels of the newest undo step and the newest redo step, untranslated.
std::pair<std::optional<std::string>, std::optional<std::string>> last_entries(const Store& store);

// A revision larger than every one taken before in this process: a snapshot's, or the send state's (built
// under the document lock, so that the page keeps the later of two answers that come back in the other order).
std::uint64_t next_revision();

// Builds the snapshot under the caller's document lock. Closes the pending undo step first and hands the
// one-time warning out (the next snapshot has none). A database failure gives the store's error text.
std::expected<DocInfo, std::string> build_doc_info(OpenDocument& document);

std::expected<json::Value, std::string> doc_info_to_json(const DocInfo& info);

// The ViewIndex answer for the ids that an operation created, as JSON.
std::expected<json::Value, std::string> view_index_result(OpenDocument& document, std::vector<std::int64_t> ids);

}  // namespace plumet
