// The import commit: the source read again, the mapping checked against it before anything is written (one
// entry a column, exactly one phone column, new column names usable and distinct), then the new columns
// created and every non-blank row inserted by one call of the store (one transaction, one undo entry for the
// rows). A refused commit leaves the campaign unchanged; the operation's undo step covers the columns and rows
// of a commit that failed half way.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/import/import_table.h"
#include "campaign/store/store.h"
#include "model/list_source_records.h"

namespace plumet {

struct CommitOutcome {
    ImportResult report;
    std::vector<MappingEntry> mapping;  // the headers with their targets, new columns named by their ids
    std::string label;                  // the source label given to the rows
};

std::expected<CommitOutcome, std::string> commit_import(Store& store, const Source& source, const StagedImport* staged,
                                                        const std::vector<MappingTarget>& mapping,
                                                        const LegacyRowsReader& legacy = {});

}  // namespace plumet
