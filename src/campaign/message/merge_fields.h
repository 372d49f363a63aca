// Merge fields: "{{Prénom}}" written in a message is replaced, for each recipient, by that recipient's value of
// the name. Names are compared by their folded key (fold_accents): case, accents, surrounding blanks and runs of
// spaces or punctuation do not count. This unit finds the fields of a text, reads value forms ("url:Nom",
// "base64:Nom"), gathers one recipient's values, fills a text, appends the opt-out mention and puts the values
// handed to the web API into Unicode normalization form C.
//
// The two patterns are compiled once per process, on their first use from any thread, and shared read-only
// afterwards. Nothing here fails: a field without a value stays in the text exactly as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json/record.h"
#include "model/message_records.h"

namespace plumet {

// A merge field: "{{", any blanks (Unicode white space, line breaks included), the name (any characters but
// braces, as few as possible), any blanks, "}}". Matches are taken from left to right and never overlap.
// (U+0085 is spelled out because the engine's \s leaves it out of the Unicode blanks.)
inline constexpr std::string_view MERGE_FIELD_PATTERN = R"(\{\{[\s\x{85}]*([^{}]*?)[\s\x{85}]*\}\})";

// How a merge-field name takes its value: plainly, percent-encoded ("url:Nom") or in base64 ("base64:Nom").
enum class ValueFormKind : unsigned char { Plain, Url, Base64 };

struct ValueForm {
    ValueFormKind kind = ValueFormKind::Plain;
    std::string base;  // the name of the field whose value is wanted; a plain name is its own base
    bool operator==(const ValueForm&) const = default;
};

// "url" or "base64" in any case, a colon and a base name of at least one character, blanks allowed around each
// part; anything else is a plain name (so "url:" alone and "urlx:Nom" are plain).
ValueForm parse_value_form(std::string_view name);

// One merge field of a text.
struct MergeField {
    std::size_t begin = 0;  // byte offsets of the whole field, braces included
    std::size_t end = 0;
    std::string name;  // as written, without the blanks around it; may be empty
    std::string key;   // the folded name
    ValueFormKind kind = ValueFormKind::Plain;
    std::string base_key;  // the folded base name of the value form
    bool operator==(const MergeField&) const = default;
};

// The merge fields of a text, left to right.
std::vector<MergeField> find_merge_fields(std::string_view text);

// One recipient's values: folded name -> text, one value per key. A MergeValues may be filled again for each
// recipient of an operation: the strings of the previous recipient's entries are reused.
class MergeValues {
public:
    using Entry = std::pair<std::string, std::string>;

    // The value of the key, or null.
    const std::string* find(std::string_view key) const { return find_in_first(size_, key); }
    // The same among the first `count` entries only.
    const std::string* find_in_first(std::size_t count, std::string_view key) const;
    // Gives the key this value, replacing the one it had.
    void set(std::string_view key, std::string_view value) { slot(key).assign(value); }
    // The value of the key, emptied, to be written in place; a new entry at the end when the key has none.
    std::string& slot(std::string_view key);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const Entry> entries() const { return {entries_.data(), size_}; }
    // Forgets every entry (their strings stay for the next recipient).
    void clear() {
        size_ = 0;
        keys_of_ = 0;
    }

private:
    friend class MergeColumns;
    // A new entry at the end, its strings reused from an earlier recipient when there is one.
    Entry& append() {
        if (size_ == entries_.size()) entries_.emplace_back();
        return entries_[size_++];
    }

    std::vector<Entry> entries_;  // the first size_ hold the values; the others only keep their storage
    std::size_t size_ = 0;
    // The columns whose keys the first entries already hold, from an earlier fill_row_values: a fill by the
    // same columns writes only the cells. Entries are only ever added after the row's values, never moved.
    std::uint64_t keys_of_ = 0;  // MergeColumns::id_, 0 for none
    std::size_t keys_count_ = 0;
};

// The merge keys of a list's columns, folded once for all the rows of an operation.
class MergeColumns {
public:
    explicit MergeColumns(std::span<const std::string> labels);
    // Only the columns whose keys are among `wanted` give values: those a text and its functions read
    // (keys_read in merge_evaluation.h), so that a long list of columns costs nothing it does not use.
    MergeColumns(std::span<const std::string> labels, std::span<const std::string> wanted);
    const std::vector<std::string>& keys() const { return keys_; }

