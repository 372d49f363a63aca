// Delimited text (CSV and the like) read record by record: the double quote quotes a field (a doubled quote
// inside stands for one), line ends are LF, CR or CR LF, a line with nothing on it gives no record, records
// may have different numbers of fields, and nothing is trimmed or taken as a header. A quote that is never
// closed runs to the end of the text. The reader keeps no copy of the text: unquoted fields are views into it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

// Reads the records of a text one at a time. The text must outlive the reader.
class CsvRecordReader {
public:
    CsvRecordReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

    // The next record's fields, valid until the next call; false when the text is exhausted.
    bool next(std::vector<std::string_view>& fields);

private:
    struct Piece {
        std::size_t at = 0;
        std::size_t length = 0;
        bool in_scratch = false;
    };

    std::string_view text_;
    char delimiter_;
    std::size_t pos_ = 0;
    std::string scratch_;  // fields that needed unquoting
    std::vector<Piece> pieces_;
};

// Whether the delimiter can be used: an ASCII character.
bool is_usable_delimiter(char32_t delimiter);

// Every record of the text. A delimiter that is not ASCII fails with "Le séparateur doit être un caractère
// simple (; , tabulation…).".
std::expected<std::vector<std::vector<std::string>>, std::string> read_csv_records(std::string_view text,
                                                                                  char32_t delimiter);

// The delimiter of a text among ";" "," TAB "|": counted in the first 20 non-blank lines, the one whose count
// is the same on most lines (its count on the first line not 0), then the higher count on the first line,
// then the earlier in that order; ";" when none appears on the first line.
char detect_delimiter(std::string_view text);

}  // namespace plumet
