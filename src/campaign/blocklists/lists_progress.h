// The progress of one block-list operation (synchronisation, edit, backup, export), kept by the operation
// behind a lock of its own. A published handle copies each change whole into the process-wide slot that the
// page polls, through the sink given at its start (the slot lives with the operations, which answer the
// poll); an unpublished one (the synchronisation before a sending, the writer of a backup) only keeps it.
// The handle's lock is held while the sink runs, so publications never cross; the sink must not call back
// into the handle.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/export_records.h"

namespace plumet {

// Receives every state of a published handle, then none when the operation ends.
using ListsProgressSink = void (*)(const std::optional<ListsProgress>& progress);

class ListsProgressHandle {
public:
    // When a handle with a sink shows first: at once, or at its first phase (a synchronisation that finds
    // another one running then leaves the slot to it).
    enum class Publish : unsigned char { AtOnce, AtFirstPhase };

    // A new handle with `op`, no kind, an empty phase and counts at 0.
    explicit ListsProgressHandle(std::string_view op, ListsProgressSink sink = nullptr,
                                 Publish when = Publish::AtOnce);
    ListsProgressHandle(const ListsProgressHandle&) = delete;
    ListsProgressHandle& operator=(const ListsProgressHandle&) = delete;
    // Ends the publication if end() was not called.
    ~ListsProgressHandle();

    // Sets the kind, the phase and the total and puts `done` back to 0.
    void set_phase(Kind kind, std::string_view phase, std::uint64_t total);
    void set_done(std::uint64_t done);
    // Marks the process-wide slot empty (nothing runs) when this handle has published; later changes are
    // kept here only.
    void end();

    ListsProgress current() const;

private:
    void publish_locked();

    mutable std::mutex mutex_;
    ListsProgress progress_;
    ListsProgressSink sink_;
    bool shown_ = false;  // something was published
};

}  // namespace plumet
