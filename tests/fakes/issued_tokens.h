// The access tokens that a fake outside service hands out: each exchange issues a new one ("<prefix>-N"), and
// tokens may be made to expire after a number of accepted requests, as a token that runs out in the middle of
// a long read. Safe to use from the server's threads and the test's.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumet::fakes {

class IssuedTokens {
public:
    explicit IssuedTokens(std::string prefix) : prefix_(std::move(prefix)) {}

    // Tokens issued from now on are refused after `requests` accepted requests (none: they never expire).
    void expire_after(std::optional<std::size_t> requests);
    std::string issue();
    // Whether the token was issued and has not expired; counts the request against its lifetime.
    bool accept(const std::string& token);
    std::vector<std::string> issued() const;

private:
    struct Issued {
        std::string token;
        std::optional<std::size_t> left;
    };
    std::string prefix_;
    mutable std::mutex lock_;
    std::optional<std::size_t> lifetime_;
    std::vector<Issued> issued_;
};

}  // namespace plumet::fakes
