/*
 * Numbers tokens from 1 and counts down the requests left to each, under one mutex.
 */
#include "issued_tokens.h"

namespace plumet::fakes {

void IssuedTokens::expire_after(std::optional<std::size_t> requests) {
    std::lock_guard lock(lock_);
    lifetime_ = requests;
}

std::string IssuedTokens::issue() {
    std::lock_guard lock(lock_);
    // The lifetime is copied at issue, so a later expire_after() leaves earlier tokens unchanged.
    issued_.push_back({prefix_ + "-" + std::to_string(issued_.size() + 1), lifetime_});
    return issued_.back().token;
}

bool IssuedTokens::accept(const std::string& token) {
    std::lock_guard lock(lock_);
    for (Issued& issued : issued_) {
        if (issued.token != token) continue;
        if (!issued.left) return true;
        // Tested before the decrement, which would wrap at zero: a lifetime of 2 accepts two
        // requests and refuses the third.
        if (*issued.left == 0) return false;
        --*issued.left;
        return true;
    }
    return false;
}

std::vector<std::string> IssuedTokens::issued() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> out;
    for (const Issued& issued : issued_) out.push_back(issued.token);
    return out;
}

}  // namespace plumet::fakes
