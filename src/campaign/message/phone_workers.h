// How normalize_phones shares a long list between worker processes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "campaign/message/phone_numbers.h"

namespace plumet {

// The number of worker processes that normalize_phones starts for a list of `texts` on `cores` cores; 0 when
// the list is normalised on the calling thread.
std::size_t phone_worker_count(std::size_t texts, std::size_t cores);

// normalize_phones with the list cut into `workers` consecutive parts of the same length (the last one
// shorter), one worker process each; 0 normalises it on the calling thread. A part that its worker could not
// do is done on the calling thread.
std::vector<PhoneInfo> normalize_phones_by_workers(std::span<const std::string> texts, std::size_t workers);

}  // namespace plumet
