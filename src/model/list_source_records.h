// The link between a campaign's recipient list and the place it was imported from (`ListSource`, kept in
// the document setting "listSource"), where its rows are read again (`Origin`), the report of a
// synchronisation, and the arguments of source_sync (whose reader names the record "struct A" in its error
// texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

// Rows read again from a file.
struct FileOrigin {
    Source source;
    bool operator==(const FileOrigin&) const = default;
};

// Rows fetched again by running the staging operation that fetched them first. `args` are that
// operation's arguments without its credentials, whose names alone stand in `secrets`: the values stay on
// the workstation.
struct ConnectorOrigin {
    std::string command;  // "import_stage_…"
    json::Value args;
    std::string connector;  // `command` without "import_stage_"
    std::vector<std::string> secrets;
    bool operator==(const ConnectorOrigin&) const = default;
};

using Origin = std::variant<FileOrigin, ConnectorOrigin>;

// One source column: its header text and what it becomes.
using MappingEntry = std::pair<std::string, MappingTarget>;

struct ListSource {
    std::string label;
    Origin origin;
    std::vector<MappingEntry> mapping;
    bool remove_missing = false;
    std::string linked_at;  // local time with its offset, "YYYY-MM-DDThh:mm:ss+01:00" ("Z" at offset zero);
                            // links made by earlier versions hold UTC, "YYYY-MM-DDThh:mm:ssZ"
    std::optional<std::string> last_sync;  // same form; none until the first synchronisation
    std::optional<std::string> owner;      // the workstation identifier of the workstation that made the link
    bool operator==(const ListSource&) const = default;
};

// What a synchronisation finds (and, when applied, does).
struct SyncReport {
    std::uint64_t source_rows = 0;
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t missing = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> added_sample;
    std::vector<std::string> missing_sample;
    bool operator==(const SyncReport&) const = default;
};

// `expected`: the numbers of added and of missing rows of the report the user saw.
struct SourceSyncArgs {
    bool apply = false;
    std::optional<bool> remove_missing;  // none: the choice stored with the list's link
    bool trust = false;                  // accept a link recorded on another workstation, or on none
    std::optional<std::pair<std::size_t, std::size_t>> expected;
    bool operator==(const SourceSyncArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<Origin> = json::tagged<Origin>(
    "Origin",
    json::alternative<FileOrigin>("file", "File", json::field("source", &FileOrigin::source)),
    json::alternative<ConnectorOrigin>("connector", "Connector",
                                       json::field("command", &ConnectorOrigin::command),
                                       json::field("args", &ConnectorOrigin::args),
                                       json::field("connector", &ConnectorOrigin::connector),
                                       json::field("secrets", &ConnectorOrigin::secrets)));

template <>
inline constexpr auto json::json_form<ListSource> = json::record<ListSource>(
    "ListSource",
    json::field("label", &ListSource::label),
    json::field("origin", &ListSource::origin),
    json::field("mapping", &ListSource::mapping),
    json::field("removeMissing", &ListSource::remove_missing),
    json::field("linkedAt", &ListSource::linked_at),
    json::field("lastSync", &ListSource::last_sync),
    json::field("owner", &ListSource::owner).defaulted());

template <>
inline constexpr auto json::json_form<SyncReport> = json::record<SyncReport>(
    "SyncReport",
    json::field("sourceRows", &SyncReport::source_rows),
    json::field("added", &SyncReport::added),
    json::field("updated", &SyncReport::updated),
    json::field("unchanged", &SyncReport::unchanged),
    json::field("missing", &SyncReport::missing),
    json::field("skipped", &SyncReport::skipped),
    json::field("addedSample", &SyncReport::added_sample),
    json::field("missingSample", &SyncReport::missing_sample));

template <>
inline constexpr auto json::json_form<SourceSyncArgs> = json::record<SourceSyncArgs>(
    "A",
    json::field("apply", &SourceSyncArgs::apply),
    json::field("removeMissing", &SourceSyncArgs::remove_missing),
    json::field("trust", &SourceSyncArgs::trust).defaulted(),
    json::field("expected", &SourceSyncArgs::expected).defaulted().usize());

// Whether an argument name names a credential: its lower-case form contains "key", "token", "secret",
// "password" or "pass".
bool is_secret_key(std::string_view name);

// The link as a JSON value, keys in byte order: the answer of the link's operations and, as compact text,
// the stored setting. A credential never leaves the workstation: should a connector origin's arguments still
// hold a member that names one (at any depth), it is left out and its name added to `secrets`.
json::Value serialize_list_source(const ListSource& link);
std::string list_source_setting_text(const ListSource& link);

// Reads a link from a JSON value. Inside a file origin the source's tag may also be written as its position
// among the source kinds (0 "paste" to 5 "staged"), the form that links written by earlier versions hold.
std::expected<ListSource, std::string> read_list_source(const json::Value& value);

// The link stored in the setting's text; none when the text is no JSON or does not read as a link (such a
// value never stops an operation).
std::optional<ListSource> list_source_from_setting(std::string_view text);

}  // namespace plumet
