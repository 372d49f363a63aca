// The two process-wide progress slots that the page polls during long work: the running sending's and the
// running block-list operation's. Each has a lock of its own, is never held with the document lock, and is
// read as a copy.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "model/export_records.h"
#include "model/json/record.h"

namespace plumet {

struct SendProgress {
    bool test = false;
    bool scheduled = false;
    std::string phase;  // "prepare", "send", "finish"
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t ok = 0;
    std::int64_t batch = 0;
    std::int64_t batches = 0;
    bool operator==(const SendProgress&) const = default;
};

template <>
inline constexpr auto json::json_form<SendProgress> = json::record<SendProgress>(
    "SendProgress",
    json::field("test", &SendProgress::test),
    json::field("scheduled", &SendProgress::scheduled),
    json::field("phase", &SendProgress::phase),
    json::field("done", &SendProgress::done),
    json::field("total", &SendProgress::total),
    json::field("ok", &SendProgress::ok),
    json::field("batch", &SendProgress::batch),
    json::field("batches", &SendProgress::batches));

// The sending's slot: filled while a sending runs, empty otherwise.
void publish_send_progress(const SendProgress& progress);
void clear_send_progress();
std::optional<SendProgress> read_send_progress();

// The block-list operation's slot.
void publish_lists_progress(const ListsProgress& progress);
void clear_lists_progress();
std::optional<ListsProgress> read_lists_progress();
// The sink of a published block-list progress handle: each state into the slot, none empties it.
void lists_progress_sink(const std::optional<ListsProgress>& progress);

// The answer of send_progress: the record, or null when no sending runs.
std::expected<json::Value, std::string> send_progress_to_json(const std::optional<SendProgress>& progress);

}  // namespace plumet
