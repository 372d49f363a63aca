// The tables of the encoding standard that the text decoder reads: every label with the name of the encoding
// it stands for (sorted by label, for a binary search), and the 128 upper code points of each single-byte
// encoding (0 where the byte has no character). Written by scripts/gen_encoding_tables.js: the labels from
// encodings.json beside this file (the standard's own list), the single-byte tables from the standard's index
// files; constant data, readable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plumet::encoding_tables {

struct LabelEntry {
    std::string_view label;  // lower case, as the standard lists it
    std::string_view name;   // the encoding's name in the standard
};

struct SingleByteTable {
    std::string_view name;
    std::array<std::uint16_t, 128> upper;  // code points of bytes 0x80..0xFF; 0: no character
};

inline constexpr std::size_t kLabelCount = 228;
extern const std::array<LabelEntry, kLabelCount> kLabels;
extern const std::array<SingleByteTable, 27> kSingleByte;

}  // namespace plumet::encoding_tables
