/*
 * Finds merge fields in a text, holds one recipient's values by folded key, and puts the two
 * together. MergeText finds its fields once, MergeColumns folds the column labels once, and
 * fill_row_values then loads row after row into a MergeValues that expand reads. Computed values
 * have to be added between those two steps, under the key of the whole field name. The rest
 * finishes a message for sending: the stop mention, NFC normalization, and the JSON object of
 * names and values.
 */
#include "campaign/message/merge_fields.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>

#include "campaign/message/sms_text.h"
#include "common/build_settings.h"
#include "common/pattern.h"
#include "common/text.h"

namespace plumet {
namespace {

const FixedPattern& merge_field_pattern() {
    static const FixedPattern pattern(MERGE_FIELD_PATTERN, 0);
    return pattern;
}

// The dot stops at a line feed only, and "$" is the very end of the name. The base name starts with a character
// that is no blank, so that blanks alone are no base name.
const FixedPattern& value_form_pattern() {
    // Group 1 is the keyword and group 2 the base name; the lazy match leaves trailing blanks to
    // the final class. " URL : Nom " gives "URL" and "Nom".
    static const FixedPattern pattern(
        R"((*LF)^[\s\x{85}]*(url|base64)[\s\x{85}]*:[\s\x{85}]*([^\s\x{85}].*?)[\s\x{85}]*$)",
        PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY);
    return pattern;
}

// ICU owns the shared instance, so it is never deleted here. A null result means ICU could not
// provide it, and the callers then leave text unchanged.
const icu::Normalizer2* nfc_normalizer() {
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return normalizer;
}

bool is_nfc(std::string_view text) {
    const icu::Normalizer2* nfc = nfc_normalizer();
    if (!nfc) return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized =
        nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), status);
    // A failed check answers true, so callers keep the text as it is rather than try to convert
    // it.
    return U_FAILURE(status) || normalized;
}

}  // namespace

