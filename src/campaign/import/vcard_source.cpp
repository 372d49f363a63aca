#include "campaign/import/vcard_source.h"

#include <array>

#include "formats/text_decoding.h"
#include "formats/vcard.h"
#include "i18n/i18n.h"

namespace plumet {

std::vector<std::string> build_vcard_headers() {
    static constexpr std::array<std::string_view, kVcardFields> kHeaders = {
        "Téléphone", "Nom", "Prénom", "Nom complet", "Société", "Fonction",
        "E-mail",    "Adresse", "Ville", "Code postal", "Pays"};
    return {kHeaders.begin(), kHeaders.end()};
}

namespace {

std::unexpected<std::string> not_text(std::string_view label) {
    return std::unexpected(build_message(
        "« {label} » n'est pas un fichier de texte : choisissez un fichier de cartes de visite (vCard).",
        {{"label", label}}));
}

}  // namespace

std::expected<FileTable, std::string> read_vcard_source(const std::filesystem::path& path) {
    FileTable table;
    table.label = file_name_text(path);
    auto bytes = read_import_file(path, table.label);
    if (!bytes) return std::unexpected(bytes.error());
    // A NUL byte is never text, as in a CSV file: in the bytes, once decoded, or in a decoded value.
    if (holds_binary_bytes(*bytes)) return not_text(table.label);
    auto decoded = decode_with_encoding(std::string_view(*bytes), std::nullopt);
    // Without a label only an encoding that cannot be told fails: such a file is read as UTF-8.
    const std::string text = decoded ? std::move(decoded->text) : decode_bytes(*bytes, "UTF-8");
    if (text.find('\0') != std::string::npos) return not_text(table.label);
    table.headers = build_vcard_headers();
    for (const VcardRow& row : parse_vcard(text)) {
        for (const std::string& cell : row)
            if (cell.find('\0') != std::string::npos) return not_text(table.label);
        if (!table.rows.add_row(std::span<const std::string>(row))) return std::unexpected(too_large_message(table.label));
    }
    return table;
}

}  // namespace plumet
