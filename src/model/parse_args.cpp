/*
 * Puts the reader's text, unchanged, into the translated sentence for refused arguments.
 */
#include "model/parse_args.h"

#include "i18n/i18n.h"

namespace plumet {

std::string invalid_args_message(std::string_view reading_error) {
    return build_message("Paramètres invalides : {e}", {{"e", reading_error}});
}

}  // namespace plumet
