/*
 * Turns pasted text into a list of distinct numbers, and carries additions and removals from the
 * web API down to the local database. A removal enters through apply_blocklist_edit, which
 * compares the count with the local list, may demand a confirmation and write a CSV copy, and only
 * then hands over to edit_blocklist_via_api; additions use that function directly. For each batch
 * the answer is sorted into applied, already settled and rejected numbers, and the first two go to
 * mirror_batch before the next request leaves. The progress handle is passed along the whole path,
 * so the phases "backup" and "write" follow each other on it.
 */
#include "campaign/blocklists/list_edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "campaign/blocklists/lists_csv.h"
#include "campaign/blocklists/lists_db.h"
#include "campaign/blocklists/reading.h"
#include "campaign/message/phone_numbers.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// With 1,200 numbers the requests carry 500, 500 and 200.
constexpr std::size_t kBatch = 500;
// Compared with >=, so 11 is the first count that is a mass removal whatever the size of the list.
constexpr std::size_t kMassRemoval = 11;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// An empty text is refused, so that "12--2024", whose middle group is empty, does not pass for a
// date.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Three groups of digits, year first (4, 1-2, 1-2) or last (1-2, 1-2, 2 or 4), before any time part.
bool looks_like_date(std::string_view piece) {
    // Without a "T" or a space the search gives npos and substr keeps the whole piece. A number
    // written "06 12 34 56 78" is cut to "06" here, which leaves one group and so no date.
    piece = piece.substr(0, piece.find_first_of("T "));
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop goes one step past the last character to close the last group, which no separator
    // ends; the size test comes first so that piece[i] is not read there.
    for (std::size_t i = 0; i <= piece.size(); ++i) {
        if (i == piece.size() || piece[i] == '-' || piece[i] == '/' || piece[i] == '.') {
            parts.push_back(piece.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() != 3 || !std::all_of(parts.begin(), parts.end(), all_digits)) return false;
    const auto len = [&](int k) { return parts[static_cast<std::size_t>(k)].size(); };
    const auto short_part = [](std::size_t n) { return n == 1 || n == 2; };
    // Only the lengths of the groups count, not their values: "2024-3-05" (4, 1, 2) has the year
    // first, "05/03/24" (2, 2, 2) has it last. "06.12.34.56.78" has five groups and was turned
    // away above.
    const bool year_first = len(0) == 4 && short_part(len(1)) && short_part(len(2));
    const bool year_last = short_part(len(0)) && short_part(len(1)) && (len(2) == 2 || len(2) == 4);
    return year_first || year_last;
}

std::string_view trim_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

// The msisdn of a number text of an answer, empty when it gives none.
std::string answer_number(const json::Value& v) {
    // Two shapes are understood: the number as a bare text, or an object with a PhoneNumber text.
    // Anything else, a JSON number included, gives an empty result, which the callers must test
    // for.
    if (v.is_string()) return normalize_phone(v.get_ref<const std::string&>()).msisdn;
    if (v.is_object())
        if (auto it = v.find("PhoneNumber"); it != v.end() && it->is_string())
            return normalize_phone(it->get_ref<const std::string&>()).msisdn;
    return {};
}

struct AnswerError {
    std::string number;  // msisdn, empty when none
    std::string reason;
};

// Flattens the ERRORS member into one list, whichever shape it has: an array of texts or objects,
// or an object whose keys are the numbers and whose values are the reasons. A missing ERRORS, or
// an answer that is no object, gives an empty list.
std::vector<AnswerError> answer_errors(const json::Value& answer) {
    std::vector<AnswerError> out;
    if (!answer.is_object()) return out;
    auto it = answer.find("ERRORS");
    if (it == answer.end()) return out;
    if (it->is_array()) {
        for (const json::Value& e : *it) {
            AnswerError error{answer_number(e), {}};
            if (e.is_object()) {
                if (auto reason = e.find("Error"); reason != e.end() && reason->is_string()) error.reason = *reason;
            } else if (e.is_string()) {
                // A bare text serves twice: answer_number has tried to read a number from it, and
                // the whole text is kept as the reason.
                error.reason = e.get<std::string>();
            }
            out.push_back(std::move(error));
        }
    } else if (it->is_object()) {
        // A value that is no text still gives an entry, with an empty reason, so the refusal is
        // not lost: rejection() then words it as "refusé".
        for (const auto& [key, value] : it->items())
            out.push_back(AnswerError{normalize_phone(key).msisdn, value.is_string() ? value.get<std::string>() : ""});
    }
    return out;
}

// Words one refusal for the user. The reason is lower-cased only for the search; a reason that
// matches neither known phrase is shown as the web API wrote it.
std::string rejection(const AnswerError& error) {
    const std::string reason = ascii_lower(error.reason);
    std::string what;
    if (reason.find("invalid") != std::string::npos) what = build_message("numéro invalide");
    else if (reason.find("not found") != std::string::npos)
        what = build_message("absent de la liste, ou ne peut pas être retiré");
    else if (!error.reason.empty()) what = error.reason;
    else what = build_message("refusé");
    if (error.number.empty()) return what;
    return format_phone(error.number) + " : " + what;
}

// The local copy brought in line with one batch, in one transaction.
std::expected<void, std::string> mirror_batch(const fs::path& db_path, Kind kind, bool add,
                                              const std::vector<std::string>& applied,
                                              const std::vector<std::string>& already) {
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(conn.error());
    const auto db_error = [](const sql::Error& e) { return lists_db_error(e.message); };
    auto tx = sql::Transaction::begin(*conn);
    if (!tx) return std::unexpected(db_error(tx.error()));
    {
        // The prepared statement lives in this inner block so that it is gone before the commit.
        // OR IGNORE lets a row that would break a uniqueness rule be skipped without failing the
        // batch.
        auto stmt = conn->prepare(add ? "INSERT OR IGNORE INTO entries (kind, msisdn, id, added_at, source) "
                                        "VALUES (?1, ?2, NULL, ?3, ?4)"
                                      : "DELETE FROM entries WHERE kind = ?1 AND msisdn = ?2");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        // Read once, so that all the numbers of a batch carry the same date.
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const auto run = [&](const std::vector<std::string>& numbers, bool dated) -> std::expected<void, std::string> {
            for (const std::string& number : numbers) {
                stmt->bind(1, kind_text(kind)).bind(2, number);
                // Parameters 3 and 4 exist only in the INSERT; binding them on the DELETE would be
                // out of range. Numbers the account already held get neither date nor source,
                // because when and how they came in is not known here.
                if (add) {
                    if (dated) stmt->bind(3, now).bind(4, "manual");
                    else stmt->bind(3, nullptr).bind(4, nullptr);
                }
                if (auto r = stmt->run(); !r) return std::unexpected(db_error(r.error()));
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the next number depends on this.
                stmt->reset();
            }
            return {};
        };
        if (auto r = run(applied, true); !r) return r;
        if (auto r = run(already, false); !r) return r;
    }
    if (auto r = tx->commit(); !r) return std::unexpected(db_error(r.error()));
    return {};
}

std::string utc_file_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return std::string(text, n);
}

// The backup file created exclusively, owner only: its descriptor and path.
std::expected<std::pair<int, fs::path>, std::string> create_backup_file(const fs::path& dir, Kind kind,
                                                                       const std::string& stamp) {
    const std::string stem = std::string("retrait-") + (kind == Kind::Bouncelist ? "npai" : "desabonnes") + "-" + stamp;
    // The first try has no suffix: "retrait-npai-20240305-140709.csv", then
    // "retrait-npai-20240305-140709-2.csv", up to "-99".
    for (int n = 1; n <= 99; ++n) {
        std::string name = stem;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += ".csv";
        const fs::path path = dir / name;
        // O_EXCL makes the check for an existing file and the creation one step, so an earlier
        // copy is never overwritten. The descriptor passes to the caller, who must close it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return std::pair{fd, path};
        // Only a taken name is worth another try; another error, such as a missing permission,
        // ends the search at once.
        if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::unexpected(std::string("too many copies"));
}

// The copy of the entries about to go, written and read back; its path.
std::expected<fs::path, std::string> write_backup(const fs::path& db_path, Kind kind,
                                                 const std::vector<std::string>& numbers, const fs::path& dir) {
    const std::string stamp = utc_file_stamp();
    auto entries = read_blocklist_entries(db_path, kind);
    if (!entries) return std::unexpected(entries.error());
    const std::unordered_set<std::string> leaving(numbers.begin(), numbers.end());
    // What remains are the local rows among the numbers to remove. A number absent from the local
    // copy gives no row, so the file may hold fewer entries than were asked for.
    std::erase_if(*entries, [&](const BlocklistRow& row) { return !leaving.contains(row.msisdn); });

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    auto file = create_backup_file(dir, kind, stamp);
    if (!file) return std::unexpected(file.error());
    const auto [fd, path] = *file;
    ListsProgressHandle quiet("");  // the published progress stays at phase "backup"
    auto written = write_blocklist_csv(fd, *entries, quiet);
    // The first failure is the one reported, and the close runs in every case so that the
    // descriptor is not leaked. The fsync comes before it, as the removal that follows relies on
    // the copy being on disk.
    std::string error;
    if (!written) error = written.error();
    else if (::fsync(fd) != 0) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) return std::unexpected(error);

    std::ifstream in(path, std::ios::binary);
    const std::size_t lines =
        in ? static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'))
           : 0;
    // One heading line plus one per entry: 20 entries must give 21 line ends. A file that cannot
    // be reopened counts 0 lines and so fails too, even with no entry.
    if (lines != entries->size() + 1) return std::unexpected(std::to_string(lines) + " lines");
    return path;
}

}  // namespace

