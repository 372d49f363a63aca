#include "campaign/blocklists/list_answer.h"

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <istream>
#include <limits>
#include <mutex>
#include <span>
#include <streambuf>
#include <system_error>
#include <thread>

#include "campaign/message/phone_numbers.h"
#include "common/text.h"
#include "common/utc_time.h"
#include "model/json/input.h"

namespace plumet {
namespace {

using Json = nlohmann::json;

enum class Field : unsigned char { None, Phone, Id, Date, Source };

Field field_of(std::string_view key) {
    if (key == "PhoneNumber") return Field::Phone;
    if (key == "Id") return Field::Id;
    if (key == "DateAdded") return Field::Date;
    if (key == "Source") return Field::Source;
    return Field::None;
}

// The fields of the element being read; a value of another kind than the one read clears the field, as a
// key given again replaces the earlier value.
struct Element {
    std::optional<std::string> phone;
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> added_at;
    std::optional<std::string> source;
    void clear(Field f) {
        switch (f) {
            case Field::Phone: phone.reset(); break;
            case Field::Id: id.reset(); break;
            case Field::Date: added_at.reset(); break;
            case Field::Source: source.reset(); break;
            case Field::None: break;
        }
    }
};

// Depth 1: inside the top-level array; depth 2: inside one of its objects. Deeper values belong to a field's
// nested value and are not read.
class ListAnswerReader final : public nlohmann::json_sax<Json> {
public:
    explicit ListAnswerReader(ListAnswer& out) : out_(out) {}

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override {
        if (at_field()) {
            element_.clear(field_);
            if (field_ == Field::Id) element_.id = v;
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (at_field()) {
            element_.clear(field_);
            if (field_ == Field::Id && v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
                element_.id = static_cast<std::int64_t>(v);
        }
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& v) override {
        if (!at_field()) return true;
        element_.clear(field_);
        switch (field_) {
            case Field::Phone: element_.phone = std::move(v); break;
            case Field::Id: element_.id = entry_id_from_text(v); break;
            case Field::Date: element_.added_at = date_added_seconds(v); break;
            case Field::Source: element_.source = ascii_lower(trim_white_space(v)); break;
            case Field::None: break;
        }
        return true;
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        const bool element = top_is_array_ && depth_ == 1;
        const bool ok = open();
        if (element) {
            element_ = Element{};
            field_ = Field::None;
            in_element_ = true;
        }
        return ok;
    }
    bool key(string_t& k) override {
        if (at_field()) field_ = field_of(k);
        return true;
    }
    bool end_object() override {
        if (at_field()) {
            finish_element();
            in_element_ = false;
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) top_is_array_ = true;
        return open();
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Directly inside an object of the top-level array: a key, or the value of a field.
    bool at_field() const { return in_element_ && depth_ == 2; }
    bool scalar() {
        if (at_field()) element_.clear(field_);
        return true;
    }
    // A list nested deeper than any JSON the program reads is refused like a text that is no JSON.
    bool open() {
        if (at_field()) element_.clear(field_);
        return ++depth_ <= json::kMaxDepth;
    }
    void finish_element() {
        if (!element_.phone) return;
        BlocklistRecord record;
        record.msisdn = std::move(*element_.phone);
        if (element_.id) {
            record.has_id = true;
            record.id = *element_.id;
        }
        if (element_.added_at) {
            record.has_added_at = true;
            record.added_at = *element_.added_at;
        }
        if (element_.source) record.source = source_index(*element_.source);
        out_.records.push_back(std::move(record));
    }
    std::uint16_t source_index(const std::string& text) {
        auto& sources = out_.sources;
        auto it = std::find(sources.begin(), sources.end(), text);
        if (it != sources.end()) return static_cast<std::uint16_t>(it - sources.begin() + 1);
        if (sources.size() >= std::numeric_limits<std::uint16_t>::max()) return 0;  // past that, kept as none
        sources.push_back(text);
        return static_cast<std::uint16_t>(sources.size());
    }

    ListAnswer& out_;
    Element element_;
    Field field_ = Field::None;
    int depth_ = 0;
    bool top_is_array_ = false;
    bool in_element_ = false;
};

// The phone texts read into msisdns, all in one call: a long list is spread over worker processes, and each
// start of them costs more than a block of numbers does. The records left without digits dropped, the others
// kept in order.
void normalise_numbers(std::vector<BlocklistRecord>& records) {
    std::vector<std::string_view> texts;
    texts.reserve(records.size());
    for (const BlocklistRecord& r : records) texts.push_back(r.msisdn);
    std::vector<PhoneInfo> infos = normalize_phone_views(texts);
    texts = {};
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string& msisdn = infos[i].msisdn;
        records[i].msisdn = msisdn.empty() ? keep_digits(records[i].msisdn) : std::move(msisdn);
    }
    std::erase_if(records, [](const BlocklistRecord& r) { return r.msisdn.empty(); });
}

// A field of 1 to `most` digits at text[i].
std::optional<int> small_number(std::string_view text, std::size_t& i, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    int value = 0;
    while (i < text.size() && n < most && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        ++i;
        ++n;
    }
    if (n < least) return std::nullopt;
    return value;
}

bool take(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

// "YYYY-MM-DD hh:mm:ss" or with "T" between date and time, as a local time.
std::optional<date::local_seconds> local_date_time(std::string_view text) {
    std::size_t i = 0;
    const auto year = small_number(text, i, 4, 4);
    if (!year || !take(text, i, '-')) return std::nullopt;
    const auto month = small_number(text, i, 1, 2);
    if (!month || !take(text, i, '-')) return std::nullopt;
    const auto day = small_number(text, i, 1, 2);
    if (!day || i >= text.size() || (text[i] != ' ' && text[i] != 'T')) return std::nullopt;
    ++i;
    const auto hour = small_number(text, i, 1, 2);
    if (!hour || !take(text, i, ':')) return std::nullopt;
    const auto minute = small_number(text, i, 1, 2);
    if (!minute || !take(text, i, ':')) return std::nullopt;
    const auto second = small_number(text, i, 1, 2);
    if (!second || i != text.size() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    if (!ymd.ok()) return std::nullopt;
    return date::local_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
           std::chrono::seconds{*second};
}

const date::time_zone* paris() {
    static const date::time_zone* zone = [] () -> const date::time_zone* {
        try {
            return date::locate_zone("Europe/Paris");
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return zone;
}

}  // namespace

std::optional<std::int64_t> entry_id_from_text(std::string_view text) {
    text = trim_white_space(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> date_added_seconds(std::string_view text) {
    text = trim_white_space(text);
    if (auto t = parse_rfc3339(text)) return t->utc_seconds();
    const auto local = local_date_time(text);
    const date::time_zone* zone = paris();
    if (!local || !zone) return std::nullopt;
    const date::local_info info = zone->get_info(*local);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // Unique, or the repeated autumn hour: the first offset gives the earlier instant.
    return (*local - info.first.offset).time_since_epoch().count();
}

namespace {

// The text between the feeding thread and the parsing one: pieces queued up to a bound, read by the parser
// as a stream buffer. Either side can end the exchange: the feeder closes it after the last piece, the parser
// abandons it once it is done (a feeder waiting for room then stops waiting).
class PieceQueue final : public std::streambuf {
public:
    bool push(std::string_view piece) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return abandoned_ || queued_ < kMostQueued; });
        if (abandoned_) return false;
        if (piece.empty()) return true;  // the parser is given no empty piece: it would read it as the end
        queued_ += piece.size();
        pieces_.emplace_back(piece);
        ready_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        room_.notify_one();
    }

protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        queued_ -= current_.size();
        current_.clear();
        room_.notify_one();
        ready_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
        if (pieces_.empty()) {
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
        current_ = std::move(pieces_.front());
        pieces_.pop_front();
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_.front());
    }

private:
    static constexpr std::size_t kMostQueued = 1 << 20;  // bytes waiting, the piece being parsed included

    std::mutex mutex_;
    std::condition_variable ready_;  // a piece, or the end, has come
    std::condition_variable room_;   // the parser took a piece, or gave up
    std::deque<std::string> pieces_;
    std::string current_;
    std::size_t queued_ = 0;
    bool closed_ = false;
    bool abandoned_ = false;
};

}  // namespace

struct ListAnswerStream::Parse {
    PieceQueue queue;
    ListAnswer answer;
    bool json = false;
    std::jthread parser;

    void run() {
        try {
            std::istream in(&queue);
            ListAnswerReader reader(answer);
            json = Json::sax_parse(in, &reader);
        } catch (const std::exception&) {
            json = false;  // no memory left for the records: no answer
        }
        queue.abandon();
    }
};

ListAnswerStream::ListAnswerStream() : parse_(std::make_unique<Parse>()) {}

ListAnswerStream::~ListAnswerStream() {
    if (!parse_) return;
    parse_->queue.close();
    if (parse_->parser.joinable()) parse_->parser.join();
}

bool ListAnswerStream::feed(std::string_view piece) {
    if (!parse_) return false;
    if (!parse_->parser.joinable()) {
        try {
            parse_->parser = std::jthread([parse = parse_.get()] { parse->run(); });
        } catch (const std::system_error&) {
            return false;  // no thread to be had: the answer cannot be read
        }
    }
    return parse_->queue.push(piece);
}

std::optional<ListAnswer> ListAnswerStream::finish() {
    if (!parse_) return std::nullopt;
    std::unique_ptr<Parse> parse = std::move(parse_);
    parse->queue.close();
    if (!parse->parser.joinable()) return read_list_answer("");
    parse->parser.join();
    if (!parse->json) return std::nullopt;
    normalise_numbers(parse->answer.records);
    return std::move(parse->answer);
}

std::optional<ListAnswer> read_list_answer(std::string_view text) {
    ListAnswer out;
    // One record per object at most: the count of "{" bounds the records, so the list is allocated once.
    if (const auto first = text.find_first_not_of(" \t\r\n"); first != std::string_view::npos && text[first] == '[')
        out.records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')));
    ListAnswerReader reader(out);
    if (!Json::sax_parse(text, &reader)) return std::nullopt;
    normalise_numbers(out.records);
    return out;
}

}  // namespace plumet
