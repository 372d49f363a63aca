// The answer of a block-list download (GET /blacklist or /bouncelist) read into records as it is parsed, so
// that a list of hundreds of thousands of entries is never held as a JSON value: only a JSON array is read,
// each of its objects gives one record (PhoneNumber, Id, DateAdded, Source; other keys and elements that are
// no object are skipped), and a key given twice keeps its last value. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

// One entry of a download, kept small: a list holds up to hundreds of thousands of them.
struct BlocklistRecord {
    std::int64_t id = 0;        // the web API's id, when has_id
    std::int64_t added_at = 0;  // Unix seconds (UTC), when has_added_at
    std::string msisdn;         // never empty once read_list_answer has given the record
    std::uint16_t source = 0;   // 0: none; else 1 + the index of the text in ListAnswer::sources
    bool has_id = false;
    bool has_added_at = false;
};

struct ListAnswer {
    std::vector<BlocklistRecord> records;  // in answer order
    std::vector<std::string> sources;      // the distinct Source texts, trimmed and ASCII lower-cased
    std::optional<std::string> source_of(const BlocklistRecord& record) const {
        if (record.source == 0) return std::nullopt;
        return sources[record.source - 1];
    }
};

// The records of an answer's text, none when the text is not JSON. A JSON value other than an array gives no
// record. PhoneNumber (a text) is read with normalize_phone, else its digits are kept; an element left without
// digits is skipped.
std::optional<ListAnswer> read_list_answer(std::string_view text);

// The same reading for a text that comes piece by piece (a download as it arrives): the pieces are parsed on a
// thread of the stream's own while the next ones come, and only a bounded amount of text waits between the
// two, so the text is never held whole. feed answers false once the text can no longer be JSON (what came
// after that is not read). finish ends the text and gives the answer, as read_list_answer would have given it
// for the whole text. The stream is used from one thread; going away unfinished, it stops its parsing.
class ListAnswerStream {
public:
    ListAnswerStream();
    ~ListAnswerStream();
    ListAnswerStream(const ListAnswerStream&) = delete;
    ListAnswerStream& operator=(const ListAnswerStream&) = delete;

    bool feed(std::string_view piece);
    std::optional<ListAnswer> finish();

    struct Parse;

private:
    std::unique_ptr<Parse> parse_;
};

// The Id of an entry given as text: decimal digits with an optional leading "+" or "-" once trimmed, within
// signed 64 bits; else none.
std::optional<std::int64_t> entry_id_from_text(std::string_view text);

// The DateAdded of an entry as Unix seconds: an RFC 3339 date-time with its offset; else "YYYY-MM-DD hh:mm:ss"
// or "YYYY-MM-DDThh:mm:ss" read as Paris time (a time inside the hour skipped in spring gives none, one of the
// hour repeated in autumn the earlier instant); else none. Blanks at both ends are ignored.
std::optional<std::int64_t> date_added_seconds(std::string_view text);

}  // namespace plumet
