// What one campaign operation answers: a JSON value, or an error. An error is either a finished sentence
// for the page or the typed session-retry signal (the web API refused the access token), which only the
// doc_call gateway acts on. The signal is a kind of its own, never a text: no server answer can be taken
// for it.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "model/json/record.h"

namespace plumet {

class OpError {
public:
    enum class Kind : unsigned char { Message, AuthRetry };

    // A finished, translated sentence (implicit, so that handlers can answer their text errors unchanged).
    OpError(std::string message) : message_(std::move(message)) {}  // NOLINT(google-explicit-constructor)
    OpError(const char*) = delete;

    static OpError auth_retry() { return OpError(Kind::AuthRetry); }

    Kind kind() const { return kind_; }
    bool is_auth_retry() const { return kind_ == Kind::AuthRetry; }
    // The sentence for the page; for the retry signal, the expired-session sentence, so that the signal
    // never reaches anyone as a raw marker.
    std::string message() const;

    bool operator==(const OpError&) const = default;

private:
    explicit OpError(Kind kind) : kind_(kind) {}
    Kind kind_ = Kind::Message;
    std::string message_;
};

// The session-retry signal.
inline const OpError AUTH_RETRY = OpError::auth_retry();

using OpResult = std::expected<json::Value, OpError>;

// "Votre session a expiré : reconnectez-vous."
std::string session_expired_message();

// A text-error answer as an operation answer.
inline OpResult as_op_result(std::expected<json::Value, std::string> r) {
    if (!r) return std::unexpected(OpError(std::move(r.error())));
    return std::move(*r);
}

}  // namespace plumet
