// The local copy of the signed-in account's two block lists (STOP: "blacklist", NPAI: "bouncelist"): one SQLite
// database per account in the folder "lists" beside the working folder, and the folder "Sauvegardes" inside it
// for the copies taken before mass removals.
//
// Guarantees:
// - The account text becomes a file name only through account_file_name, an injective mapping onto the
//   characters A-Z a-z 0-9 - _ and ".db": no account can name a path outside the "lists" folder and two
//   accounts never share a file.
// - A database file is created readable and writable by its owner only (0600); SQLite gives its -wal and
//   -shm files the same permissions.
// - Every connection waits up to 5 s on a database locked by another connection. The schema (user version 2,
//   WAL journal) is made under BEGIN IMMEDIATE with the version read again inside the transaction, so two
//   connections opening a new file at once create it once. An older schema is dropped and made anew (the lists
//   are downloaded again); a newer one is used unchanged.
// - No connection is kept between operations: each opens its own with open_lists_db.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/sqlite.h"
#include "model/export_records.h"

namespace plumet {

inline constexpr int kListsSchemaVersion = 2;

// "blacklist" or "bouncelist": the kind as the database and the page write it.
std::string_view kind_text(Kind kind);

// "Copie locale des listes : {e}": every database failure of the block lists.
std::string lists_db_error(std::string_view error);

// The database file name of an account identifier (taken whole, blanks at its ends included): an identifier
// made only of A-Z a-z 0-9 and "-" keeps its form ("ab-12" gives "ab-12.db"); in any other, every byte
// outside those characters is written "_" and its two upper-case hexadecimal digits ("a.b" gives
// "a_2Eb.db"). Names of the first form hold no "_" and names of the second always do, so no two identifiers
// give the same name.
std::string account_file_name(std::string_view account);

// The path of the account's database in the "lists" folder beside the working folder (inside it when it has
// no parent), the folder and its parents created when missing. Fails with "Compte inconnu : connectez-vous
// pour consulter les listes." for an identifier of blanks only (nothing is created), "Identifiant de compte
// trop long." when the file name would pass what a file system holds, and "Dossier des listes inaccessible :
// {e}".
std::expected<std::filesystem::path, std::string> account_lists_path(const std::filesystem::path& work_dir,
                                                                      std::string_view account);

// The backup folder "Sauvegardes" beside the database (not created here).
std::filesystem::path lists_backup_dir(const std::filesystem::path& db_path);

// An open connection with the schema in place, or lists_db_error of the failure (the file then keeps its
// previous schema and version).
std::expected<sql::Connection, std::string> open_lists_db(const std::filesystem::path& db_path);

// A write of most of the entries of a list, inside the caller's transaction: suspend_entry_upkeep drops the page
// index and the counting triggers (true), or leaves a database of another schema version as it is (false, the
// entries then being written one by one as usual); resume_entry_upkeep, after the write, makes them again as the
// schema makes them and takes the count of `kind` from its entries. The other lists' counts are left as they
// are: the write must change no entry of theirs. Readers see neither step before the commit.
sql::Result<bool> suspend_entry_upkeep(sql::Connection& conn);
sql::Result<> resume_entry_upkeep(sql::Connection& conn, Kind kind);

}  // namespace plumet
