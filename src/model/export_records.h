// Exports of the recipient list and of the account's history, the account's block lists (arguments,
// progress and status) and the arguments of the merge-function operations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"
#include "model/message_records.h"
#include "model/view_records.h"

namespace plumet {

enum class Format { Csv, Xlsx };
enum class Encoding { Utf8Bom, Utf8, Windows1252 };
// Which block list of the account: the STOP list or the NPAI (invalid numbers) list.
enum class Kind { Blacklist, Bouncelist };

// What to export and how; the flags add the columns "Pays", "État", "Surlignage" and "Envoyé".
struct ExportSpec {
    std::string path;
    Format format = Format::Csv;
    std::string separator = ";";
    Encoding encoding = Encoding::Utf8Bom;
    bool country = false;
    bool state = false;
    bool highlight = false;
    bool sent = false;
    std::map<std::int64_t, std::string> highlight_names;  // highlight code -> name written for it
    bool operator==(const ExportSpec&) const = default;
};

struct ListsSyncArgs {
    std::string account;
    bool force = false;  // reload in full instead of fetching what is new
    bool operator==(const ListsSyncArgs&) const = default;
};

struct BlocklistSearchArgs {
    std::string account;
    Kind kind = Kind::Blacklist;
    std::string search;
    bool operator==(const BlocklistSearchArgs&) const = default;
};

// `offset` and `limit` are taken as given; page_offset and page_limit (model/page_bounds.h) bound them
// before they reach SQL.
struct BlocklistPageArgs {
    std::string account;
    Kind kind = Kind::Blacklist;
    std::string search;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool operator==(const BlocklistPageArgs&) const = default;
};

// The arguments of both the addition and the removal of block-list numbers.
struct BlocklistEditArgs {
    std::string account;
    Kind kind = Kind::Blacklist;
    std::optional<std::string> text;
    std::optional<std::string> file;
    std::vector<std::string> entries;
    std::optional<std::int64_t> confirm;  // the count typed to confirm a mass removal
    bool operator==(const BlocklistEditArgs&) const = default;
};

struct BlocklistExportArgs {
    std::string account;
    Kind kind = Kind::Blacklist;
    std::string path;
    bool operator==(const BlocklistExportArgs&) const = default;
};

struct FunctionsSetArgs {
    std::vector<MergeFunction> functions;
    bool operator==(const FunctionsSetArgs&) const = default;
};

struct FunctionsCountArgs {
    std::vector<Rule> rules;
    bool any = false;
    bool operator==(const FunctionsCountArgs&) const = default;
};

// The progress of a running block-list operation; only written.
struct ListsProgress {
    std::string op;     // "sync", "add", "remove" or "export"
    std::optional<Kind> kind;  // none (null) until the first list is started
    std::string phase;  // "download", "store", "backup", "write" or "export"
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0 while the count is still open
    bool operator==(const ListsProgress&) const = default;
};

// One list of the local copy as the page shows it: its entries, when it was last synchronised (RFC 3339 UTC,
// null when never) and the last failure (null after a success).
struct BlocklistStatus {
    Kind kind = Kind::Blacklist;
    std::uint64_t count = 0;
    std::optional<std::string> synced_at;
    std::optional<std::string> error;
    bool operator==(const BlocklistStatus&) const = default;
};

template <>
inline constexpr auto json::json_form<Format> = json::choice<Format>({{Format::Csv, "csv"}, {Format::Xlsx, "xlsx"}});

template <>
inline constexpr auto json::json_form<Encoding> = json::choice<Encoding>(
    {{Encoding::Utf8Bom, "utf8Bom"}, {Encoding::Utf8, "utf8"}, {Encoding::Windows1252, "windows1252"}});

template <>
inline constexpr auto json::json_form<Kind> =
    json::choice<Kind>({{Kind::Blacklist, "blacklist"}, {Kind::Bouncelist, "bouncelist"}});

template <>
inline constexpr auto json::json_form<ExportSpec> = json::record<ExportSpec>(
    "ExportSpec",
    json::field("path", &ExportSpec::path),
    json::field("format", &ExportSpec::format).defaulted(),
    json::field("separator", &ExportSpec::separator).defaulted(),
    json::field("encoding", &ExportSpec::encoding).defaulted(),
    json::field("country", &ExportSpec::country).defaulted(),
    json::field("state", &ExportSpec::state).defaulted(),
    json::field("highlight", &ExportSpec::highlight).defaulted(),
    json::field("sent", &ExportSpec::sent).defaulted(),
    json::field("highlightNames", &ExportSpec::highlight_names).defaulted());

template <>
inline constexpr auto json::json_form<ListsSyncArgs> = json::record<ListsSyncArgs>(
    "S",
    json::field("account", &ListsSyncArgs::account),
    json::field("force", &ListsSyncArgs::force).defaulted());

template <>
inline constexpr auto json::json_form<BlocklistSearchArgs> = json::record<BlocklistSearchArgs>(
    "N",
    json::field("account", &BlocklistSearchArgs::account),
    json::field("kind", &BlocklistSearchArgs::kind),
    json::field("search", &BlocklistSearchArgs::search).defaulted());

template <>
inline constexpr auto json::json_form<BlocklistPageArgs> = json::record<BlocklistPageArgs>(
    "P",
    json::field("account", &BlocklistPageArgs::account),
    json::field("kind", &BlocklistPageArgs::kind),
    json::field("search", &BlocklistPageArgs::search).defaulted(),
    json::field("offset", &BlocklistPageArgs::offset),
    json::field("limit", &BlocklistPageArgs::limit));

template <>
inline constexpr auto json::json_form<BlocklistEditArgs> = json::record<BlocklistEditArgs>(
    "W",
    json::field("account", &BlocklistEditArgs::account),
    json::field("kind", &BlocklistEditArgs::kind),
    json::field("text", &BlocklistEditArgs::text).defaulted(),
    json::field("file", &BlocklistEditArgs::file).defaulted(),
    json::field("entries", &BlocklistEditArgs::entries).defaulted(),
    json::field("confirm", &BlocklistEditArgs::confirm).defaulted());

template <>
inline constexpr auto json::json_form<BlocklistExportArgs> = json::record<BlocklistExportArgs>(
    "E",
    json::field("account", &BlocklistExportArgs::account),
    json::field("kind", &BlocklistExportArgs::kind),
    json::field("path", &BlocklistExportArgs::path));

template <>
inline constexpr auto json::json_form<FunctionsSetArgs> = json::record<FunctionsSetArgs>(
    "A",
    json::field("functions", &FunctionsSetArgs::functions));

template <>
inline constexpr auto json::json_form<FunctionsCountArgs> = json::record<FunctionsCountArgs>(
    "A",
    json::field("rules", &FunctionsCountArgs::rules),
    json::field("any", &FunctionsCountArgs::any).defaulted());

template <>
inline constexpr auto json::json_form<ListsProgress> = json::record<ListsProgress>(
    "ListsProgress",
    json::field("op", &ListsProgress::op),
    json::field("kind", &ListsProgress::kind),
    json::field("phase", &ListsProgress::phase),
    json::field("done", &ListsProgress::done),
    json::field("total", &ListsProgress::total));

template <>
inline constexpr auto json::json_form<BlocklistStatus> = json::record<BlocklistStatus>(
    "BlocklistStatus",
    json::field("kind", &BlocklistStatus::kind),
    json::field("count", &BlocklistStatus::count),
    json::field("syncedAt", &BlocklistStatus::synced_at),
    json::field("error", &BlocklistStatus::error));

}  // namespace plumet