ParsedNumbers parse_list_numbers(std::string_view text) {
    ParsedNumbers out;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end of the text closes the last piece as a separator would. A space is no separator,
        // so "06 12 34 56 78" stays in one piece.
        if (i < text.size() && std::string_view("\t\n\r,;").find(text[i]) == std::string_view::npos) continue;
        const std::string_view piece = trim_quotes(trim_white_space(text.substr(start, i - start)));
        start = i + 1;
        // In "06 12 34 56 78;05/03/2024;12:30;Nom" only the first piece goes on to
        // normalize_phone: the second is a date, the third has a colon, the last has no digit.
        // Skipped pieces are not reported as unreadable.
        if (piece.empty() || std::none_of(piece.begin(), piece.end(), is_digit) ||
            piece.find(':') != std::string_view::npos || looks_like_date(piece))
            continue;
        PhoneInfo info = normalize_phone(piece);
        if (!info.valid) {
            out.unreadable.emplace_back(piece);
            continue;
        }
        // Duplicates are found on the normalized msisdn, so two spellings of one number count
        // once. The set takes its own copy, which leaves the text free to be moved into the
        // result.
        if (seen.insert(info.msisdn).second) out.numbers.push_back(std::move(info.msisdn));
    }
    return out;
}

std::expected<std::uint64_t, OpError> edit_blocklist_via_api(const ApiAccess& access, const fs::path& db_path,
                                                             Kind kind, const std::vector<std::string>& numbers,
                                                             bool add, ListsProgressHandle& progress) {
    // Set before the test for an empty list, so that the phase is published even when there is
    // nothing to send.
    progress.set_phase(kind, "write", numbers.size());
    if (numbers.empty()) return 0;
    const std::string_view path = kind == Kind::Bouncelist ? "/bouncelist" : "/blacklist";
    std::uint64_t applied_count = 0;
    std::uint64_t done = 0;
    std::vector<std::string> rejections;
    for (std::size_t start = 0; start < numbers.size(); start += kBatch) {
        const std::vector<std::string> batch(numbers.begin() + static_cast<std::ptrdiff_t>(start),
                                             numbers.begin() + static_cast<std::ptrdiff_t>(std::min(numbers.size(), start + kBatch)));
        const json::Value body = {{"PhoneNumbers", batch}};
        ApiResult answer = add ? api_post_json(access, path, body) : api_delete_json(access, path, {}, body);
        if (!answer) return std::unexpected(std::move(answer.error()));

        std::vector<std::string> applied;
        // With an OK array, only the numbers readable in it are applied, and an empty array means
        // none. Without one, a successful answer stands for the whole batch.
        if (answer->is_object() && answer->contains("OK") && (*answer)["OK"].is_array()) {
            for (const json::Value& v : (*answer)["OK"])
                if (std::string number = answer_number(v); !number.empty()) applied.push_back(std::move(number));
        } else {
            applied = batch;
        }
        std::vector<std::string> already;
        for (const AnswerError& error : answer_errors(*answer)) {
            const std::string reason = ascii_lower(error.reason);
            // The wanted state already holds when an added number is "already" there or a removed
            // one is "not found". Such a number is mirrored and counted: two in OK and one settled
            // make 3. Without a readable number the entry can only be reported as a rejection.
            const bool settled = reason.find(add ? "already" : "not found") != std::string::npos;
            if (settled && !error.number.empty()) already.push_back(error.number);
            else rejections.push_back(rejection(error));
        }
        // Mirrored before the next request, so a failure later on leaves the earlier batches
        // recorded locally.
        if (auto mirrored = mirror_batch(db_path, kind, add, applied, already); !mirrored)
            return std::unexpected(OpError(std::move(mirrored.error())));
        // Counts numbers sent, not numbers accepted, so the progress reaches the total even when
        // some are refused.
        done += batch.size();
        progress.set_done(done);
        applied_count += applied.size() + already.size();
    }
    // Rejections become an error only if no number at all was applied or settled; otherwise they
    // are dropped and the count alone tells the caller.
    if (applied_count != 0 || rejections.empty()) return applied_count;
    rejections.resize(std::min<std::size_t>(rejections.size(), 3));
    return std::unexpected(OpError(build_message("L'API a refusé : {errors}", {{"errors", join(rejections, " ; ")}})));
}

