// The old merge fields, written between square brackets ([Nom], %5BCode%20postal%5D, [%URLENCODE_Ville],
// [$Nom$], [FUNCTION_Civilite], ...), rewritten as the current placeholders between double braces
// ({{Nom}}, {{url:Ville}}, {{base64:Nom}}, ...). A field that cannot be mapped stays as written; the old
// forms still in the text are listed. Nothing fails.
//
// Pure functions; the patterns are compiled once and shared by every thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/legacy/legacy_conditions.h"

namespace plumet {

struct LegacyMergeText {
    std::string text;
    std::vector<std::string> unconverted;  // the old fields left in the text, in byte order, each once
    bool operator==(const LegacyMergeText&) const = default;
};

// The current name of an old function: the campaign's own function first (ASCII case ignored), then the send
// dates DATE, TIME, DAY, MONTH and YEAR; none otherwise.
std::optional<std::string> lookup_legacy_function(const LegacyNameMap& functions, std::string_view name);

LegacyMergeText convert_legacy_merge_fields(std::string_view text, const LegacyNameMap& fields,
                                            const LegacyNameMap& functions);

}  // namespace plumet
