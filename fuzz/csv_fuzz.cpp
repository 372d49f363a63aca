// The CSV reader and the delimiter detection on any text: the records must read back to the same fields when
// written again with every field quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const char delimiter = plumet::detect_delimiter(text);
    auto records = plumet::read_csv_records(text, static_cast<char32_t>(static_cast<unsigned char>(delimiter)));
    if (!records) std::abort();
    std::string written;
    for (const auto& record : *records) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i) written += delimiter;
            written += '"';
            for (char c : record[i]) written += c == '"' ? std::string("\"\"") : std::string(1, c);
            written += '"';
        }
        written += '\n';
    }
    auto again = plumet::read_csv_records(written, static_cast<char32_t>(static_cast<unsigned char>(delimiter)));
    if (!again || *again != *records) std::abort();
    return 0;
}