std::expected<RemovalOutcome, OpError> apply_blocklist_edit(const ApiAccess& access, const fs::path& db_path, Kind kind,
                                                            const std::vector<std::string>& numbers,
                                                            std::optional<std::int64_t> confirm,
                                                            const fs::path& backup_dir, ListsProgressHandle& progress) {
    // Counted in the local copy, in a block of its own so that this connection is closed before
    // the backup and the mirror open theirs.
    std::int64_t list_size = 0;
    {
        auto conn = open_lists_db(db_path);
        if (!conn) return std::unexpected(OpError(std::move(conn.error())));
        auto stmt = conn->prepare("SELECT COUNT(*) FROM entries WHERE kind = ?1");
        if (!stmt) return std::unexpected(OpError(lists_db_error(stmt.error().message)));
        stmt->bind_all(kind_text(kind));
        auto row = stmt->step();
        if (!row) return std::unexpected(OpError(lists_db_error(row.error().message)));
        if (*row) list_size = stmt->int64(0);
    }
    const auto n = static_cast<std::int64_t>(numbers.size());
    RemovalOutcome outcome;
    // With 50 entries, removing 10 is no mass removal; with 10 entries it is, as it empties the
    // list. When the local copy holds nothing, removing even one number is a mass removal.
    const bool mass = n != 0 && (numbers.size() >= kMassRemoval || n >= list_size);
    if (mass) {
        // An absent confirmation compares unequal to any count, so it is refused like a wrong one.
        if (confirm != n)
            return std::unexpected(OpError(build_message("Retrait massif : tapez le nombre d'entrées pour le confirmer.")));
        progress.set_phase(kind, "backup", 0);
        auto backup = write_backup(db_path, kind, numbers, backup_dir);
        if (!backup)
            return std::unexpected(OpError(
                build_message("Copie de sécurité impossible, rien n'a été retiré : {e}", {{"e", backup.error()}})));
        outcome.backup = std::move(*backup);
    }
    auto removed = edit_blocklist_via_api(access, db_path, kind, numbers, false, progress);
    if (!removed) return std::unexpected(std::move(removed.error()));
    outcome.count = *removed;
    return outcome;
}

}  // namespace plumet
