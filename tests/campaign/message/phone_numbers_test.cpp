#include "campaign/message/phone_numbers.h"
#include "campaign/message/phone_workers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "campaign/message/sending_hours.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

struct Typed {
    std::string text;
    PhoneInfo expected;
};

void expect_normalized(const std::vector<Typed>& cases) {
    for (const auto& c : cases) {
        const PhoneInfo got = normalize_phone(c.text);
        EXPECT_EQ(got.msisdn, c.expected.msisdn) << "[" << c.text << "]";
        EXPECT_EQ(got.country, c.expected.country) << "[" << c.text << "]";
        EXPECT_EQ(got.valid, c.expected.valid) << "[" << c.text << "]";
        EXPECT_EQ(got.mobile, c.expected.mobile) << "[" << c.text << "]";
    }
}

TEST(CanonicalPhoneDigits, Rules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc", ""},
        {"\u0660\u0666\u0661\u0662", ""},     // other scripts' digits are not digits here
        {"00", ""},                          // the international prefix alone
        {"0", "33"},
        {"06 12 34 56 78", "33612345678"},
        {"+33 6 12 34 56 78", "33612345678"},
        {"0033 6 12 34 56 78", "33612345678"},
        {"+33 (0)6 12 34 56 78", "33612345678"},   // rows of the trunk 0
        {"+33 (0)1 42 68 53 00", "33142685300"},
        {"0000600000000", "33600000000"},           // 00 off, then one 0 of the 11 left, then 0 -> 33
        {"044 20 7946 0958", "442079460958"},       // 12 digits: the 0 goes, an international number remains
        {"0692 12 34 56", "262692123456"},
        {"+33 (0)6 92 12 34 56", "262692123456"},   // the trunk-0 row first, then the Réunion row
        {"3306 39 00 12 34", "262639001234"},
        {"0508 41 12 34", "508411234"},
        {"06 99 12 34 56", "33699123456"},          // 699 is not an overseas prefix
        {"12345", "12345"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(canonical_phone_digits(in), out) << "[" << in << "]";
    EXPECT_EQ(keep_digits("T\u00E9l. +33 (0)6-12\u00A034\u0663"), "33061234");
}

TEST(NormalizePhone, NationalAndInternationalFormsOfOneNumber) {
    const PhoneInfo mobile{"33600000000", "FR", true, true};
    expect_normalized({
        {"06 00 00 00 00", mobile},
        {"0600000000", mobile},
        {"+33 6 00 00 00 00", mobile},
        {"+33600000000", mobile},
        {"0033 6 00 00 00 00", mobile},
        {"+33 (0)6 00 00 00 00", mobile},
        {"0033 (0)6 00 00 00 00", mobile},
        {"0000600000000", mobile},
        {"06.00.00.00.00", mobile},
        {"06-00-00-00-00", mobile},
        {"(06) 00 00 00 00", mobile},
        {" 06 00 00 00 00 #", mobile},
    });
}

TEST(NormalizePhone, OverseasDepartmentsAndTerritories) {
    const std::vector<std::pair<std::string, std::string>> same_number = {
        {"0692 12 34 56", "+262 692 12 34 56"},
        {"0639 00 12 34", "+262 639 00 12 34"},
        {"0690 12 34 56", "+590 690 12 34 56"},
        {"0694 12 34 56", "+594 694 12 34 56"},
        {"0696 12 34 56", "+596 696 12 34 56"},
        {"0262 12 34 56", "+262 262 12 34 56"},
        {"0269 61 12 34", "+262 269 61 12 34"},
        {"0590 27 12 34", "+590 590 27 12 34"},
        {"0594 12 34 56", "+594 594 12 34 56"},
        {"0596 30 12 34", "+596 596 30 12 34"},
        {"0508 41 12 34", "+508 41 12 34"},
        {"+33 (0)6 92 12 34 56", "00262 692 12 34 56"},
    };
    for (const auto& [national, international] : same_number)
        EXPECT_EQ(normalize_phone(national), normalize_phone(international)) << national;

    expect_normalized({
        {"0692 12 34 56", {"262692123456", "RE", true, true}},
        {"0639 00 12 34", {"262639001234", "YT", true, true}},
        {"0690 12 34 56", {"590690123456", "GP", true, true}},
        {"0694 12 34 56", {"594694123456", "GF", true, true}},
        {"0696 12 34 56", {"596696123456", "MQ", true, true}},
        {"0262 12 34 56", {"262262123456", "RE", true, false}},
        {"0269 61 12 34", {"262269611234", "YT", true, false}},
        {"0590 27 12 34", {"590590271234", "BL", true, false}},
        {"0594 12 34 56", {"594594123456", "GF", true, false}},
        {"0596 30 12 34", {"596596301234", "MQ", true, false}},
        {"0508 41 12 34", {"508411234", "PM", true, false}},
        {"+687 75 12 34", {"687751234", "NC", true, true}},
        {"+689 87 12 34 56", {"68987123456", "PF", true, true}},
        {"+681 72 12 34", {"681721234", "WF", true, true}},
    });
}

TEST(NormalizePhone, LandlinesAndMobiles) {
    expect_normalized({
        {"01 42 68 53 00", {"33142685300", "FR", true, false}},
        {"04 72 00 12 34", {"33472001234", "FR", true, false}},
        {"09 12 34 56 78", {"33912345678", "FR", true, false}},
        {"08 00 12 34 56", {"33800123456", "FR", true, false}},
        {"06 12 34 56 78", {"33612345678", "FR", true, true}},
        {"07 56 12 34 56", {"33756123456", "FR", true, true}},
        {"+44 20 7946 0958", {"442079460958", "GB", true, false}},
        {"+49 30 123456", {"4930123456", "DE", true, false}},
        {"+1 650 253 0000", {"16502530000", "US", true, true}},  // fixed line or mobile counts as mobile
    });
}

TEST(NormalizePhone, InvalidEmptyAndUnreadable) {
    expect_normalized({
        {"", {}},
        {"   ", {}},
        {"abc", {}},
        {"1", {}},
        {"0", {}},
        {"+999 123456", {}},                                      // no such country code
        {"06 12 34 56", {"336123456", "FR", false, false}},       // too short, still an msisdn
        {"07 12 34 56 78", {"33712345678", "FR", false, false}},  // no such mobile range
        {"06 12 34 56 78 9", {"6123456789", "", false, false}},  // 11 digits: read as +61, no region fits
        {"+888 123 456", {"888123456", "", false, false}},        // non-geographic code, invalid number
        {"+800 1234 5678", {"80012345678", "", true, false}},     // non-geographic code, valid number
    });
}

TEST(NormalizePhone, LettersAndExtraSignsAreIgnored) {
    expect_normalized({
        {"T\u00E9l. : 06 12 34 56 78", {"33612345678", "FR", true, true}},
        {"06 12 34 56 78 (portable)", {"33612345678", "FR", true, true}},
        {"+33612345678;", {"33612345678", "FR", true, true}},
        // Every digit counts, an extension's too: a 0 and eleven digits are read as an international number.
        {"06 12 34 56 78 poste 12", {"61234567812", "AU", true, false}},
    });
}

// The numbers of the common shape are built without the parser: every national prefix of every code of that
// shape, in the forms people write, and the shapes just beside it (a digit more or less, a 0 after the code),
// read as the parser reads them.
TEST(NormalizePhone, CommonShapeReadsAsTheParserDoes) {
    std::uint64_t seed = 88172645463325252ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<std::string> texts;
    for (const std::string code : {"33", "262", "590", "594", "596", "508", "3", "26"}) {
        for (int prefix = 0; prefix < 1000; ++prefix) {
            std::string national = std::to_string(prefix);
            national.insert(0, 3 - national.size(), '0');
            const std::string rest = std::to_string(1'000'000 + next() % 9'000'000).substr(1);
            const std::string number = national + rest;  // nine digits
            texts.push_back("+" + code + " " + number);
            texts.push_back("00" + code + number);
            texts.push_back(code + "." + number.substr(0, 4) + "-" + number.substr(4));
            if (code == "33") texts.push_back("0" + number.substr(0, 1) + " " + number.substr(1));
            if (prefix % 50 == 0) {
                texts.push_back("+" + code + number.substr(1));  // eight digits
                texts.push_back("+" + code + number + "7");      // ten digits
                texts.push_back("+" + code + " 0" + number.substr(1));
            }
        }
    }
    std::size_t valid = 0, mobile = 0;
    for (const std::string& text : texts) {
        const PhoneInfo fast = normalize_phone(text);
        ASSERT_EQ(fast, normalize_phone_by_reading(text)) << "[" << text << "]";
        valid += fast.valid;
        mobile += fast.mobile;
    }
    // The set spans valid and invalid numbers, mobiles and landlines.
    EXPECT_GT(valid, texts.size() / 10);
    EXPECT_LT(valid, texts.size());
    EXPECT_GT(mobile, 100u);
    EXPECT_LT(mobile, valid);
}

// The region alone is the region normalize_phone gives, for stored msisdns of every kind of code (one region,
// several sharing a code, non-geographic, unknown) and for texts that are no msisdn.
TEST(PhoneCountry, TheRegionNormalizePhoneGives) {
    std::vector<std::string> texts = {
        "33612345678", "33123456789", "33700000000", "262692123456", "262269601234", "590690123456",
        "590590271234", "590590871234", "594694123456", "596696123456", "508551234", "687751234",
        "12025550123", "14165550123", "18095550123", "447700900123", "79123456789", "77012345678",
        "61412345678", "80012345678", "88212345678", "3361234567", "336123456789", "9991234567",
        "", "0", "12", "+33 6 12 34 56 78", "06 12 34 56 78", "abc", "00447700900123",
    };
    for (int i = 0; i < 200; ++i) texts.push_back(std::to_string(1'000'000 + i * 7919) + std::to_string(i % 97));
    std::size_t with_region = 0;
    for (const std::string& text : texts) {
        const std::string expected = normalize_phone("+" + text).country;
        EXPECT_EQ(phone_country(text), expected) << "[" << text << "]";
        with_region += !expected.empty();
    }
    EXPECT_GT(with_region, 15u);
    EXPECT_LT(with_region, texts.size());
}

TEST(NormalizePhones, ParallelFormGivesTheSerialAnswers) {
    EXPECT_TRUE(normalize_phones({}).empty());
    const std::vector<std::string> forms = {"0{}", "+33 {}", "0033 (0){}", "{} bad", "", "0{}9", "+262 {}"};
    std::vector<std::string> texts;
    for (int i = 0; i < 6000; ++i) {
        std::string digits = std::to_string(600000000 + i * 12347 % 300000000);
        std::string form = forms[i % forms.size()];
        if (auto at = form.find("{}"); at != std::string::npos) form.replace(at, 2, digits);
        texts.push_back(form);
    }
    const std::vector<PhoneInfo> parallel = normalize_phones(texts);
    ASSERT_EQ(parallel.size(), texts.size());
    std::size_t valid = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(parallel[i], normalize_phone(texts[i])) << i << " [" << texts[i] << "]";
        valid += parallel[i].valid;
    }
    EXPECT_GT(valid, texts.size() / 3);  // the inputs are not all rejected alike
}

