// Small compound files (the container of the 97-2003 formats and of encrypted packages) written by the
// tests: one stream, in sectors of its own or in the mini stream, to show one fault each.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumet::testing {

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE, kFreeSector = 0xFFFFFFFF;

// A compound file of 512-byte sectors holding the stream under the name: in sectors of its own, or in the
// mini stream when it is shorter than 4096 bytes. Sectors: the allocation table, the directory, then
// either the stream or the mini table and the mini stream.
inline std::string compound_file(const std::string& stream, const std::u16string& name = u"Workbook") {
    const bool mini = stream.size() < 4096;
    std::vector<std::uint32_t> fat = {0xFFFFFFFD, kEndOfChain};
    std::string body;  // the sectors after the directory
    std::uint32_t stream_start = 2, mini_fat_start = kEndOfChain, mini_stream_start = kEndOfChain,
                  mini_stream_size = 0;
    const auto chain = [&](const std::string& bytes) {
        const std::uint32_t first = static_cast<std::uint32_t>(fat.size());
        const std::size_t sectors = (bytes.size() + 511) / 512;
        for (std::size_t i = 0; i < sectors; ++i)
            fat.push_back(i + 1 == sectors ? kEndOfChain : first + i + 1);
        std::string padded = bytes;
        padded.resize(sectors * 512, '\0');
        body += padded;
        return first;
    };
    if (mini) {
        std::string table;
        const std::size_t minis = (stream.size() + 63) / 64;
        for (std::size_t i = 0; i < minis; ++i)
            put32(table, i + 1 == minis ? kEndOfChain : static_cast<std::uint32_t>(i + 1));
        mini_fat_start = chain(table);
        std::string padded = stream;
        padded.resize(minis * 64, '\0');
        mini_stream_size = static_cast<std::uint32_t>(padded.size());
        mini_stream_start = chain(padded);
        stream_start = 0;
    } else {
        stream_start = chain(stream);
    }
    if (fat.size() > 128) throw std::runtime_error("stream too long for one allocation sector");

    const auto entry = [](const std::u16string& entry_name, std::uint8_t type, std::uint32_t child,
                          std::uint32_t start, std::uint32_t size) {
        std::string e(128, '\0');
        for (std::size_t i = 0; i < entry_name.size(); ++i) e[2 * i] = static_cast<char>(entry_name[i]);
        e[0x40] = static_cast<char>(2 * (entry_name.size() + 1));
        e[0x42] = static_cast<char>(type);
        set32(e, 0x44, kFreeSector);
        set32(e, 0x48, kFreeSector);
        set32(e, 0x4C, child);
        set32(e, 0x74, start);
        set32(e, 0x78, size);
        return e;
    };
    std::string directory =
        entry(u"Root Entry", 5, 1, mini_stream_start, mini_stream_size) +
        entry(name, 2, kFreeSector, stream_start, static_cast<std::uint32_t>(stream.size()));
    directory.resize(512, '\0');

    std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');
    put16(header, 0x003E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(10, '\0');
    put32(header, 1);  // allocation sectors
    put32(header, 1);  // directory
    put32(header, 0);
    put32(header, 4096);  // mini stream cutoff
    put32(header, mini_fat_start);
    put32(header, mini ? 1 : 0);
    put32(header, kEndOfChain);  // no further allocation-sector list
    put32(header, 0);
    put32(header, 0);  // the allocation table is sector 0
    for (int i = 1; i < 109; ++i) put32(header, kFreeSector);

    std::string table;
    for (const std::uint32_t f : fat) put32(table, f);
    table.resize(512, '\xFF');
    return header + table + directory + body;
}

}  // namespace plumet::testing
