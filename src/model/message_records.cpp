/*
 * Hands batch settings back unchanged, or a user message for the first rule they break.
 */
#include "model/message_records.h"

#include "i18n/i18n.h"

namespace plumet {

std::expected<Batches, std::string> batches_for_use(const Batches& batches) {
    if (!batches.enabled) return batches;
    if (batches.size <= 0) return std::unexpected(build_message("Indiquez le nombre de SMS par tranche."));
    // Size 0 with interval -5 has already returned the size message; an interval of 0 passes.
    if (batches.interval_minutes < 0)
        return std::unexpected(build_message("L'espacement des tranches ne peut pas être négatif : {n} minutes.",
                                             {{"n", group_digits(batches.interval_minutes)}}));
    return batches;
}

}  // namespace plumet