// A list split between eight worker processes (what every list of 10,000 or more used to get on eight cores,
// and now only one of a million): every answer lands at its own index, and the texts that a
// worker reads differently from this process (none should) would show. Among them a text whose length takes more
// than 16 bits, and one of more digits than the numbering plan's parser reads (not both at once: the parser's
// patterns take minutes over tens of thousands of digits, and show nothing more).
TEST(NormalizePhones, WorkerProcessesGiveTheSerialAnswers) {
    std::vector<std::string> texts;
    for (int i = 0; i < 48000; ++i) texts.push_back("06 " + std::to_string(10000000 + i));
    const std::vector<std::pair<std::size_t, std::string>> odd = {
        {0, ""}, {1, "abc"}, {7000, "+44 20 7946 0958"}, {23999, "0123456789"}, {24000, "T\u00E9l\u00A0: 06"},
        {47999, std::string("0612\0" "345678", 11)}, {30000, std::string(70000, ' ') + "06 12 34 56 78"},
        {30001, std::string(300, '7')}};
    for (const auto& [at, text] : odd) texts[at] = text;
    const std::vector<PhoneInfo> out = normalize_phones_by_workers(texts, 8);
    ASSERT_EQ(out.size(), texts.size());
    std::size_t checked = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool special = std::any_of(odd.begin(), odd.end(), [&](const auto& o) { return o.first == i; });
        if (special) {
            EXPECT_EQ(out[i], normalize_phone(texts[i])) << i;
            continue;
        }
        ASSERT_EQ(out[i], (PhoneInfo{"336" + std::to_string(10000000 + i), "FR", true, true})) << i;
        ++checked;
    }
    EXPECT_EQ(checked, texts.size() - odd.size());
}

