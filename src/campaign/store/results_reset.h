// Clearing a campaign's results: what a copy saved under a new name starts from.
#pragma once

#include <expected>
#include <string>

#include "campaign/store/store.h"

namespace plumet {

// Deletes the sendings with their outcomes, statuses and replies and the campaign name, clears the recipients'
// block-seen and sent marks and gives the campaign a new identifier, in one transaction; then empties the undo
// history. Whether the campaign had sendings.
std::expected<bool, std::string> reset_results(Store& store);

}  // namespace plumet
