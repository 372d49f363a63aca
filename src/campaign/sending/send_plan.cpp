/*
 * Turns batch settings, a number of recipients and an optional send date into timed batches, or
 * into the sentence that refuses them. plan_schedule first settles the start and its offset, then
 * returns a single batch when no split is needed, and otherwise checks size, batch count, spacing
 * and the last departure before building the list. The order matters, as later arithmetic relies
 * on the limits checked earlier.
 */
#include "campaign/sending/send_plan.h"

#include <ctime>

#include "campaign/store/document_data.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// An instant to the nanosecond: whole seconds since 1970 and the fraction, compared in that order.
struct Instant {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;  // 0 to 999,999,999
    // The defaulted comparison follows the order of declaration, so seconds must stay ahead of
    // nanos, and nanos must stay below one second for the result to be right.
    auto operator<=>(const Instant&) const = default;
    Instant plus(std::int64_t s) const { return Instant{seconds + s, nanos}; }
};

Instant instant_of(const SendMoment& now) {
    return Instant{now.utc.time_since_epoch().count(), static_cast<std::int64_t>(now.fraction.count())};
}

std::int32_t offset_minutes_of(const SendMoment& now) { return static_cast<std::int32_t>(now.offset.count() / 60); }

// The local wall-clock time of an instant in an offset, written with a strftime format.
std::string format_local(std::int64_t utc_seconds, std::int32_t offset_minutes, std::string_view format) {
    const std::int64_t local = utc_seconds + std::int64_t{offset_minutes} * 60;
    // Division rounds toward zero, so times before 1970 are shifted to round down instead. For
    // local = -1, (-1 - 86399) / 86400 is day -1, and secs becomes 86399, or 23:59:59 on 31
    // December 1969.
    const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const std::int64_t secs = local - days * 86400;
    const CivilDate date = civil_from_days(days);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year - 1900);
    tm.tm_mon = static_cast<int>(date.month) - 1;
    tm.tm_mday = static_cast<int>(date.day);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs / 60 % 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    // days % 7 can be as low as -6, and adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
    // Thursday, and day -1 gives 10 % 7 = 3, Wednesday.
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    char out[128];
    const std::string fmt(format);
    // The format is the date format of the translation table, the one text that varies here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n = std::strftime(out, sizeof out, fmt.c_str(), &tm);
#pragma GCC diagnostic pop
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified; taking n
    // characters then gives an empty string.
    return std::string(out, n);
}

// n / d rounded up, without the wrap of n + d - 1 near the top of the range.
std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) { return n / d + (n % d != 0 ? 1 : 0); }

}  // namespace

std::string batch_time_text(std::int64_t utc_seconds, std::int32_t offset_minutes) {
    Rfc3339Time t;
    t.local_seconds = utc_seconds + std::int64_t{offset_minutes} * 60;
    t.offset_minutes = offset_minutes;
    std::string text = format_rfc3339(t);
    // The last six characters are the numeric offset, such as "+00:00".
    if (offset_minutes == 0) text.replace(text.size() - 6, 6, "Z");
    return text;
}

std::expected<Batches, std::string> read_batches_setting(Store& store) {
    auto value = get_setting(store, "batches");
    if (!value) return std::unexpected(value.error());
    if (!*value) return Batches{};
    return json::from_value<Batches>(**value).value_or(Batches{});
}

