// The argument records of the document, recent-document, working-copy and application-language operations:
// doc_new, doc_open, doc_save, doc_save_as, legacy_import, recents_summary, recents_forget, work_recover,
// work_discard and i18n_set. Reading checks only the JSON kinds. Some carry a one-letter name in the
// reader's error texts ("struct A"), shared with the records of other areas.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// Read by doc_open, doc_save_as, recents_forget and legacy_import (there the old-format file to convert).
struct PathArg {
    std::string path;
    bool operator==(const PathArg&) const = default;
};

// No path: the document's own file.
struct OptPath {
    std::optional<std::string> path;
    bool operator==(const OptPath&) const = default;
};

// The identifier of a recovery copy.
struct IdStr {
    std::string id;
    bool operator==(const IdStr&) const = default;
};

struct NewDoc {
    std::optional<std::string> sender;
    bool operator==(const NewDoc&) const = default;
};

struct LocaleArgs {
    std::string locale;
    bool operator==(const LocaleArgs&) const = default;
};

struct RecentsSummaryArgs {
    std::vector<std::string> paths;
    bool operator==(const RecentsSummaryArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<PathArg> = json::record<PathArg>("PathArg", json::field("path", &PathArg::path));

template <>
inline constexpr auto json::json_form<OptPath> = json::record<OptPath>("OptPath", json::field("path", &OptPath::path));

template <>
inline constexpr auto json::json_form<IdStr> = json::record<IdStr>("IdStr", json::field("id", &IdStr::id));

template <>
inline constexpr auto json::json_form<NewDoc> =
    json::record_with_defaults<NewDoc>("NewDoc", json::field("sender", &NewDoc::sender));

template <>
inline constexpr auto json::json_form<LocaleArgs> =
    json::record<LocaleArgs>("A", json::field("locale", &LocaleArgs::locale));

template <>
inline constexpr auto json::json_form<RecentsSummaryArgs> =
    json::record<RecentsSummaryArgs>("A", json::field("paths", &RecentsSummaryArgs::paths));

}  // namespace plumet
