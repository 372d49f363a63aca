// Many threads make the first English lookup at once: the table must be built once and shared cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"

namespace plumet {
namespace {

TEST(EnglishTableThreads, ConcurrentFirstLookupIsBuiltOnceAndAgrees) {
    set_interface_language(Language::English);
    constexpr int kThreads = 32;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            std::string out;
            for (int k = 0; k < 200; ++k) {
                out = std::string(translate("Aucune campagne ouverte."));
                out += '|' + translate_in_context("colonne", "Nom");
                if (k % 50 == 0) set_interface_language(Language::English);  // concurrent writes of the flag
            }
            got[i] = out;
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, "No campaign open.|Last name");
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
