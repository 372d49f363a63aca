/*
 * Builds the expired-session sentence at each call, because the retry signal carries an empty
 * stored message.
 */
#include "model/op_result.h"

#include "i18n/i18n.h"

namespace plumet {

std::string session_expired_message() { return build_message("Votre session a expiré : reconnectez-vous."); }

std::string OpError::message() const {
    if (kind_ == Kind::AuthRetry) return session_expired_message();
    return message_;
}

}  // namespace plumet
