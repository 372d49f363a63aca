/*
 * Turns the settings record into the text of options.json and back, with one correction applied on
 * reading only.
 */
#include "model/settings_json.h"

#include <algorithm>

namespace plumet {

std::expected<AppOptions, std::string> read_options_file_text(std::string_view text) {
    auto options = json::from_text<AppOptions>(text);
    // A failed read holds no record to correct; its error text goes back unchanged.
    if (options)
        options->anonymize.months = std::clamp(options->anonymize.months, kMinAnonymizeMonths, kMaxAnonymizeMonths);
    return options;
}

std::string write_options_file_text(const AppOptions& options) {
    return json::to_indented_text(json::to_ordered(options));
}

}  // namespace plumet