// A worker process of the program costs as much to start as tens of thousands of numbers take on one core, and
// more when several start at once: each is given at least 125,000 (up to one a core, 32 at most), and a list
// that would give fewer than two workers stays on the calling thread.
TEST(PhoneWorkers, StartedOnlyWhereTheyPay) {
    struct Case {
        std::size_t texts, cores, workers;
    };
    const std::vector<Case> cases = {
        {0, 8, 0},          {10'000, 8, 0},     {100'000, 8, 0},      {249'999, 8, 0},         {250'000, 8, 2},
        {374'999, 8, 2},    {500'000, 8, 4},    {1'000'000, 8, 8},    {1'000'000, 4, 4},       {1'000'000, 1, 0},
        {1'000'000, 2, 2},  {300'000, 1, 0},    {5'000'000, 64, 32},  {4'000'000, 64, 32},     {3'999'999, 64, 31},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phone_worker_count(c.texts, c.cores), c.workers) << c.texts << " texts on " << c.cores << " cores";
}

// The list cut into parts of the same length, the last one shorter (or missing): the texts that open and close
// each part, odd ones among them, come back at their own index with the serial answers.
TEST(PhoneWorkers, EverySplitGivesTheSerialAnswersInOrder) {
    const std::vector<std::string> odd = {"",
                                          "abc",
                                          "+44 20 7946 0958",
                                          "0123456789",
                                          "T\u00E9l\u00A0: 06",
                                          std::string("0612\0" "345678", 11),
                                          std::string(70000, ' ') + "06 12 34 56 78",
                                          "+262 692 12 34 56",
                                          "0033 (0)6 12 34 56 78"};
    struct Case {
        std::size_t texts, workers;
    };
    // 3001 texts: parts of 3001, 1501 + 1500, 1001 * 2 + 999, 751 * 3 + 748; 10 texts in 4: 3 + 3 + 3 + 1;
    // 9 texts in 4: three parts of 3 and no fourth.
    for (const Case c : {Case{3001, 1}, Case{3001, 2}, Case{3001, 3}, Case{3001, 4}, Case{10, 4}, Case{9, 4}}) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < c.texts; ++i) texts.push_back("06 " + std::to_string(10000000 + i * 37));
        const std::vector<std::string> plain = texts;
        const std::size_t per = (c.texts + c.workers - 1) / c.workers;
        std::size_t next_odd = 0;
        for (std::size_t first = 0; first < c.texts; first += per) {
            texts[first] = odd[next_odd++ % odd.size()];
            texts[std::min(first + per, c.texts) - 1] = odd[next_odd++ % odd.size()];
        }
        const std::vector<PhoneInfo> out = normalize_phones_by_workers(texts, c.workers);
        ASSERT_EQ(out.size(), texts.size()) << c.texts << " in " << c.workers;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(out[i], normalize_phone(texts[i])) << i << " of " << c.texts << " in " << c.workers;
            if (texts[i] == plain[i]) {
                ASSERT_EQ(out[i], (PhoneInfo{"336" + std::to_string(10000000 + i * 37), "FR", true, true})) << i;
            }
        }
    }
}

