#include "common/redaction.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace plumet {
namespace {

std::mutex secrets_lock;

// In the order they were met; the oldest goes first when the list is full.
std::deque<std::string>& secrets() {
    static std::deque<std::string> remembered;
    return remembered;
}

}  // namespace

void remember_secret(std::string_view secret) {
    if (secret.size() < kMinSecretLength) return;
    std::lock_guard guard(secrets_lock);
    auto& list = secrets();
    if (std::find(list.begin(), list.end(), secret) != list.end()) return;
    if (list.size() >= kMaxRememberedSecrets) list.pop_front();
    list.emplace_back(secret);
}

std::string scrub_secrets(std::string_view text) {
    std::string out(text);
    std::lock_guard guard(secrets_lock);
    std::vector<const std::string*> order;
    for (const std::string& s : secrets())
        if (out.find(s) != std::string::npos) order.push_back(&s);
    // Longest first, so that a secret holding another is replaced whole.
    std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* s : order)
        for (std::size_t at = out.find(*s); at != std::string::npos; at = out.find(*s, at + 3))
            out.replace(at, s->size(), "***");
    return out;
}

}  // namespace plumet
