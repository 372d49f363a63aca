/*
 * Compiles a pattern once in the constructor and frees it in the destructor; match_data_for gives
 * each matching thread its own result block, sized for the pattern's capture groups.
 */
#include "common/pattern.h"

#include <cstdio>
#include <cstdlib>

namespace plumet {

FixedPattern::FixedPattern(std::string_view pattern, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed along, so the pattern needs no terminating NUL.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          options | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code_) {
        std::fprintf(stderr, "pattern %.*s does not compile (error %d at %zu)\n", static_cast<int>(pattern.size()),
                     pattern.data(), error, static_cast<std::size_t>(offset));
        std::abort();
    }
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // the interpreter stands in when JIT is missing
}

FixedPattern::~FixedPattern() { pcre2_code_free(code_); }

MatchData match_data_for(const FixedPattern& pattern) {
    return MatchData(pcre2_match_data_create_from_pattern(pattern.code(), nullptr));
}

}  // namespace plumet
