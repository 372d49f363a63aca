/*
 * Checks a sender name against two rules, each a chain of tests that stops at the first failure
 * and returns its sentence. Both trim the text first and share the length test, which must follow
 * the character test because it counts bytes. They differ on spaces, on an empty sender and on
 * when a name made only of digits is caught.
 */
#include "campaign/message/sender_rules.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {
namespace {

std::optional<std::string> length_problem(std::string_view s) {
    // Called once every character is known to be one ASCII byte: the length in bytes is the length in characters.
    if (s.size() < 3 || s.size() > 11)
        return build_message("L'expéditeur « {s} » doit compter de 3 à 11 caractères.", {{"s", s}});
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_sender(std::string_view sender) {
    const std::string_view s = trim_white_space(sender);
    if (s.empty()) return std::nullopt;
    // Tested before the characters so that "+33612345678" is reported as a number, not for its
    // plus sign. A lone "+" leaves no digits and is refused by the character test.
    const std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
    if (!digits.empty() && std::ranges::all_of(digits, is_ascii_digit))
        return build_message(
            "L'expéditeur « {s} » est un numéro : un expéditeur doit contenir au moins une lettre.", {{"s", s}});
    if (!std::ranges::all_of(s, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == ' '; }))
        return build_message(
            "L'expéditeur « {s} » ne peut contenir que des lettres sans accent, des chiffres et des espaces.",
            {{"s", s}});
    return length_problem(s);
}

std::optional<std::string> check_sender_no_spaces(std::string_view sender) {
    const std::string_view s = trim_white_space(sender);
    // An empty sender passes this test, having no character to fail it, and is refused by the
    // length test.
    if (!std::ranges::all_of(s, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); }))
        return build_message(
            "L'expéditeur « {s} » ne peut contenir que des lettres sans accent et des chiffres, sans espace.",
            {{"s", s}});
    if (auto problem = length_problem(s)) return problem;
    // Reached only with 3 to 11 letters or digits: "123456" is refused here, but twelve digits
    // already fail on length.
    if (!std::ranges::any_of(s, is_ascii_letter))
        return build_message(
            "L'expéditeur « {s} » doit contenir au moins une lettre : un numéro de téléphone ne se déclare pas.",
            {{"s", s}});
    return std::nullopt;
}

}  // namespace plumet
