/*
 * Reads, synchronises, edits and exports the block lists of an account, and carries them into the
 * open campaign. The list operations start by resolving the path of the account's lists database
 * under the work directory, and synchronising or editing also needs access to the web API. After
 * such a change the status is read again from the database and answered with the result. Marking
 * the campaign follows a fixed order: load the numbers, mark the recipients under the document
 * lock, and only then store the loaded map as the cache.
 */
#include "campaign/operations/blocklist_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "campaign/blocklists/list_edits.h"
#include "campaign/blocklists/list_marks.h"
#include "campaign/blocklists/lists_csv.h"
#include "campaign/blocklists/lists_db.h"
#include "campaign/blocklists/lists_progress.h"
#include "campaign/blocklists/reading.h"
#include "campaign/blocklists/sync.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/progress.h"
#include "campaign/operations/runner.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/block_reasons.h"
#include "common/text.h"
#include "formats/text_decoding.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

OpError text_error(std::string text) { return OpError(std::move(text)); }

std::expected<fs::path, OpError> lists_path(const OperationContext& context, std::string_view account) {
    auto path = account_lists_path(context.work_dir, account);
    if (!path) return std::unexpected(text_error(std::move(path.error())));
    return std::move(*path);
}

std::expected<json::Value, OpError> status_value(const fs::path& db_path) {
    auto status = read_lists_status(db_path);
    if (!status) return std::unexpected(text_error(std::move(status.error())));
    return json::to_value(*status);
}

// The whole content of a file, or the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program started while the file is
    // open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before it delivered anything, so the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may overwrite errno and the caller would get the wrong
            // reason.
            const int e = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(e)));
        }
        // Only 0 means the end of the file. A read shorter than the buffer is appended and the
        // loop goes on.
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The numbers of an edit and the pieces that were no number.
std::expected<ParsedNumbers, OpError> numbers_to_edit(const BlocklistEditArgs& args) {
    // The sources are tried in the order file, text, entries, and the first one present is used
    // alone; the others are ignored, not merged.
    if (args.file) {
        auto bytes = read_whole_file(*args.file);
        if (!bytes) return std::unexpected(text_error(file_read_failed(*args.file, bytes.error())));
        // Read as the import reads its files: the byte-order mark, else the detected character set.
        auto decoded = decode_with_encoding(std::move(*bytes), std::nullopt);
        if (!decoded) return std::unexpected(text_error(std::move(decoded.error())));
        return parse_list_numbers(decoded->text);
    }
    if (args.text) return parse_list_numbers(*args.text);
    // Entries are taken as numbers already separated, without parse_list_numbers. Only outer white
    // space and leading plus signs go, so " +3361 " becomes "3361". An entry with nothing left is
    // skipped and not reported as unreadable.
    ParsedNumbers out;
    for (const std::string& entry : args.entries) {
        std::string_view number = trim_white_space(entry);
        while (!number.empty() && number.front() == '+') number.remove_prefix(1);
        if (!number.empty()) out.numbers.emplace_back(number);
    }
    return out;
}

// Chooses the sentence for an edit left without any number. One unreadable piece takes the
// singular and two or more the plural; with none, the input was simply empty and the sentence
// carries no count.
std::string nothing_to_edit(std::size_t unreadable) {
    const std::string n = group_digits(static_cast<std::int64_t>(unreadable));
    if (unreadable == 1) return build_message("Aucun numéro valide ({n} illisible).", {{"n", n}});
    if (unreadable > 1) return build_message("Aucun numéro valide ({n} illisibles).", {{"n", n}});
    return build_message("Aucun numéro à traiter.");
}

// Under the document lock: the recipients marked from the map; the number of rows changed and the snapshot.
std::expected<std::pair<std::int64_t, json::Value>, std::string> mark_open_campaign(const OperationContext& context,
                                                                                    const BlocklistCache* map) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    std::int64_t changed = 0;
    // A null map means that no lists were loaded for the account. The marks then stay as they are
    // and the count is 0, but the snapshot is still answered.
    if (map) {
        auto marked = refresh_block_reasons(document.store, *map);
        if (!marked) return std::unexpected(std::move(marked.error()));
        changed = *marked;
    }
    // Built while the guard is still held, so the snapshot shows the marks just written.
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    auto written = doc_info_to_json(*info);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::pair{changed, std::move(*written)};
}

}  // namespace

OpResult lists_status(const OperationContext& context, Account args) {
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    return status_value(*path);
}

OpResult lists_sync(const OperationContext& context, ListsSyncArgs args) {
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    auto access = api_config(context);
    if (!access) return std::unexpected(text_error(std::move(access.error())));
    ListsProgressHandle progress("sync", lists_progress_sink, ListsProgressHandle::Publish::AtFirstPhase);
    auto done = sync_blocklist(*access, *path, args.force, progress);
    // Ended before the result is examined, so the progress closes on failure as well as on
    // success.
    progress.end();
    if (!done) return std::unexpected(std::move(done.error()));
    // Read after the synchronisation, so the answer shows the database as it now stands.
    auto status = status_value(*path);
    if (!status) return std::unexpected(std::move(status.error()));
    return json::Value{{"done", *done}, {"status", std::move(*status)}};
}

OpResult lists_numbers(const OperationContext& context, BlocklistSearchArgs args) {
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    // Answered from the database at this path; no web API access is asked for, so the lists can be
    // searched without it.
    auto numbers = list_blocklist_numbers(*path, args.kind, args.search);
    if (!numbers) return std::unexpected(text_error(std::move(numbers.error())));
    return json::to_value(*numbers);
}

