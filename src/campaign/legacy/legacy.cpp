#include "campaign/legacy/legacy.h"

#include "campaign/files/files.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

std::string not_available() {
    return build_message("La conversion des anciennes campagnes n'est pas encore disponible dans cette version.");
}

}  // namespace

std::expected<LegacyReport, std::string> write_converted_campaign(OpenDocument&, const LegacyCampaign&,
                                                                  std::string_view) {
    return std::unexpected(not_available());
}

std::expected<std::pair<OpenDocument, LegacyReport>, std::string> import_legacy_document(
    const std::filesystem::path& work_folder, const std::filesystem::path& legacy_path) {
    auto converted = convert_legacy_campaign(legacy_path, work_folder);
    if (!converted) return std::unexpected(converted.error());
    auto doc = new_document(work_folder);
    if (!doc) return std::unexpected(doc.error());
    const std::string name = legacy_path.has_filename() ? display_text(legacy_path.filename()) : std::string();
    auto report = write_converted_campaign(*doc, *converted, name);
    if (!report) {
        close_document(std::move(*doc));
        return std::unexpected(report.error());
    }
    doc->suggested_path = std::filesystem::path(legacy_path).replace_extension("plumet");
    return std::pair<OpenDocument, LegacyReport>(std::move(*doc), std::move(*report));
}

}  // namespace plumet
