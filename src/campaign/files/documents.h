// The life of a document: a campaign file opened into a working copy, a new untitled campaign, saving over the
// campaign file (through a temporary file and a rename), saving under a new name, copying and
// closing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "campaign/files/open_document.h"

namespace plumet {

// The user columns of a new campaign: "Nom" (as a column) and "Prénom", translated.
std::vector<std::string> default_column_labels();

// Opens a campaign file into a new working copy. Only a regular file is read (a FIFO or a folder is refused at
// once), and a path holding a NUL byte is refused; the leftovers of a killed save beside it are removed.
std::expected<OpenDocument, std::string> open_document(const std::filesystem::path& work_folder,
                                                       const std::filesystem::path& path);
std::expected<OpenDocument, std::string> new_document(const std::filesystem::path& work_folder);

// Saves to the target (else to the document's own path) and marks the document saved. The campaign file is
// replaced only by the final rename, after the new file and its folder are on the disk. The new file keeps the
// permission bits of the file it replaces and its group (where the user may give it); a new campaign file gets
// the user's umask. The leftovers of an earlier save that was killed are removed first.
std::expected<void, std::string> save_document(OpenDocument& document,
                                               const std::optional<std::filesystem::path>& target);

struct SavedCopy {
    OpenDocument document;
    bool cleared = false;  // the campaign had results, which the copy does not keep
};
// Save-as of a document that has a path to another file: a copy without results, saved at the target. The
// first document is left as it was.
std::expected<SavedCopy, std::string> save_document_under_new_path(OpenDocument& document,
                                                                   const std::filesystem::path& work_folder,
                                                                   const std::filesystem::path& target);

// A new untitled document holding a copy of the store's database.
std::expected<OpenDocument, std::string> copy_document(const std::filesystem::path& work_folder, Store& store);

// Ends the document: its lock file (while ours), its connection, its side-file lock and its working files.
void close_document(OpenDocument document);
// The same, leaving the lock file on disk (it belongs to the document that replaces this one).
void close_document_keep_lock(OpenDocument document);

std::string document_title(const OpenDocument& document);
// "Sans titre.plumet", translated.
std::string untitled_name();
// The path with the extension "plumet" when its file name has none.
std::filesystem::path with_document_extension(const std::filesystem::path& path);
// Equal bytes, or equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace plumet