TEST(ParsePhoneLenient, OnlyCellsThatLookLikeNumbers) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"06 12 34 56 78", "33612345678"},
        {"+262 692 12 34 56", "262692123456"},
        {"06 12 34 56 78 \u20AC", "33612345678"},   // a sign is not a letter
        {"012 345", "12345"},                      // invalid: its digits without leading zeros
        {"0007", "7"},
        {"T\u00E9l. 06 12 34 56 78", std::nullopt},
        {"0612345678x", std::nullopt},
        {"06 12 34 56 78 \u00E9", std::nullopt},
        {"\u00AA 12", std::nullopt},                 // U+00AA is alphabetic
        {"\u0416 06 12 34 56 78", std::nullopt},     // a letter of another script
        {"7", std::nullopt},
        {"0000", std::nullopt},
        {"", std::nullopt},
        {"--", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parse_phone_lenient(in), out) << "[" << in << "]";
}

TEST(FormatPhone, InternationalFormOrUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"33612345678", "+33 6 12 34 56 78"},
        {"262692123456", "+262 692 12 34 56"},
        {"442079460958", "+44 20 7946 0958"},
        {"", ""},
        {"abc", "abc"},
        {"999123456", "999123456"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(format_phone(in), out) << "[" << in << "]";
}

// The international form of every national prefix of every code of the common shape, with tails of many kinds,
// and of the shapes beside it and of other countries, printed as the numbering plan's formatter prints them; the
// msisdn alone of the same texts, as normalize_phone gives it.
TEST(FormatPhone, CommonShapeFormatsAsTheParserDoes) {
    std::uint64_t seed = 2463534242ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<std::string> msisdns;
    for (const std::string code : {"33", "262", "590", "594", "596", "508", "687", "44", "1", "3", "26"}) {
        for (int prefix = 0; prefix < 1000; ++prefix) {
            std::string national = std::to_string(prefix);
            national.insert(0, 3 - national.size(), '0');
            for (const std::string& tail : {std::string("000000"), std::string("999999"),
                                           std::to_string(1'000'000 + next() % 9'000'000).substr(1)}) {
                msisdns.push_back(code + national + tail);  // nine national digits
                if (prefix % 25 == 0) {
                    msisdns.push_back(code + national + tail.substr(1));  // eight
                    msisdns.push_back(code + national + tail + "4");      // ten
                }
            }
        }
    }
    for (const char* odd : {"", "+33612345678", "33 612345678", "3361234567x", "336123456789012345678",
                                  "0", "33", "262", "\u0663\u0663612345678"})
        msisdns.push_back(odd);
    std::size_t changed = 0;
    for (const std::string& msisdn : msisdns) {
        const std::string fast = format_phone(msisdn);
        ASSERT_EQ(fast, format_phone_by_reading(msisdn)) << "[" << msisdn << "]";
        changed += fast != msisdn;
        if (next() % 4 != 0) continue;
        for (const std::string& text : {msisdn, "0" + msisdn.substr(std::min<std::size_t>(2, msisdn.size())),
                                        "+" + msisdn, "00 " + msisdn})
            ASSERT_EQ(phone_msisdn(text), normalize_phone(text).msisdn) << "[" << text << "]";
    }
    // The set spans numbers the formatter prints and texts it leaves as they are.
    EXPECT_GT(changed, msisdns.size() / 2);
    EXPECT_LT(changed, msisdns.size());
}