ValueForm parse_value_form(std::string_view name) {
    // The pattern requires a colon, so most names are settled here without running it.
    if (name.find(':') == std::string_view::npos) return ValueForm{ValueFormKind::Plain, std::string(name)};
    const FixedPattern& pattern = value_form_pattern();
    MatchData data = match_data_for(pattern);
    if (!data) return ValueForm{ValueFormKind::Plain, std::string(name)};
    const int rc =
        pcre2_match(pattern.code(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data.get(), nullptr);
    // pcre2_match returns one more than the highest group set, so a full match gives 3. No match
    // and errors are negative, and all of them fall back to a plain name.
    if (rc < 3) return ValueForm{ValueFormKind::Plain, std::string(name)};
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    // The pattern ignores case, so the keyword is lowered before the comparison.
    const std::string keyword = ascii_lower(name.substr(ov[2], ov[3] - ov[2]));
    return ValueForm{keyword == "url" ? ValueFormKind::Url : ValueFormKind::Base64,
                     std::string(name.substr(ov[4], ov[5] - ov[4]))};
}

// Positions are byte offsets into text. Fields come out in ascending order without overlap,
// because each search resumes at the end of the previous match; the expanding loops rely on this
// when they subtract at from begin.
std::vector<MergeField> find_merge_fields(std::string_view text) {
    std::vector<MergeField> fields;
    if (text.find("{{") == std::string_view::npos) return fields;
    const FixedPattern& pattern = merge_field_pattern();
    MatchData data = match_data_for(pattern);
    if (!data) return fields;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    for (PCRE2_SIZE offset = 0; offset < text.size();) {
        const int rc = pcre2_match(pattern.code(), subject, text.size(), offset, 0, data.get(), nullptr);
        if (rc < 2) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        MergeField field;
        field.begin = ov[0];
        field.end = ov[1];
        field.name = std::string(text.substr(ov[2], ov[3] - ov[2]));
        field.key = fold_accents(field.name);
        ValueForm form = parse_value_form(field.name);
        field.kind = form.kind;
        // For a plain name the base is the whole name, so the key already folded is reused.
        field.base_key = form.kind == ValueFormKind::Plain ? field.key : fold_accents(form.base);
        fields.push_back(std::move(field));
        offset = ov[1];
    }
    return fields;
}

namespace {

// Keys are short: compared byte by byte after their lengths, without a call.
bool same_key(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

const std::string* MergeValues::find_in_first(std::size_t count, std::string_view key) const {
    // Only the first size_ entries are live; entries_ may hold older ones past that point, kept
    // for reuse.
    count = std::min(count, size_);
    for (std::size_t i = 0; i < count; ++i)
        if (same_key(entries_[i].first, key)) return &entries_[i].second;
    return nullptr;
}

// Returns an empty string to write into, under an existing key or a new one. The reference lasts
// only until the entries grow again.
std::string& MergeValues::slot(std::string_view key) {
    for (std::size_t i = 0; i < size_; ++i)
        if (same_key(entries_[i].first, key)) {
            entries_[i].second.clear();
            return entries_[i].second;
        }
    // The entry may be a reused one that still holds a previous key and text, so both are reset.
    Entry& entry = append();
    entry.first.assign(key);
    entry.second.clear();
    return entry.second;
}

MergeColumns::MergeColumns(std::span<const std::string> labels) {
    static std::atomic<std::uint64_t> made{0};
    // Each construction from labels takes a new id, by which fill_row_values recognizes values
    // last filled by the same columns. The counter is atomic so that threads making columns at
    // once get different ids.
    id_ = ++made;
    keys_.reserve(labels.size());
    for (const std::string& label : labels) {
        std::string key = fold_accents(label);
        // plain_ holds only while no two labels fold to the same key and none is phone. Filling
        // can then append entries without looking for an existing key.
        for (const std::string& earlier : keys_) plain_ = plain_ && earlier != key;
        plain_ = plain_ && key != "phone";
        keys_.push_back(std::move(key));
    }
    taken_.resize(keys_.size());
    for (std::size_t i = 0; i < taken_.size(); ++i) taken_[i] = i;
}

MergeColumns::MergeColumns(std::span<const std::string> labels, std::span<const std::string> wanted)
    : MergeColumns(labels) {
    // Only the list of indexes shrinks; keys_ keeps its positions so that they still match the
    // cells. The indexes stay in ascending order, which the prefix count in fill_row_values needs.
    std::erase_if(taken_, [&](std::size_t i) { return std::find(wanted.begin(), wanted.end(), keys_[i]) == wanted.end(); });
}

void MergeColumns::fill_row_values(MergeValues& values, std::span<const std::string> cells,
                                   std::string_view msisdn) const {
    // The columns taken that have a cell in the row: a prefix of taken_.
    std::size_t n = 0;
    while (n < taken_.size() && taken_[n] < cells.size()) ++n;
    // When the same columns filled the same number of entries last time, the keys are still in
    // place and only the cells are copied. If a row of 3 cells is followed by one of 2, the counts
    // differ and the keys are written again.
    const bool same_keys = values.keys_of_ == id_ && values.keys_count_ == n;
    values.clear();
    if (plain_) {
        for (std::size_t k = 0; k < n; ++k) {
            MergeValues::Entry& entry = values.append();
            if (!same_keys) entry.first.assign(keys_[taken_[k]]);
            entry.second.assign(cells[taken_[k]]);
        }
        values.keys_of_ = id_;
        values.keys_count_ = n;
    } else {
        // Keys may repeat here, so set is used and the later of two columns with the same key
        // gives the value.
        for (std::size_t k = 0; k < n; ++k) values.set(keys_[taken_[k]], cells[taken_[k]]);
    }
    // A phone column that was filled takes precedence over the recipient's number. With plain_ no
    // such column exists, so the search is skipped, and an empty number adds nothing.
    if (!msisdn.empty() && (plain_ || !values.find("phone"))) {
        MergeValues::Entry& entry = values.append();
        entry.first.assign(std::string_view("phone"));
        entry.second.clear();
        entry.second.push_back('+');
        entry.second.append(msisdn);
    }
}

MergeValues MergeColumns::row_values(std::span<const std::string> cells, std::string_view msisdn) const {
    MergeValues values;
    // Room for the phone and a few computed values, which the caller adds next.
    values.entries_.reserve(std::min(keys_.size(), cells.size()) + 4);
    fill_row_values(values, cells, msisdn);
    return values;
}

// Folds all labels on each call; for many rows, keep one MergeColumns instead.
MergeValues row_merge_values(std::span<const std::string> labels, std::span<const std::string> cells,
                             std::string_view msisdn) {
    return MergeColumns(labels).row_values(cells, msisdn);
}

// The fields are found in text_, since text is already moved from, so text_ must stay declared
// before fields_.
MergeText::MergeText(std::string text) : text_(std::move(text)), fields_(find_merge_fields(text_)) {}

std::string MergeText::expand(const MergeValues& values) const {
    if (fields_.empty()) return text_;
    std::string out;
    out.reserve(text_.size() + 32);
    std::size_t at = 0;
    for (const MergeField& field : fields_) {
        // The lookup uses the whole name's key, so "url:Nom" is filled only if its computed value
        // was added to values first. A field without a value is copied as written by the next
        // append.
        const std::string* value = values.find(field.key);
        if (!value) continue;
        out.append(text_, at, field.begin - at);
        out.append(*value);
        at = field.end;
    }
    out.append(text_, at, std::string::npos);
    return out;
}

std::string expand_merge_fields(std::string_view text, const MergeValues& values) {
    return MergeText(std::string(text)).expand(values);
}

std::string_view opt_out_address() { return build_settings::kOptOutAddress; }

std::string append_stop_mention(const Message& message, std::string_view text, std::string_view destination) {
    std::string out(text);
    if (message.strategy == "commercial" && message.sender) {
        // The prefix is compared without a leading plus, so destination has to be given as bare
        // digits.
        if (destination.starts_with("33")) {
            out.append("\nSTOP au 36111");
        } else {
            out.append("\nSTOP: ");
            out.append(opt_out_address());
        }
    }
    // The substitution runs last so that it covers the added mention as well as the text.
    if (message.encoding == "gsm") return substitute_gsm(out);
    return out;
}

std::string to_nfc(std::string_view text) {
    const icu::Normalizer2* nfc = nfc_normalizer();
    if (!nfc || is_nfc(text)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
                       status);
    // On failure the original text is returned, not whatever part had reached out.
    return U_SUCCESS(status) ? out : std::string(text);
}

namespace {

json::Value nfc_value(const json::Value& value) {
    return value.is_string() ? json::Value(to_nfc(value.get_ref<const std::string&>())) : value;
}

}  // namespace

// If an object has the same accented name both composed and decomposed, the first pass stores the
// composed one and the second finds the key taken. A value that is not an object is returned
// unchanged, and only string values directly under a name are normalized.
json::Value normalize_merge_values(const json::Value& values) {
    if (!values.is_object()) return values;
    json::Value out = json::Value::object();
    // The names already in NFC first, each then in byte order: the first to take a name keeps it.
    for (const bool canonical_pass : {true, false})
        for (const auto& [name, value] : values.items()) {
            if (is_nfc(name) != canonical_pass) continue;
            std::string key = canonical_pass ? name : to_nfc(name);
            if (!out.contains(key)) out[std::move(key)] = nfc_value(value);
        }
    return out;
}

json::Value send_merge_values(const MergeText& text, std::span<const std::string> labels,
                              std::span<const std::string> cells, const MergeValues& values) {
    return send_merge_values(text, send_merge_names(text, labels), cells, values);
}

// Prepares the normalized names once per message, so that sending to many recipients normalizes
// only values. Both lists follow the order of labels and fields, so use the result with the same
// text and columns.
SendMergeNames send_merge_names(const MergeText& text, std::span<const std::string> labels) {
    SendMergeNames names;
    names.labels.reserve(labels.size());
    for (const std::string& label : labels) names.labels.push_back(to_nfc(label));
    names.fields.reserve(text.fields().size());
    for (const MergeField& field : text.fields()) names.fields.push_back(to_nfc(field.name));
    return names;
}

json::Value send_merge_values(const MergeText& text, const SendMergeNames& names, std::span<const std::string> cells,
                              const MergeValues& values) {
    json::Value out = json::Value::object();
    const std::size_t n = std::min(names.labels.size(), cells.size());
    // Cells go in first and field values after them, so a field with the same name as a column
    // overwrites that column's cell. Labels beyond the end of a short row get no entry.
    for (std::size_t i = 0; i < n; ++i) out[names.labels[i]] = to_nfc(cells[i]);
    const std::vector<MergeField>& fields = text.fields();
    for (std::size_t i = 0; i < fields.size() && i < names.fields.size(); ++i)
        if (const std::string* value = fields[i].name.empty() ? nullptr : values.find(fields[i].key))
            out[names.fields[i]] = to_nfc(*value);
    return out;
}

}  // namespace plumet
