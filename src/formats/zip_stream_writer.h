// A zip archive written front to back on a file already open for writing, in constant memory: the entries
// known in full when it opens, then one last entry whose bytes are handed over piece by piece as they are
// made. Every entry is deflated at the given level and carries the given DOS date and time; libzip writes
// the archive.
//
// libzip takes an entry's bytes when it writes the archive out, so the archive is written by a thread of the
// writer's own: it compresses each piece as it is handed over, while the caller makes the next ones, with at
// most a few pieces of 64 KiB waiting between them (append() waits while they are there). The writer's
// archive is written straight to the descriptor (no file of libzip's own beside it) and its data forced to
// disk before finish() answers. A writer dropped before finish() stops the writing thread and leaves the
// file unfinished, for the caller to delete. One thread uses a writer at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/export_file.h"

namespace plumet {

struct ZipWholeEntry {
    std::string name;
    std::string bytes;
};

struct ZipStreamSettings {
    int deflate_level = 6;
    std::uint16_t dos_date = 0x21;  // 1980-01-01
    std::uint16_t dos_time = 0;     // 00:00:00
};

class ZipStreamWriter {
public:
    // Starts the archive on the file (truncated first) with the whole entries, in order, then the streamed
    // entry named `last`. libzip's or the system's text when it cannot start.
    static std::expected<ZipStreamWriter, std::string> open(FileHandle file, std::vector<ZipWholeEntry> entries,
                                                            std::string last, ZipStreamSettings settings = {});

    ZipStreamWriter(ZipStreamWriter&&) noexcept;
    ZipStreamWriter& operator=(ZipStreamWriter&&) noexcept;
    ~ZipStreamWriter();

    // Appends bytes to the last entry. Fails with the writing's own text (the system's for the file, else
    // libzip's) once the writing has failed.
    std::expected<void, std::string> append(std::string_view bytes);
    // Ends the last entry, writes the central directory, forces the file's data to disk and closes it. Fails
    // as append does; the writer is spent either way.
    std::expected<void, std::string> finish();

    struct State;

private:
    explicit ZipStreamWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace plumet
