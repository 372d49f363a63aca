#include "campaign/message/phone_numbers.h"

#include "campaign/message/sending_hours.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// The process-wide numbering plan; its methods may be called from any thread.
const PhoneNumberUtil& numbering_plan() { return *PhoneNumberUtil::GetInstance(); }

// "+" and the text: the form in which the numbering plan reads a number with its country code.
std::string with_plus(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out.push_back('+');
    out.append(text);
    return out;
}


bool holds_letter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
        if (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))) return true;
    }
    return false;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, i)))) return false;
    return true;
}

}  // namespace

std::string keep_digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (is_ascii_digit(c)) out.push_back(c);
    return out;
}

std::string canonical_phone_digits(std::string_view text) {
    std::string d = keep_digits(text);
    if (d.starts_with("00")) d.erase(0, 2);
    if (d.size() > 10 && d.starts_with('0')) d.erase(0, 1);
    if (d.starts_with('0')) d.replace(0, 1, "33");
    for (const auto& [found, written] : PREFIX_REWRITES)
        if (d.starts_with(found)) d.replace(0, found.size(), written);
    return d;
}

namespace {

// The calling codes whose national numbers have nine digits and the trunk prefix 0: metropolitan France
// and the overseas departments.
constexpr std::array<std::string_view, 5> kNineDigitCodes = {"33", "262", "590", "594", "596"};

// The number that reading "+" and the digits gives, built without the reading when the digits are one of
// kNineDigitCodes and nine digits not starting with 0 (the shape of nearly every number of a list): the
// reading takes the shortest known code first (no shorter prefix of these codes is one), and strips no trunk
// prefix from national digits that do not begin with it, so the number is that code and those digits.
// The index in kNineDigitCodes of the code of digits of the common shape (ASCII digits only), if they have it.
std::optional<std::size_t> common_shape_code(std::string_view digits) {
    for (std::size_t i = 0; i < kNineDigitCodes.size(); ++i) {
        const std::string_view code = kNineDigitCodes[i];
        if (digits.size() != code.size() + 9 || !digits.starts_with(code) || digits[code.size()] == '0') continue;
        if (!std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(code.size()), digits.end(), is_ascii_digit))
            continue;
        return i;
    }
    return std::nullopt;
}

std::optional<PhoneNumber> read_common_shape(std::string_view digits) {
    if (const auto index = common_shape_code(digits)) {
        const std::string_view code = kNineDigitCodes[*index];
        std::uint64_t national = 0;
        for (char c : digits.substr(code.size())) national = national * 10 + static_cast<std::uint64_t>(c - '0');
        std::int32_t calling = 0;
        for (char c : code) calling = calling * 10 + (c - '0');
        PhoneNumber number;
        number.set_country_code(calling);
        number.set_national_number(national);
        return number;
    }
    return std::nullopt;
}

// The msisdn of canonical digits as the numbering plan's parser reads them, with the number read; nothing when
// the parser cannot read them.
std::optional<std::pair<PhoneNumber, std::string>> parse_with_plan(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    const PhoneNumberUtil& plan = numbering_plan();
    PhoneNumber number;
    if (plan.Parse(with_plus(digits), "FR", &number) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
    std::string msisdn;
    plan.Format(number, PhoneNumberUtil::E164, &msisdn);
    if (msisdn.starts_with('+')) msisdn.erase(0, 1);
    return std::pair{std::move(number), std::move(msisdn)};
}

// The region, the validity and the kind of a number read, with its msisdn.
PhoneInfo describe(const PhoneNumber& number, std::string msisdn) {
    const PhoneNumberUtil& plan = numbering_plan();
    PhoneInfo info;
    info.msisdn = std::move(msisdn);
    std::string region;
    plan.GetRegionCodeForNumber(number, &region);
    // "ZZ" is the plan's unknown region and "001" its non-geographic entity: neither names a country.
    if (region != "ZZ" && region != "001") info.country = std::move(region);
    // The plan's validity test is "the region of the number gives it a type": asking for the type answers both
    // and spares a second run of the region's patterns.
    const PhoneNumberUtil::PhoneNumberType type = plan.GetNumberType(number);
    info.valid = type != PhoneNumberUtil::UNKNOWN;
    info.mobile = type == PhoneNumberUtil::MOBILE || type == PhoneNumberUtil::FIXED_LINE_OR_MOBILE;
    return info;
}

// The canonical digits read by the numbering plan's parser.
PhoneInfo read_with_plan(std::string_view digits) {
    auto read = parse_with_plan(digits);
    if (!read) return {};
    return describe(read->first, std::move(read->second));
}

// The international form of the numbers of one code of the common shape, by the first digit of their national
// number: the numbering plan's print of one such number with 'd' in place of each of its digits, or nothing when
// that print is not the number's digits in order with signs between them.
using ShapeLayouts = std::array<std::array<std::string, 10>, kNineDigitCodes.size()>;

std::string layout_of_print(std::string_view digits, std::string_view print) {
    std::string layout;
    std::size_t next = 0;
    for (char c : print) {
        if (!is_ascii_digit(c)) {
            layout.push_back(c);
            continue;
        }
        if (next == digits.size() || digits[next] != c) return {};
        ++next;
        layout.push_back('d');
    }
    return next == digits.size() ? layout : std::string();
}

const ShapeLayouts& common_shape_layouts() {
    static const ShapeLayouts layouts = [] {
        ShapeLayouts out;
        for (std::size_t code = 0; code < kNineDigitCodes.size(); ++code)
            for (char first = '1'; first <= '9'; ++first) {
                const std::string digits = std::string(kNineDigitCodes[code]) + first + "12345678";
                out[code][static_cast<std::size_t>(first - '0')] =
                    layout_of_print(digits, format_phone_by_reading(digits));
            }
        return out;
    }();
    return layouts;
}

}  // namespace

