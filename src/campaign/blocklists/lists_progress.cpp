/*
 * Keeps one operation's progress under a mutex and hands the sink the whole state, not the change.
 * A phase change is what first shows a deferred handle.
 */
#include "campaign/blocklists/lists_progress.h"

namespace plumet {

ListsProgressHandle::ListsProgressHandle(std::string_view op, ListsProgressSink sink, Publish when) : sink_(sink) {
    progress_.op = std::string(op);
    std::lock_guard lock(mutex_);
    if (when == Publish::AtOnce) publish_locked();
}

ListsProgressHandle::~ListsProgressHandle() { end(); }

void ListsProgressHandle::set_phase(Kind kind, std::string_view phase, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    progress_.kind = kind;
    progress_.phase = std::string(phase);
    progress_.total = total;
    progress_.done = 0;
    publish_locked();
}

void ListsProgressHandle::set_done(std::uint64_t done) {
    std::lock_guard lock(mutex_);
    progress_.done = done;
    // A count set before anything was published is only stored, so it cannot show a deferred
    // handle.
    if (shown_) publish_locked();
}

void ListsProgressHandle::end() {
    std::lock_guard lock(mutex_);
    if (sink_ && shown_) sink_(std::nullopt);
    // Without a sink, the destructor's call after an explicit end() publishes nothing more.
    sink_ = nullptr;
}

ListsProgress ListsProgressHandle::current() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void ListsProgressHandle::publish_locked() {
    if (!sink_) return;
    sink_(progress_);
    shown_ = true;
}

}  // namespace plumet
