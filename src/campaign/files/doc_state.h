// The shared slot of the open campaign: one lock around an optional OpenDocument, reached through
// reference-counted handles. Every operation takes the lock for its own work and never across a long
// exchange with a remote service. A holder that leaves by an exception while it holds the lock makes the
// slot unusable for good (the document may be half changed): later holders see it and report it.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "campaign/files/open_document.h"

namespace plumet {

struct DocSlot {
    std::mutex mutex;
    std::optional<OpenDocument> document;
    bool poisoned = false;
};

// The lock held on the slot. Movable, released when it goes away or by unlock().
class DocGuard {
public:
    explicit DocGuard(std::shared_ptr<DocSlot> slot);
    DocGuard(DocGuard&&) noexcept = default;
    DocGuard& operator=(DocGuard&&) = delete;
    DocGuard(const DocGuard&) = delete;
    DocGuard& operator=(const DocGuard&) = delete;
    ~DocGuard();

    // False when an earlier holder failed while holding the lock.
    bool usable() const { return !slot_->poisoned; }
    // The slot's content; only meaningful while usable.
    std::optional<OpenDocument>& document() { return slot_->document; }
    bool has_document() const { return usable() && slot_->document.has_value(); }
    void unlock();

private:
    std::shared_ptr<DocSlot> slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_ = 0;
};

class DocState {
public:
    DocState() : slot_(std::make_shared<DocSlot>()) {}
    // Blocks until the lock is free.
    DocGuard lock() const { return DocGuard(slot_); }
    bool same_slot(const DocState& other) const { return slot_ == other.slot_; }

private:
    std::shared_ptr<DocSlot> slot_;
};

// "Le document est inaccessible, relancez l'application."
std::string document_lock_unusable_message();
// "Aucune campagne ouverte."
std::string no_open_document_message();

// The lock with an open campaign behind it, or the standard sentence of the handlers (the lock is then
// already released).
std::expected<DocGuard, std::string> lock_open_document(const DocState& doc);

}  // namespace plumet
