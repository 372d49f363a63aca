// Writes a large campaign file for the window tests: make_campaign PATH RECIPIENTS (seeded, so every run gets
// the same rows); prints the numbers of recipients, duplicates, invalid and blocked numbers.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "campaign_generator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH RECIPIENTS\n", argv[0]);
        return 2;
    }
    try {
        const auto made = plumet_bench::generate_campaign(argv[1], std::atoll(argv[2]), 7);
        std::printf("%lld %lld %lld %lld\n", static_cast<long long>(made.recipients), static_cast<long long>(made.duplicates),
                    static_cast<long long>(made.invalid), static_cast<long long>(made.blocked));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
