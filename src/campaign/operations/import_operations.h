// The import operations: the preview of a source and the commit of its rows under a column mapping, which
// may link the list to its source. Each reads the source and works on the open campaign under the document
// lock, held for the whole call; the commit empties the staged rows it used.
#pragma once

#include <expected>
#include <string>

#include "campaign/import/import_table.h"
#include "campaign/operations/operation_context.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

// The previous generation's campaign files read as import rows, through their conversion.
std::expected<FileTable, std::string> legacy_campaign_rows(const std::filesystem::path& path);

// The ImportPreview of the source.
std::expected<json::Value, std::string> import_preview(const OperationContext& context, ImportArg args);

// {info: the snapshot, report: the ImportResult}. With `link` and a file source, the list is linked to the
// file (owner: this workstation); pasted text never links and leaves an existing link as it is.
std::expected<json::Value, std::string> import_commit(const OperationContext& context, ImportCommit args);

}  // namespace plumet
