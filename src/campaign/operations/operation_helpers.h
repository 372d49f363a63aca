// Small routines shared by the operations: optional texts and numbers read from answers, path display
// texts, time stamps and a few standard sentences.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/files/doc_state.h"
#include "campaign/message/sms_text.h"
#include "model/json/record.h"

namespace plumet {

// None for none, an empty text or a text of white space only; any other text unchanged (not trimmed).
std::optional<std::string> non_empty_text(const std::optional<std::string>& text);

// The known flag when there is one; else the first boolean under "InsufficientCredits" of an object of the
// list; else none.
std::optional<bool> has_insufficient_credits(std::optional<bool> known, const std::vector<json::Value>& answers);

// The total length of the arrays found under `key` in the objects of the list.
std::int64_t sum_array_lengths(const std::vector<json::Value>& answers, std::string_view key);

// The display text of a path; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "gsm" and "unicode" force that encoding; any other text lets the analysis choose.
inline SmsEncoding parse_encoding_name(std::string_view name) { return parse_sms_encoding(name); }

// Releases the held lock and gives "Document inaccessible.".
std::string document_unavailable(DocGuard& held);
// "Cette liste n'est reliée à aucune source."
std::string no_list_source();
// "Réglage non enregistré ({path}) : {e}".
std::string setting_not_saved(const std::filesystem::path& path, std::string_view error);
// "Lecture de « {f} » impossible : {e}".
std::string file_read_failed(std::string_view name, std::string_view error);

// The lock with the campaign noted as `identity` (its work_path_text) still open behind it; else the standard
// lock sentences, or `changed` when another campaign is open (the lock is then released).
std::expected<DocGuard, std::string> lock_same_campaign(const DocState& doc, std::string_view identity,
                                                        std::string changed);

// The current UTC time, "2025-03-01T10:15:30Z".
std::string current_timestamp();

}  // namespace plumet
