// The plan of a sending: its batch settings, kept in the document setting "batches", turned together with the
// number of recipients and the optional send date into the list of batches with their counts and send times,
// or into the one sentence that says why the settings or the date cannot be honoured.
//
// plan_schedule is a pure computation against the `now` given by the caller (the current instant with the
// workstation's UTC offset) and may run on any thread. Every comparison is made between instants; offsets
// only decide how the times are written: every batch time carries the offset of the send date as it was
// written ("Z" for a zero offset), or the offset of `now` without a send date. read_batches_setting runs on
// the operation's worker under the document lock and fails only when the database read fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/message/send_dates.h"
#include "campaign/store/store.h"
#include "model/message_records.h"
#include "model/sending_answers.h"

namespace plumet {

// The limits a plan keeps.
inline constexpr std::int64_t kMinLeadMinutes = 5;            // a planned sending leaves at least this late
inline constexpr std::int64_t kHorizonSeconds = 90LL * 86400;  // and no batch later than this after now
inline constexpr std::int64_t kMaxBatches = 100;
inline constexpr std::int64_t kMinIntervalMinutes = 15;
inline constexpr std::int64_t kMaxIntervalMinutes = 129'600;  // 90 days

// The batches of a sending, first batch first; never empty, and their counts add up to the recipients.
using SchedulePlan = std::vector<BatchSlot>;

// The setting "batches": the defaults (disabled, 1000, 60) when absent or unreadable.
std::expected<Batches, std::string> read_batches_setting(Store& store);

// The plan of `recipients` recipients under `batches`, from `send_date` (an RFC 3339 date-time with its
// offset) or at once without one.
std::expected<SchedulePlan, std::string> plan_schedule(const Batches& batches, std::uint64_t recipients,
                                                       std::optional<std::string_view> send_date,
                                                       const SendMoment& now);

// The instant as a batch time: "2025-03-14T09:30:00+01:00", with "Z" for a zero offset.
std::string batch_time_text(std::int64_t utc_seconds, std::int32_t offset_minutes);

}  // namespace plumet
