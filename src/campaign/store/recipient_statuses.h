// The delivery state of chosen recipients in the real sendings: for each row, the state of the newest real
// sending that stored a status for its token.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "campaign/store/store.h"

namespace plumet {

// The state ("delivered", "pending", "failed", "unknown") of each given row that has one; rows never sent, or
// sent in test sendings only, are left out. An id that names no row fails the whole call with the store's
// message ("Erreur du fichier de campagne : query returned no rows").
std::expected<std::map<std::int64_t, std::string>, std::string> read_recipient_statuses(
    Store& store, const std::vector<std::int64_t>& ids);

}  // namespace plumet
