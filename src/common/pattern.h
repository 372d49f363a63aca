// A regular expression of the program's own (never one typed by a user), compiled once in UTF mode with Unicode
// character properties, JIT-compiled where the machine allows, and shared read-only by any number of threads.
// Subjects that are not valid UTF-8 are matched as they are: ill-formed bytes never match a character class.
// A pattern that does not compile is a defect of the program: the process stops with the pattern named.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace plumet {

class FixedPattern {
public:
    // `options` adds pcre2_compile options (PCRE2_CASELESS, ...) to UTF, UCP and MATCH_INVALID_UTF.
    FixedPattern(std::string_view pattern, std::uint32_t options);
    FixedPattern(const FixedPattern&) = delete;
    FixedPattern& operator=(const FixedPattern&) = delete;
    ~FixedPattern();
    const pcre2_code* code() const { return code_; }

private:
    pcre2_code* code_ = nullptr;
};

struct MatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
// One thread's match data for a pattern (pcre2_match_data_create_from_pattern); null when memory ran out.
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;
MatchData match_data_for(const FixedPattern& pattern);

}  // namespace plumet
