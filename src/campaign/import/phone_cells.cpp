/*
 * Recognises, repairs and scores phone cells. Scoring runs a cell through the same zero repair
 * that phone_cell_text applies for the import, then lets normalize_phone decide.
 */
#include "campaign/import/phone_cells.h"

#include "campaign/message/phone_numbers.h"
#include "common/text.h"

namespace plumet {

bool lacks_leading_zero(std::string_view cell) {
    const std::string_view t = trim_white_space(cell);
    if (t.starts_with('+')) return false;
    std::size_t digits = 0;
    char first = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            if (digits++ == 0) first = c;
        } else if (c != ' ' && c != '.' && c != '-') {
            return false;
        }
    }
    // 612345678 counts nine digits with first '6' and passes; 0612345678 counts ten and does not.
    return digits == 9 && first != '0';
}

std::string phone_cell_text(std::string_view cell) {
    const std::string_view t = trim_white_space(cell);
    if (lacks_leading_zero(t)) return std::string("0").append(t);
    return std::string(t);
}

int phone_score(std::string_view cell) {
    const std::string_view t = trim_white_space(cell);
    // Digitless text scores 0 without being normalized.
    if (t.find_first_of("0123456789") == std::string_view::npos) return 0;
    const PhoneInfo info = normalize_phone(phone_cell_text(t));
    if (!info.valid) return 0;
    return info.mobile ? 2 : 1;
}

}  // namespace plumet