std::string phone_msisdn(std::string_view text) {
    std::string digits = canonical_phone_digits(text);
    if (common_shape_code(digits)) return digits;
    auto read = parse_with_plan(digits);
    return read ? std::move(read->second) : std::string();
}

PhoneInfo normalize_phone_by_reading(std::string_view text) { return read_with_plan(canonical_phone_digits(text)); }

PhoneInfo normalize_phone(std::string_view text) {
    std::string digits = canonical_phone_digits(text);
    // The parser is most of the cost of a number, and its pattern lookups queue behind one lock of the
    // process. The E.164 form of a number of the common shape is its code and national digits: the digits.
    if (auto number = read_common_shape(digits)) return describe(*number, std::move(digits));
    return read_with_plan(digits);
}

std::optional<std::string> parse_phone_lenient(std::string_view text) {
    std::string digits = keep_digits(text);
    if (digits.size() < 2 || holds_letter(text)) return std::nullopt;
    if (PhoneInfo info = normalize_phone(text); info.valid) return std::move(info.msisdn);
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;
    digits.erase(0, first);
    return digits;
}

std::string format_phone(std::string_view msisdn) {
    // The plan's formatter runs the patterns of the number's region; the numbers of the common shape of one code
    // and first national digit print alike, so their layout, read once from the plan itself, is filled in.
    if (const auto code = common_shape_code(msisdn)) {
        const std::size_t first = static_cast<std::size_t>(msisdn[kNineDigitCodes[*code].size()] - '0');
        const std::string& layout = common_shape_layouts()[*code][first];
        if (!layout.empty()) {
            std::string out = layout;
            std::size_t next = 0;
            for (char& c : out)
                if (c == 'd') c = msisdn[next++];
            return out;
        }
    }
    return format_phone_by_reading(msisdn);
}

std::string format_phone_by_reading(std::string_view msisdn) {
    const PhoneNumberUtil& plan = numbering_plan();
    PhoneNumber number;
    if (plan.Parse(with_plus(msisdn), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::string(msisdn);
    std::string out;
    plan.Format(number, PhoneNumberUtil::INTERNATIONAL, &out);
    return out;
}

std::optional<std::string> validate_phone(std::string_view text) {
    if (is_blank(text)) return build_message("Numéro vide.");
    if (std::count_if(text.begin(), text.end(), is_ascii_digit) <= 5)
        return build_message("Trop peu de chiffres pour un numéro de téléphone.");
    const PhoneInfo info = normalize_phone(text);
    if (info.msisdn.empty()) return build_message("Ce n'est pas un numéro de téléphone lisible.");
    if (info.valid) return std::nullopt;
    if (info.country.empty()) return build_message("Indicatif de pays inconnu.");
    return build_message("Numéro invalide pour ce pays (longueur ou préfixe).");
}

std::optional<Territory> territory_label(std::string_view region) {
    static constexpr std::pair<std::string_view, Territory> kTerritories[] = {
        {"FR", {"en métropole", "Europe/Paris"}},
        {"GP", {"en Guadeloupe", "America/Guadeloupe"}},
        {"MQ", {"en Martinique", "America/Martinique"}},
        {"GF", {"en Guyane", "America/Cayenne"}},
        {"BL", {"à Saint-Barthélemy", "America/St_Barthelemy"}},
        {"MF", {"à Saint-Martin", "America/Marigot"}},
        {"PM", {"à Saint-Pierre-et-Miquelon", "America/Miquelon"}},
        {"RE", {"à la Réunion", "Indian/Reunion"}},
        {"YT", {"à Mayotte", "Indian/Mayotte"}},
        {"NC", {"en Nouvelle-Calédonie", "Pacific/Noumea"}},
        {"PF", {"en Polynésie française", "Pacific/Tahiti"}},
        {"WF", {"à Wallis-et-Futuna", "Pacific/Wallis"}},
    };
    for (const auto& [code, territory] : kTerritories)
        if (code == region) return territory;
    return std::nullopt;
}

std::vector<OffHoursDestination> describe_destinations(const std::map<std::string, std::int64_t>& counts,
                                                       std::chrono::sys_seconds moment) {
    std::vector<OffHoursDestination> out;
    for (const auto& [region, count] : counts) {
        if (count <= 0) continue;
        const auto territory = territory_label(region);
        if (!territory) continue;
        if (auto local = format_next_allowed_time(moment, territory->time_zone))
            out.push_back(OffHoursDestination{std::string(territory->label), count, std::move(*local)});
    }
    return out;
}

std::string phone_country(std::string_view msisdn) {
    const std::string digits = canonical_phone_digits(with_plus(msisdn));
    const PhoneNumberUtil& plan = numbering_plan();
    PhoneNumber number;
    if (auto common = read_common_shape(digits)) {
        number = *common;
    } else if (digits.empty() ||
               plan.Parse(with_plus(digits), "FR", &number) != PhoneNumberUtil::NO_PARSING_ERROR) {
        return {};
    }
    std::string region;
    plan.GetRegionCodeForNumber(number, &region);
    // As describe: neither the unknown region nor the non-geographic entity names a country.
    if (region == "ZZ" || region == "001") return {};
    return region;
}

}  // namespace plumet
