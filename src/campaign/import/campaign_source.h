// Recipients of another campaign file read as import rows: "Téléphone" and the labels of its user columns in
// display order, one row a recipient in id order, every cell as stored. The file is opened read-only on a
// connection of its own, with an untrusted schema, the engine's defensive mode, no function of the program
// registered, and only after its format check: a file whose recipients or columns are anything but the
// format's plain tables (a view, a virtual table, a trigger beside them) is refused before any query. A file
// that is not an SQLite database is handed to the reader of the previous generation's campaign files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "campaign/import/import_table.h"
#include "common/sqlite.h"

namespace plumet {

struct CampaignColumn {
    std::int64_t id = 0;
    std::string label;
    bool operator==(const CampaignColumn&) const = default;
};

std::expected<FileTable, std::string> read_campaign_source(const std::filesystem::path& path,
                                                           const LegacyRowsReader& legacy = {});

// The column list of the statement "SELECT id, label FROM columns ORDER BY position, id": an id stored as an
// integer and a label stored as valid UTF-8 text, or the first error.
sql::Result<std::vector<CampaignColumn>> read_campaign_columns(sql::Statement& statement);

// Every row of the recipients statement as `cells` texts (each stored as valid UTF-8 text), appended to the
// table, or the first error (the table then holds nothing of this pass).
sql::Result<> read_campaign_rows(sql::Statement& statement, std::size_t cells, CellTable& rows);

}  // namespace plumet
