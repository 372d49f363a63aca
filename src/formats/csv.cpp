/*
 * Splits delimited text into records and guesses which delimiter a text uses. The reader holds a
 * position in the caller's text and moves it past one record per call, returning views instead of
 * copies where it can. Fields that need unquoting are built in a scratch string that the next call
 * clears, so a caller that keeps fields has to copy them, as the function reading all records
 * does.
 */
#include "formats/csv.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {

bool CsvRecordReader::next(std::vector<std::string_view>& fields) {
    fields.clear();
    pieces_.clear();
    scratch_.clear();
    const std::size_t size = text_.size();
    while (pos_ < size && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
    if (pos_ >= size) return false;

    // One table lookup per character replaces three comparisons. The index goes through unsigned
    // char because a plain char above 0x7F may be negative.
    std::array<bool, 256> stops{};
    stops[static_cast<unsigned char>(delimiter_)] = stops['\n'] = stops['\r'] = true;
    const auto is_stop = [&](char c) { return stops[static_cast<unsigned char>(c)]; };

    for (;;) {
        if (pos_ < size && text_[pos_] == '"') {
            ++pos_;
            const std::size_t first = pos_;
            std::size_t close = text_.find('"', pos_);
            // The quick case: the first quote after the opening one is followed by a delimiter, a
            // line end or the end of the text. Nothing needs unquoting, so the field can be a view
            // into the text.
            const bool plain = close != std::string_view::npos &&
                               (close + 1 >= size || (text_[close + 1] != '"' && is_stop(text_[close + 1])));
            if (plain) {
                pieces_.push_back({first, close - first, false});
                pos_ = close + 1;
            } else {
                // The field is rebuilt in scratch_: for "a""b"x the loop appends a, one quote and
                // b, stops at the closing quote, and the x is added after it, giving a"bx.
                const std::size_t at = scratch_.size();
                for (;;) {
                    close = text_.find('"', pos_);
                    // No closing quote is left, so the rest of the text, line ends included,
                    // becomes this field.
                    if (close == std::string_view::npos) {
                        scratch_.append(text_.substr(pos_));
                        pos_ = size;
                        break;
                    }
                    scratch_.append(text_.substr(pos_, close - pos_));
                    pos_ = close + 1;
                    if (pos_ < size && text_[pos_] == '"') {
                        scratch_.push_back('"');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                // What follows the closing quote up to the delimiter belongs to the field as it stands.
                while (pos_ < size && !is_stop(text_[pos_])) scratch_.push_back(text_[pos_++]);
                // Stored as an offset, not a view, because later fields may make scratch_ grow and
                // move its characters.
                pieces_.push_back({at, scratch_.size() - at, true});
            }
        } else {
            const std::size_t start = pos_;
            while (pos_ < size && !is_stop(text_[pos_])) ++pos_;
            pieces_.push_back({start, pos_ - start, false});
        }
        // Tested after a field is stored. After a final delimiter the loop runs once more, so "a;"
        // gives "a" and an empty field.
        if (pos_ >= size) break;
        const char c = text_[pos_++];
        if (c == delimiter_) continue;
        if (c == '\r' && pos_ < size && text_[pos_] == '\n') ++pos_;
        break;
    }
    // Views are made only now that scratch_ has stopped growing.
    fields.reserve(pieces_.size());
    for (const Piece& p : pieces_)
        fields.push_back(p.in_scratch ? std::string_view(scratch_).substr(p.at, p.length)
                                      : text_.substr(p.at, p.length));
    return true;
}

bool is_usable_delimiter(char32_t delimiter) { return delimiter < 0x80; }

std::expected<std::vector<std::vector<std::string>>, std::string> read_csv_records(std::string_view text,
                                                                                  char32_t delimiter) {
    if (!is_usable_delimiter(delimiter))
        return std::unexpected(build_message("Le séparateur doit être un caractère simple (; , tabulation…)."));
    std::vector<std::vector<std::string>> records;
    // The cast keeps the character because the check above leaves only values below 0x80.
    CsvRecordReader reader(text, static_cast<char>(delimiter));
    std::vector<std::string_view> fields;
    while (reader.next(fields)) records.emplace_back(fields.begin(), fields.end());
    return records;
}

char detect_delimiter(std::string_view text) {
    std::vector<std::string_view> sample;
    // at goes to one past the size after the last line, which ends the loop. Blank lines do not
    // use up the 20 samples.
    for (std::size_t at = 0; at <= text.size() && sample.size() < 20;) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_white_space(line).empty()) sample.push_back(line);
        at = end + 1;
    }
    constexpr std::array<char, 4> kCandidates = {';', ',', '\t', '|'};
    char best = ';';
    std::size_t best_consistency = 0, best_first = 0;
    if (sample.empty()) return best;
    for (char candidate : kCandidates) {
        // A plain character count: a delimiter inside a quoted field counts too.
        const auto count = [&](std::string_view line) {
            return static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate));
        };
        const std::size_t first = count(sample.front());
        if (first == 0) continue;
        const auto consistency = static_cast<std::size_t>(
            std::count_if(sample.begin(), sample.end(), [&](std::string_view l) { return count(l) == first; }));
        // With the lines "a;b,c" and "d;e", ";" occurs once on both and scores 2, while ","
        // matches its first count on one line only and scores 1. A full tie keeps the earlier
        // candidate because both comparisons are strict.
        if (consistency > best_consistency || (consistency == best_consistency && first > best_first)) {
            best = candidate;
            best_consistency = consistency;
            best_first = first;
        }
    }
    return best;
}

}  // namespace plumet