std::expected<SchedulePlan, std::string> plan_schedule(const Batches& batches, std::uint64_t recipients,
                                                       std::optional<std::string_view> send_date,
                                                       const SendMoment& now) {
    const Instant present = instant_of(now);
    Instant start = present;
    std::int32_t offset = offset_minutes_of(now);
    if (send_date) {
        const auto read = parse_rfc3339(*send_date);
        if (!read) return std::unexpected(build_message("Date d'envoi illisible."));
        start = Instant{read->utc_seconds(), read->nanos};  // written to the second, compared to the nanosecond
        offset = read->offset_minutes;
        // The fraction of the present counts: at 10:00:00.5, a date of 10:05:00 is refused and
        // 10:05:01 is accepted.
        if (start < present.plus(kMinLeadMinutes * 60))
            return std::unexpected(build_message("Un envoi planifié doit partir au moins {min} minutes plus tard.",
                                                 {{"min", std::to_string(kMinLeadMinutes)}}));
    }
    // Without a send date the start is the present, so this can only refuse a given date.
    if (start > present.plus(kHorizonSeconds))
        return std::unexpected(build_message("L'envoi ne peut pas être planifié à plus de 90 jours."));

    const auto at = [&](std::int64_t i) -> std::optional<std::string> {
        // No time means the first batch leaves at once. Later batches have one even without a send
        // date, counted from now.
        if (i == 0 && !send_date) return std::nullopt;
        return batch_time_text(start.seconds + i * batches.interval_minutes * 60, offset);
    };

    // Sizes below 2 count as 1 here, so a lone recipient gets one batch even when the size is 0 or
    // negative. No recipients at all also end in one batch, of 0, which keeps the plan from being
    // empty.
    const std::uint64_t effective_size = batches.size >= 2 ? static_cast<std::uint64_t>(batches.size) : 1;
    if (!batches.enabled || recipients <= effective_size) return SchedulePlan{BatchSlot{recipients, at(0)}};

    // This must come before the conversion to unsigned: 0 would divide by zero in ceil_div, and a
    // negative size would turn into a huge one.
    if (batches.size <= 0) return std::unexpected(build_message("Indiquez le nombre de SMS par tranche."));
    const auto size = static_cast<std::uint64_t>(batches.size);
    const std::uint64_t count = ceil_div(recipients, size);
    if (count > static_cast<std::uint64_t>(kMaxBatches)) {
        const std::string n = group_digits_unsigned(count);
        const std::string size_text = group_digits(batches.size);
        const std::string max = group_digits(kMaxBatches);
        // The smallest size that fits the limit: 250,000 recipients by 1,000 make 250 batches, and
        // 250,000 / 100 gives 2,500.
        const std::string min = group_digits_unsigned(ceil_div(recipients, kMaxBatches));
        return std::unexpected(build_message(
            "{n} tranches de {size} : c'est au-delà de {max} tranches. Augmentez la taille des tranches (au moins "
            "{min}).",
            {{"n", n}, {"size", size_text}, {"max", max}, {"min", min}}));
    }
    // Bounding the spacing before the multiplications below keeps them far from overflow: at most
    // 99 × 129,600 × 60 seconds.
    if (batches.interval_minutes > kMaxIntervalMinutes)
        return std::unexpected(
            build_message("Espacement trop grand : l'envoi ne peut pas être planifié à plus de 90 jours."));
    if (batches.interval_minutes < kMinIntervalMinutes)
        return std::unexpected(build_message("Espacez les tranches d'au moins {min} minutes.",
                                             {{"min", std::to_string(kMinIntervalMinutes)}}));
    const std::int64_t batches_count = static_cast<std::int64_t>(count);  // at most 100 from here
    // There is one gap fewer than there are batches: 3 batches 60 minutes apart end 2 hours after
    // the start. The horizon is still counted from now, not from the send date.
    const Instant last = start.plus((batches_count - 1) * batches.interval_minutes * 60);
    if (last > present.plus(kHorizonSeconds)) {
        const std::string date = format_local(last.seconds, offset, translate("%d/%m/%Y à %H:%M"));
        return std::unexpected(build_message(
            "La dernière tranche partirait le {date} : l'envoi ne peut pas être planifié à plus de 90 jours. "
            "Réduisez l'espacement ou augmentez la taille des tranches.",
            {{"date", date}}));
    }

    SchedulePlan plan;
    plan.reserve(static_cast<std::size_t>(batches_count));
    for (std::int64_t i = 0; i < batches_count; ++i) {
        // The last batch takes the remainder: 2,500 by 1,000 gives 1,000, 1,000 and 500. An exact
        // multiple leaves a full last batch, never an empty one.
        const std::uint64_t n = i + 1 < batches_count ? size : recipients - (count - 1) * size;
        plan.push_back(BatchSlot{n, at(i)});
    }
    return plan;
}

}  // namespace plumet
