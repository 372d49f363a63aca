// An old campaign's Access database (Jet 3, Jet 4 or ACE), opened read-only through the Access reader for the
// duration of one conversion, and its tables read whole into memory.
//
// The reader locates the tables, their columns and each row's cells; the cells' values are decoded here from
// their stored bytes (texts with or without the format's Unicode compression, long texts over several pages,
// every number kind, dates, identifiers), since the reader's own text conversion loses some of them. A row
// whose cells cannot be located or decoded is skipped and counted; deleted rows are neither returned nor
// counted. One thread at a time per database; databases share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "campaign/legacy/legacy_values.h"

namespace plumet {

struct LegacyTable;

// One row of a table: its cells looked up by the column's lower-case name.
class LegacyRow {
public:
    LegacyRow(const LegacyTable& table, const std::vector<LegacyValue>& cells) : table_(&table), cells_(&cells) {}
    // The cell of the column whose name, lower-cased, is `lower_name`; null when the table has no such column.
    const LegacyValue* find(std::string_view lower_name) const;

private:
    const LegacyTable* table_;
    const std::vector<LegacyValue>* cells_;
};

struct LegacyTable {
    std::vector<std::string> columns;              // as stored, in column order
    std::vector<std::vector<LegacyValue>> rows;    // each row's cells in `columns` order, in the reader's order
    std::unordered_map<std::string, std::size_t> by_lower_name;  // full Unicode lower case -> position (first)

    std::size_t row_count() const { return rows.size(); }
    LegacyRow row(std::size_t i) const { return LegacyRow(*this, rows[i]); }
};

class LegacyDatabase {
public:
    // The database file opened read-only, with the names of its user tables. Failures: "Ce fichier n'est pas
    // une campagne Plumet lisible : {e}" (not a database the reader opens) and "Base de campagne illisible :
    // {e}" (its table catalogue cannot be read).
    static std::expected<LegacyDatabase, std::string> open(const std::filesystem::path& path);

    LegacyDatabase(LegacyDatabase&&) noexcept;
    LegacyDatabase& operator=(LegacyDatabase&&) noexcept;
    ~LegacyDatabase();

    const std::vector<std::string>& table_names() const { return table_names_; }
    // Rows skipped as unreadable, over every table read so far.
    std::uint64_t skipped_rows() const { return skipped_rows_; }

    struct Handle;

private:
    explicit LegacyDatabase(std::unique_ptr<Handle> handle, std::vector<std::string> names);
    friend std::expected<std::optional<LegacyTable>, std::string> read_legacy_table(LegacyDatabase& database,
                                                                                    std::string_view name);
    std::unique_ptr<Handle> handle_;
    std::vector<std::string> table_names_;
    std::uint64_t skipped_rows_ = 0;
};

// The first user table whose name equals `name` ignoring ASCII case, read whole; none when there is no such
// table. A reader failure gives "Lecture de la table {real} impossible : {e}" with the name as stored. Adds
// the rows skipped in that table to the database's count.
std::expected<std::optional<LegacyTable>, std::string> read_legacy_table(LegacyDatabase& database,
                                                                         std::string_view name);

// The cell of column `lower_name` as a date text (legacy_date_text); none when the column is missing.
std::optional<std::string> parse_legacy_date(const LegacyRow& row, std::string_view lower_name);
// Whether column "color" + i holds an integer other than 0.
bool legacy_color_flag(const LegacyRow& row, int i);

}  // namespace plumet
