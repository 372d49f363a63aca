/*
 * Guards access to the open campaign and marks its slot unusable when an exception interrupts a
 * lock holder.
 */
#include "campaign/files/doc_state.h"

#include "i18n/i18n.h"

namespace plumet {

DocGuard::DocGuard(std::shared_ptr<DocSlot> slot)
    : slot_(std::move(slot)), lock_(slot_->mutex), exceptions_at_lock_(std::uncaught_exceptions()) {}

DocGuard::~DocGuard() {
    // Comparing counts, not testing for zero, lets a guard created during unwinding end normally.
    // The mutex is still held here, because members are destroyed after this body; a moved-from
    // guard owns no lock and skips the slot.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) slot_->poisoned = true;
}

void DocGuard::unlock() {
    if (lock_.owns_lock()) lock_.unlock();
}

std::string document_lock_unusable_message() {
    return build_message("Le document est inaccessible, relancez l'application.");
}

std::string no_open_document_message() { return build_message("Aucune campagne ouverte."); }

std::expected<DocGuard, std::string> lock_open_document(const DocState& doc) {
    DocGuard guard = doc.lock();
    if (!guard.usable()) return std::unexpected(document_lock_unusable_message());
    if (!guard.document()) return std::unexpected(no_open_document_message());
    return guard;
}

}  // namespace plumet
