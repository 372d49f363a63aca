// The signed-in state of the process: one AuthState, shared by the sign-in commands, the gateway and the
// access-token provider. Two independent locks: the session lock guards the access token, its expiry and
// the sign-in settings, and is held through a whole token renewal (which serialises renewals, sign-out and
// session storing); the sign-in lock guards only the cancel signal of the browser sign-in that waits. No
// code holds both at once. The refresh token and the profile live in the secret store, not here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "model/auth_records.h"

namespace plumet {

// The fields under the session lock.
struct SessionFields {
    std::optional<std::string> access_token;
    std::optional<OAuthConfig> config;  // the settings of the last sign-in or restore
    std::uint64_t expires_at = 0;       // seconds since the Unix epoch
};

// A one-shot signal. The receiving end resolves once: when the sending end fires or when it is dropped
// without firing. Its descriptor becomes readable then, so that a poll() can wait for it beside sockets.
class CancelReceiver;
struct CancelShared;

class CancelSender {
public:
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept;
    ~CancelSender();
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;

    void fire();
    // Whether this is the sending end of that receiver.
    bool pairs_with(const CancelReceiver& receiver) const;

private:
    friend struct CancelSignal;
    explicit CancelSender(std::shared_ptr<CancelShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<CancelShared> shared_;
};

class CancelReceiver {
public:
    bool resolved() const;
    // Readable once resolved; valid while the receiver lives.
    int fd() const;

private:
    friend struct CancelSignal;
    friend class CancelSender;
    explicit CancelReceiver(std::shared_ptr<CancelShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<CancelShared> shared_;
};

struct CancelSignal {
    // Fails only when the system has no descriptor left; the error is the system's text.
    static std::optional<std::pair<CancelSender, CancelReceiver>> make(std::string* error = nullptr);
};

class AuthState {
public:
    AuthState() = default;
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;

    // The session lock and its fields.
    class SessionGuard {
    public:
        explicit SessionGuard(AuthState& s) : lock_(s.session_lock_), fields_(s.session_) {}
        SessionFields* operator->() { return &fields_; }
        SessionFields& operator*() { return fields_; }

    private:
        std::unique_lock<std::mutex> lock_;
        SessionFields& fields_;
    };
    SessionGuard lock_session() { return SessionGuard(*this); }

    // The sign-in lock and its one field.
    class SignInGuard {
    public:
        explicit SignInGuard(AuthState& s) : lock_(s.sign_in_lock_), pending_(s.pending_cancel_) {}
        std::optional<CancelSender>& pending_cancel() { return pending_; }

    private:
        std::unique_lock<std::mutex> lock_;
        std::optional<CancelSender>& pending_;
    };
    SignInGuard lock_sign_in() { return SignInGuard(*this); }

    // A copy of the session fields, taken under the lock.
    SessionFields session_snapshot();
    // Whether a browser sign-in waits (its cancel signal is in place).
    bool sign_in_waiting();

private:
    std::mutex session_lock_;
    SessionFields session_;
    std::mutex sign_in_lock_;
    std::optional<CancelSender> pending_cancel_;
};

// Seconds since the Unix epoch, 0 for a clock before 1970.
std::uint64_t unix_now();

// The access token's lifetime when the token answer names none.
inline constexpr std::uint64_t kDefaultTokenLifetime = 300;
// now + the answer's lifetime (kDefaultTokenLifetime when none), without wrapping past the largest time.
std::uint64_t expiry_after(const std::optional<std::uint64_t>& expires_in);

}  // namespace plumet