    // The values of one row, in this order: each column's key with the row's cell (the later of two columns
    // whose labels fold alike wins; a column without a cell in the row gives nothing), then "phone" with "+"
    // and the msisdn when the msisdn is not empty and no column gave "phone".
    MergeValues row_values(std::span<const std::string> cells, std::string_view msisdn) const;
    // The same into `values`, which loses what it held.
    void fill_row_values(MergeValues& values, std::span<const std::string> cells, std::string_view msisdn) const;

private:
    std::vector<std::string> keys_;
    std::vector<std::size_t> taken_;  // the columns that give values, in column order
    bool plain_ = true;  // no two keys alike and none is "phone": the row's entries need no lookup
    std::uint64_t id_;   // one per set of keys made in the process (copies share it, as they share the keys)
};

// MergeColumns(labels).row_values(cells, msisdn).
MergeValues row_merge_values(std::span<const std::string> labels, std::span<const std::string> cells,
                             std::string_view msisdn);

// A text with its merge fields found once, to be filled for many recipients.
class MergeText {
public:
    MergeText() = default;
    explicit MergeText(std::string text);
    const std::string& text() const { return text_; }
    const std::vector<MergeField>& fields() const { return fields_; }

    // The text with every field whose folded name has a value replaced by that value exactly as it is (an empty
    // value removes the field; what is put in is never scanned again); every other field stays as written.
    std::string expand(const MergeValues& values) const;

private:
    std::string text_;
    std::vector<MergeField> fields_;
};

// MergeText(text).expand(values).
std::string expand_merge_fields(std::string_view text, const MergeValues& values);

// The text followed by the opt-out mention of a commercial message sent under a sender of its own: a line feed
// and "STOP au 36111" for a destination in France (starting with "33"), a line feed, "STOP: " and the short
// opt-out address otherwise; no mention for a notification or without sender. With the encoding "gsm" the
// whole result then goes through substitute_gsm, mention or not.
std::string append_stop_mention(const Message& message, std::string_view text, std::string_view destination);

// The short opt-out address of this build (the mention's other form ends with it).
std::string_view opt_out_address();

// The text in Unicode normalization form C.
std::string to_nfc(std::string_view text);

// The entries of a recipient's values (a JSON object of names to values) with each name and each text value in
// normalization form C, ordered by name; other values unchanged. Of names that become one in NFC, the entry
// whose name was already in that form keeps its value (among others, the first in byte order of the names as
// given); a value in any other JSON form comes back as it is.
json::Value normalize_merge_values(const json::Value& values);

// The values handed to the web API with one recipient, which fills the text's merge fields from them by name:
// each column label with the recipient's cell (as many as the shorter list), then every name cited in the text,
// as written, with the value the recipient's own rendering gives it (`values`: row values and computed values),
// so that a field written otherwise than its column's label ("{{prenom}}" for "Prénom") is filled as in the
// preview. Names and text values in NFC, ordered by name; of entries whose names become one in NFC, a cited name
// wins over a column label and a later column over an earlier one.
json::Value send_merge_values(const MergeText& text, std::span<const std::string> labels,
                              std::span<const std::string> cells, const MergeValues& values);

// The names send_merge_values gives its entries, put in NFC once for all the recipients of a request: the column
// labels, and the name of each of the text's fields (in the order of its fields, empty for a field without one).
struct SendMergeNames {
    std::vector<std::string> labels;
    std::vector<std::string> fields;
};
SendMergeNames send_merge_names(const MergeText& text, std::span<const std::string> labels);
// send_merge_values with its names made once by send_merge_names for the same text and labels.
json::Value send_merge_values(const MergeText& text, const SendMergeNames& names, std::span<const std::string> cells,
                              const MergeValues& values);

}  // namespace plumet
