// A seeded generator of campaign documents for the store benchmarks: N recipients with 6 user columns, some
// duplicate, invalid and blocked numbers, and 3 sendings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/sqlite.h"

namespace plumet_bench {

struct GeneratedCampaign {
    std::int64_t recipients = 0;
    std::int64_t duplicates = 0;
    std::int64_t invalid = 0;
    std::int64_t blocked = 0;
};

// Drops every temporary trigger of the connection (the undo log's and those that keep the states), so that a
// bare baseline or the generated rows pay for none of them.
void drop_temp_triggers(plumet::sql::Connection& conn);

// The bare baseline of copying a campaign file: SQLite's "VACUUM INTO" of from into to (which must not exist) from
// a fresh connection opened with flags (read-only as the opening reads the user's file, or read-write as the
// working copy's connection is, which makes the engine's copy several times faster). Empty on success, else the
// engine's message.
std::string bare_vacuum_into(const std::filesystem::path& from, const std::filesystem::path& to, int flags);

// Writes a new campaign file at path (replacing one there); the same seed gives the same file contents.
GeneratedCampaign generate_campaign(const std::filesystem::path& path, std::int64_t recipients, std::uint64_t seed);

}  // namespace plumet_bench
