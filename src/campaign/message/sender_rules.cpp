#include "campaign/message/sender_rules.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> check_sender_no_spaces(std::string_view sender) {
    const std::string_view s = trim_white_space(sender);
    // Past this test every character is one ASCII byte, so the length in bytes is the length in characters.
    if (!std::ranges::all_of(s, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); }))
        return build_message(
            "L'expéditeur « {s} » ne peut contenir que des lettres sans accent et des chiffres, sans espace.",
            {{"s", s}});
    if (s.size() < 3 || s.size() > 11)
        return build_message("L'expéditeur « {s} » doit compter de 3 à 11 caractères.", {{"s", s}});
    if (!std::ranges::any_of(s, is_ascii_letter))
        return build_message(
            "L'expéditeur « {s} » doit contenir au moins une lettre : un numéro de téléphone ne se déclare pas.",
            {{"s", s}});
    return std::nullopt;
}

}  // namespace plumet
