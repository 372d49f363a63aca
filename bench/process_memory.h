// The benchmark process's own memory, read from /proc/self: a field of its status in KiB ("VmRSS:", the pages
// held now; "VmHWM:", the most held since the last reset), and the reset of that peak.
#pragma once

#include <fstream>
#include <string>

namespace plumet_bench {

inline long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    long v = 0;
    while (in >> k) {
        if (k == key) {
            in >> v;
            return v;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace plumet_bench