TEST(ValidatePhone, FirstReasonThatApplies) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", "Numéro vide."},
        {" \t\u00A0\u3000\n", "Numéro vide."},
        {"abc", "Trop peu de chiffres pour un numéro de téléphone."},
        {"06 12 3", "Trop peu de chiffres pour un numéro de téléphone."},
        {"+999 123456", "Ce n'est pas un numéro de téléphone lisible."},
        {"+888 123 456", "Indicatif de pays inconnu."},
        {"06 12 34 56", "Numéro invalide pour ce pays (longueur ou préfixe)."},
        {"06 12 34 56 78", std::nullopt},
        {"+800 1234 5678", std::nullopt},
        {"0692 12 34 56", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(validate_phone(in), out) << "[" << in << "]";
}

TEST(ValidatePhone, EnglishInterface) {
    set_interface_language(Language::English);
    EXPECT_EQ(validate_phone(""), "Empty number.");
    EXPECT_EQ(validate_phone("06 12 34 56"), "Invalid number for this country (length or prefix).");
    set_interface_language(Language::French);
}

TEST(TerritoryLabel, FrenchTerritoriesOnly) {
    const std::vector<std::pair<std::string, std::optional<std::pair<std::string, std::string>>>> cases = {
        {"FR", {{"en métropole", "Europe/Paris"}}},
        {"GP", {{"en Guadeloupe", "America/Guadeloupe"}}},
        {"MQ", {{"en Martinique", "America/Martinique"}}},
        {"GF", {{"en Guyane", "America/Cayenne"}}},
        {"BL", {{"à Saint-Barthélemy", "America/St_Barthelemy"}}},
        {"MF", {{"à Saint-Martin", "America/Marigot"}}},
        {"PM", {{"à Saint-Pierre-et-Miquelon", "America/Miquelon"}}},
        {"RE", {{"à la Réunion", "Indian/Reunion"}}},
        {"YT", {{"à Mayotte", "Indian/Mayotte"}}},
        {"NC", {{"en Nouvelle-Calédonie", "Pacific/Noumea"}}},
        {"PF", {{"en Polynésie française", "Pacific/Tahiti"}}},
        {"WF", {{"à Wallis-et-Futuna", "Pacific/Wallis"}}},
        {"fr", std::nullopt},
        {"FRA", std::nullopt},
        {"", std::nullopt},
        {"US", std::nullopt},
    };
    for (const auto& [code, expected] : cases) {
        const auto got = territory_label(code);
        ASSERT_EQ(got.has_value(), expected.has_value()) << code;
        if (got) {
            EXPECT_EQ(got->label, expected->first) << code;
            EXPECT_EQ(got->time_zone, expected->second) << code;
        }
    }
}

}  // namespace
}  // namespace plumet