OpResult lists_page(const OperationContext& context, BlocklistPageArgs args) {
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    // Takes the same kind and search as lists_numbers, but answers only the stretch given by
    // offset and limit.
    auto page = page_blocklist(*path, args.kind, args.search, args.offset, args.limit);
    if (!page) return std::unexpected(text_error(std::move(page.error())));
    return json::to_value(*page);
}

OpResult lists_edit(const OperationContext& context, std::string_view cmd, BlocklistEditArgs args) {
    // Any command other than "lists_add" removes numbers, so the dispatcher must send only the two
    // edit commands here.
    const bool add = cmd == "lists_add";
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    auto parsed = numbers_to_edit(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Stops before any progress or request. If at least one number was readable the edit goes
    // ahead, and the unreadable pieces come back under "rejected".
    if (parsed->numbers.empty()) return std::unexpected(text_error(nothing_to_edit(parsed->unreadable.size())));

    std::uint64_t count = 0;
    json::Value backup = nullptr;
    {
        // The handle lives only inside this block, so it is gone before the status is read, and
        // also on each error return within it.
        ListsProgressHandle progress(add ? "add" : "remove", lists_progress_sink);
        auto access = api_config(context);
        if (!access) return std::unexpected(text_error(std::move(access.error())));
        if (add) {
            auto added = edit_blocklist_via_api(*access, *path, args.kind, parsed->numbers, true, progress);
            if (!added) return std::unexpected(std::move(added.error()));
            count = *added;
        } else {
            // Only a removal passes on the caller's confirmation and a backup directory. The
            // backup path is answered if one was made; after an addition it stays null.
            auto removed = apply_blocklist_edit(*access, *path, args.kind, parsed->numbers, args.confirm,
                                                lists_backup_dir(*path), progress);
            if (!removed) return std::unexpected(std::move(removed.error()));
            count = removed->count;
            if (removed->backup) backup = path_text(*removed->backup);
        }
    }
    auto status = status_value(*path);
    if (!status) return std::unexpected(std::move(status.error()));
    return json::Value{{"count", count},
                       {"backup", std::move(backup)},
                       {"rejected", parsed->unreadable},
                       {"status", std::move(*status)}};
}

OpResult lists_export(const OperationContext& context, BlocklistExportArgs args) {
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    ListsProgressHandle progress("export", lists_progress_sink);
    auto rows = export_blocklist(*path, args.kind, args.path, progress);
    // As in lists_sync, the progress ends before the result is examined.
    progress.end();
    if (!rows) return std::unexpected(text_error(std::move(rows.error())));
    return json::Value{{"rows", *rows}, {"path", args.path}};
}

OpResult blocks_refresh(const OperationContext& context, Account args) {
    auto path = lists_path(context, args.account);
    if (!path) return std::unexpected(std::move(path.error()));
    auto map = load_blocklist_numbers(*path);
    if (!map) return std::unexpected(text_error(std::move(map.error())));
    // The map is optional within the expected value: an account without loaded lists succeeds with
    // an empty optional, passed on as a null pointer.
    auto marked = mark_open_campaign(context, *map ? &**map : nullptr);
    if (!marked) return std::unexpected(text_error(std::move(marked.error())));
    // Must stay after the marking: the pointer passed above refers into this map, which is moved
    // away here. A failed marking returns earlier and leaves the cache untouched.
    store_blocklist_cache(std::move(*map));
    return json::Value{{"changed", marked->first}, {"info", std::move(marked->second)}};
}

// Prepares the recipients for a send: tries to refresh the account's lists, then marks the
// campaign from whatever lists the database holds. Success does not mean that the lists are up to
// date, since a synchronisation that failed for a reason other than the token is only logged.
std::expected<void, OpError> sync_lists_before_send(const OperationContext& context, std::string_view account) {
    auto path = lists_path(context, account);
    if (!path) return std::unexpected(std::move(path.error()));
    // api_config is called here only for its error text, which relies on it failing whenever
    // context.api is absent.
    if (!context.api) return std::unexpected(text_error(api_config(context).error()));
    {
        ListsProgressHandle progress("");
        auto synced = sync_blocklist(*context.api, *path, false, progress);
        // A refused token goes back to the caller, who can run the operation again with a renewed
        // one. Any other failure lets the send go on with the lists already in the database.
        if (!synced && synced.error().is_auth_retry()) return std::unexpected(std::move(synced.error()));
        if (!synced) log_line("Listes du compte non mises à jour avant l'envoi : " + synced.error().message());
    }
    auto map = load_blocklist_numbers(*path);
    if (!map) return std::unexpected(text_error(std::move(map.error())));
    // Without loaded lists there is nothing to mark from: the recipients keep their marks, and
    // neither the document lock nor the cache is touched.
    if (!*map) return {};
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(text_error(std::move(guard.error())));
    if (auto marked = refresh_block_reasons(guard->document()->store, **map); !marked)
        return std::unexpected(text_error(std::move(marked.error())));
    // Released explicitly so that the document lock is not held while the cache is stored.
    guard->unlock();
    store_blocklist_cache(std::move(*map));
    return {};
}

std::string format_send_timestamp(std::time_t now) {
    std::tm local{};
    // localtime_r fills the caller's own structure, so concurrent calls do not overwrite each
    // other as they could with localtime. A time it cannot convert gives an empty text.
    if (!::localtime_r(&now, &local)) return {};
    char text[64];
    // Seven minutes and nine seconds past 14 is written "14h07.09" after the date. With a
    // four-digit year the text takes 19 characters, well within the buffer; strftime returns 0 if
    // it does not fit, which gives an empty string.
    const std::size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %Hh%M.%S", &local);
    return std::string(text, n);
}

}  // namespace plumet
