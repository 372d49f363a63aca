#include "campaign/legacy/legacy.h"

#include "i18n/i18n.h"

namespace plumet {
namespace {

std::string not_available() {
    return build_message("La conversion des anciennes campagnes n'est pas encore disponible dans cette version.");
}

}  // namespace

std::expected<LegacyCampaign, std::string> convert_legacy_campaign(const std::filesystem::path&,
                                                                   const std::filesystem::path&) {
    return std::unexpected(not_available());
}

std::expected<LegacyReport, std::string> write_converted_campaign(OpenDocument&, const LegacyCampaign&,
                                                                  std::string_view) {
    return std::unexpected(not_available());
}

}  // namespace plumet
