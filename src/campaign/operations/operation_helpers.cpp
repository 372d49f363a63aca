/*
 * Holds the steps that several operations repeat: lenient reading of JSON answers, shared error
 * sentences, and taking the document lock again for work that had let go of it. The JSON readers
 * skip entries of an unexpected shape instead of failing, so a null answer in the list does no
 * harm.
 */
#include "campaign/operations/operation_helpers.h"

#include <chrono>
#include <ctime>

#include "campaign/files/files.h"
#include "campaign/operations/operation_context.h"
#include "i18n/i18n.h"
#include "common/text.h"
#include "common/utc_time.h"

namespace plumet {

std::optional<std::string> non_empty_text(const std::optional<std::string>& text) {
    // Trimming serves only the test; the text returned keeps its surrounding spaces.
    if (!text || trim_white_space(*text).empty()) return std::nullopt;
    return text;
}

std::optional<bool> has_insufficient_credits(std::optional<bool> known, const std::vector<json::Value>& answers) {
    if (known) return known;
    for (const json::Value& answer : answers) {
        if (!answer.is_object()) continue;
        auto it = answer.find("InsufficientCredits");
        // The first boolean decides, even when false: a false followed by a true gives false.
        if (it != answer.end() && it->is_boolean()) return it->get<bool>();
    }
    return std::nullopt;
}

std::int64_t sum_array_lengths(const std::vector<json::Value>& answers, std::string_view key) {
    std::int64_t total = 0;
    for (const json::Value& answer : answers) {
        if (!answer.is_object()) continue;
        auto it = answer.find(key);
        // Arrays of 2 and 1 entries beside a null answer and a number under the key give 3.
        if (it != answer.end() && it->is_array()) total += static_cast<std::int64_t>(it->size());
    }
    return total;
}

std::string path_text(const std::filesystem::path& path) { return display_text(path); }

std::string document_unavailable(DocGuard& held) {
    // The guard belongs to the caller, who must not reach the document through it afterwards.
    held.unlock();
    return build_message("Document inaccessible.");
}

std::string no_list_source() { return build_message("Cette liste n'est reliée à aucune source."); }

std::string setting_not_saved(const std::filesystem::path& path, std::string_view error) {
    const std::string shown = path_text(path);
    return build_message("Réglage non enregistré ({path}) : {e}", {{"path", shown}, {"e", error}});
}

std::string file_read_failed(std::string_view name, std::string_view error) {
    return build_message("Lecture de « {f} » impossible : {e}", {{"f", name}, {"e", error}});
}

std::expected<DocGuard, std::string> lock_same_campaign(const DocState& doc, std::string_view identity,
                                                        std::string changed) {
    auto held = lock_open_document(doc);
    if (!held) return held;
    // The comparison is made under the lock, so it stays true for as long as the caller keeps the
    // returned guard. On a mismatch the guard is destroyed on return.
    if (work_path_text(*held->document()) != identity) return std::unexpected(std::move(changed));
    return held;
}

std::string current_timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return utc_stamp(now).value_or(std::string());
}

std::expected<ApiAccess, std::string> api_config(const OperationContext& context) {
    if (!context.api) return std::unexpected(build_message("Accès à l'API non configuré."));
    return *context.api;
}

}  // namespace plumet
