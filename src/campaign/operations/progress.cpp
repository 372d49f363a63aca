/*
 * Keeps the latest progress of two kinds of long work, each in its own mutex-protected slot, so
 * that one thread can publish while another reads. Publishing replaces the whole value and
 * clearing stores none; no history is kept.
 */
#include "campaign/operations/progress.h"

#include <mutex>

#include "model/operation_results.h"

namespace plumet {
namespace {

template <class T>
struct Slot {
    std::mutex mutex;
    std::optional<T> value;

    void put(std::optional<T> v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
    // Returns by value because a reference would be read after the lock is released.
    std::optional<T> copy() {
        std::lock_guard lock(mutex);
        return value;
    }
};

Slot<SendProgress>& send_slot() {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static Slot<SendProgress> slot;
    return slot;
}

Slot<ListsProgress>& lists_slot() {
    static Slot<ListsProgress> slot;
    return slot;
}

}  // namespace

void publish_send_progress(const SendProgress& progress) { send_slot().put(progress); }
void clear_send_progress() { send_slot().put(std::nullopt); }
std::optional<SendProgress> read_send_progress() { return send_slot().copy(); }

void publish_lists_progress(const ListsProgress& progress) { lists_slot().put(progress); }
void clear_lists_progress() { lists_slot().put(std::nullopt); }
std::optional<ListsProgress> read_lists_progress() { return lists_slot().copy(); }
void lists_progress_sink(const std::optional<ListsProgress>& progress) { lists_slot().put(progress); }

std::expected<json::Value, std::string> send_progress_to_json(const std::optional<SendProgress>& progress) {
    if (!progress) return json::Value(nullptr);
    return to_json(*progress);
}

}  // namespace plumet