namespace plumet {
namespace {

std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int h, int min) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST(SendingHours, LocalTimeOutsideMondayToSaturdayEightToNine) {
    struct Case {
        std::chrono::sys_seconds moment;
        std::string zone;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {utc(2026, 12, 14, 21, 30), "Europe/Paris", "22:30"},       // Monday evening
        {utc(2026, 12, 14, 7, 0), "Europe/Paris", std::nullopt},    // 08:00 sharp
        {utc(2026, 12, 14, 6, 59), "Europe/Paris", "07:59"},
        {utc(2026, 12, 19, 19, 59), "Europe/Paris", std::nullopt},  // Saturday 20:59
        {utc(2026, 12, 19, 20, 0), "Europe/Paris", "21:00"},
        {utc(2026, 12, 13, 9, 0), "Europe/Paris", "dimanche 10:00"},
        {utc(2026, 7, 6, 18, 30), "Europe/Paris", std::nullopt},    // summer time: 20:30
        {utc(2026, 12, 14, 21, 30), "America/Guadeloupe", std::nullopt},
        {utc(2026, 12, 14, 21, 30), "Indian/Reunion", "01:30"},
        {utc(2026, 12, 14, 21, 30), "Nowhere/Town", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(format_next_allowed_time(c.moment, c.zone), c.expected) << c.zone;
}

TEST(SendingHours, DestinationsOutsideTheirHours) {
    const auto monday_evening = utc(2026, 12, 14, 21, 30);
    auto out = describe_destinations({{"RE", 2}, {"GP", 5}, {"FR", 3}, {"XX", 4}, {"YT", 0}, {"PM", -1}}, monday_evening);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (OffHoursDestination{std::string(territory_label("FR")->label), 3, "22:30"}));
    EXPECT_EQ(out[1].label, territory_label("RE")->label);
    EXPECT_EQ(out[1].recipients, 2);
    EXPECT_TRUE(describe_destinations({{"FR", 3}, {"GP", 0}}, utc(2026, 12, 14, 10, 0)).empty());
}

}  // namespace
}  // namespace plumet
