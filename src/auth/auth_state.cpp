/*
 * Implements the one-shot cancel signal, the locked reads of the sign-in state and the token
 * expiry arithmetic. Both ends of a signal share one object holding a flag and an eventfd, so a
 * waiter can either ask or poll.
 */
#include "auth/auth_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace plumet {

// Owned jointly by sender and receiver; the descriptor closes when the last of them goes, so it
// outlives a dropped sender.
struct CancelShared {
    mutable std::mutex lock;
    bool resolved = false;
    int fd = -1;
    ~CancelShared() {
        if (fd >= 0) ::close(fd);
    }
    void resolve() {
        std::lock_guard guard(lock);
        if (resolved) return;
        // Flag and write share the lock, so a thread woken by the descriptor finds resolved()
        // true.
        resolved = true;
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot block or fail short of overflow.
        [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
    }
};

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        // Overwriting a sender resolves the signal it held, which is how a new sign-in ends the
        // wait of an earlier one.
        if (shared_) shared_->resolve();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

CancelSender::~CancelSender() {
    // A moved-from sender holds no shared state, so destroying it resolves nothing.
    if (shared_) shared_->resolve();
}

void CancelSender::fire() {
    if (shared_) shared_->resolve();
}

bool CancelSender::pairs_with(const CancelReceiver& receiver) const {
    return shared_ != nullptr && shared_ == receiver.shared_;
}

bool CancelReceiver::resolved() const {
    std::lock_guard guard(shared_->lock);
    return shared_->resolved;
}

int CancelReceiver::fd() const { return shared_->fd; }

std::optional<std::pair<CancelSender, CancelReceiver>> CancelSignal::make(std::string* error) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return std::nullopt;
    }
    auto shared = std::make_shared<CancelShared>();
    shared->fd = fd;
    return std::pair<CancelSender, CancelReceiver>{CancelSender(shared), CancelReceiver(shared)};
}

// The temporary guard lives until the copy is complete.
SessionFields AuthState::session_snapshot() { return *lock_session(); }

// Firing alone does not clear the pending sender, so this stays true until it is reset.
bool AuthState::sign_in_waiting() { return lock_sign_in().pending_cancel().has_value(); }

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t expiry_after(const std::optional<std::uint64_t>& expires_in) {
    const std::uint64_t now = unix_now();
    const std::uint64_t lifetime = expires_in.value_or(kDefaultTokenLifetime);
    // Compared by subtraction so that the sum cannot wrap: at time 1000 a missing lifetime gives
    // 1300, and a lifetime of UINT64_MAX gives UINT64_MAX.
    return lifetime > UINT64_MAX - now ? UINT64_MAX : now + lifetime;
}

}  // namespace plumet
