// The .xls formula-result reader on any input taken as a whole compound file (it runs in the reader's own
// process, where a crash would only show as a refused workbook): only crashes, leaks, undefined behaviour
// and time-outs are findings. The sheet read is the one the committed test workbook names first.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/xls_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::size_t bytes = 0;
    for (const auto& result : plumet::xls_formula_results(file, "Contacts")) bytes += result.text.size();
    return bytes == static_cast<std::size_t>(-1);
}
