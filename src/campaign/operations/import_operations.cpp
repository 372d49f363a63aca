/*
 * Previews an import source and commits its rows to the open campaign. Both operations take the
 * document lock first and hand the store, the source, the staged rows and the reader of legacy
 * campaign files to the import services. A commit then empties the staging slot, may record where
 * the rows came from as the list's link, and answers the snapshot with the report. The order
 * matters: the staged rows must stay in place until commit_import has read them, and the snapshot
 * comes last so that it includes the link.
 */
#include "campaign/operations/import_operations.h"

#include <cstdlib>
#include <ctime>

#include "campaign/files/workstation.h"
#include "campaign/import/import_commit.h"
#include "campaign/import/import_preview.h"
#include "campaign/legacy/legacy.h"
#include "campaign/list_source/list_link.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/linked_settings.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

// An unset TMPDIR and an empty one both fall back to /tmp; the pointer is tested before its first
// character is read.
std::filesystem::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

// The pointer refers into the document's slot: use it while the lock is held and before the slot
// is reset or replaced. Null means that nothing is staged.
const StagedImport* staged_rows(const OpenDocument& document) {
    return document.staged ? &*document.staged : nullptr;
}

// The origin a link keeps of a file source; none for pasted text and staged rows.
std::optional<Origin> file_origin(const Source& source) {
    if (std::holds_alternative<SourcePaste>(source) || std::holds_alternative<SourceStaged>(source))
        return std::nullopt;
    // The whole source is kept, not just its path, so that source_sync can read the file again
    // with the same settings.
    return Origin{FileOrigin{source}};
}

std::string path_of(const Source& source) {
    return std::visit(
        [](const auto& s) -> std::string {
            // Decided by the shape of the type: a source kind with a path member gives it, the
            // others give empty text. A new file kind needs no change here.
            if constexpr (requires { s.path; }) return s.path;
            else return {};
        },
        source);
}

}  // namespace

std::expected<FileTable, std::string> legacy_campaign_rows(const std::filesystem::path& path) {
    auto converted = convert_legacy_campaign(path, temporary_folder());
    if (!converted) return std::unexpected(std::move(converted.error()));
    FileTable table;
    // One more than the converted columns, for the phone column put in front. Columns Nom and
    // Ville give the headers Téléphone, Nom, Ville, and rows are built in that same order.
    table.headers.reserve(converted->columns.size() + 1);
    table.headers.emplace_back("Téléphone");
    table.headers.insert(table.headers.end(), converted->columns.begin(), converted->columns.end());
    // The views borrow the text held by converted, which must stay alive during the loop. The
    // vector is cleared and reused for the next recipient.
    std::vector<std::string_view> cells;
    for (const LegacyRecipient& recipient : converted->recipients) {
        cells.clear();
        cells.push_back(recipient.phone);
        cells.insert(cells.end(), recipient.values.begin(), recipient.values.end());
        // A refused row ends the whole reading with an error, so a partly filled table is not
        // returned.
        if (!table.rows.add_row(cells))
            return std::unexpected(build_message("Ce fichier est trop volumineux pour être importé."));
    }
    return table;
}

std::expected<json::Value, std::string> import_preview(const OperationContext& context, ImportArg args) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    auto preview = build_import_preview(document.store, args.source, staged_rows(document), legacy_campaign_rows);
    if (!preview) return std::unexpected(std::move(preview.error()));
    return import_preview_to_json(*preview);
}

std::expected<json::Value, std::string> import_commit(const OperationContext& context, ImportCommit args) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    // A failure returns before the slot is emptied, so the staged rows remain for another attempt.
    auto outcome = commit_import(document.store, args.source, staged_rows(document), args.mapping, legacy_campaign_rows);
    if (!outcome) return std::unexpected(std::move(outcome.error()));

    // Copied now because the reset below destroys the label.
    const std::optional<std::string> staged_label =
        document.staged ? std::optional<std::string>(document.staged->label) : std::nullopt;
    document.staged.reset();
    std::optional<StageCall> stage_call = std::move(document.last_stage_call);
    // A moved-from optional still holds a value, so it takes a reset to mark the call as used.
    document.last_stage_call.reset();

    if (args.link) {
        std::optional<Origin> origin = file_origin(args.source);
        // Staged rows are linked through the operation that fetched them, which can be run again.
        // Without a recorded call the origin stays empty, and as with pasted text no link is
        // written.
        if (std::holds_alternative<SourceStaged>(args.source) && stage_call)
            origin = Origin{build_connector_origin(stage_call->operation, stage_call->args)};
        if (origin) {
            ListSource link;
            link.label = staged_label                                 ? *staged_label
                         : std::holds_alternative<FileOrigin>(*origin) ? file_name_text(path_of(args.source))
                                                                       : std::string("Source");
            link.origin = std::move(*origin);
            link.mapping = std::move(outcome->mapping);
            link.remove_missing = true;
            link.linked_at = local_stamp(std::time(nullptr)).value_or(std::string());
            // With the work folder /data/work this gives /data; a bare relative "work" has no
            // parent and is used itself. It must match data_folder_of in the list source
            // operations, since source_sync compares the owner written here with the identifier
            // read there.
            const std::filesystem::path data_folder =
                context.work_dir.has_parent_path() ? context.work_dir.parent_path() : context.work_dir;
            link.owner = read_workstation_id(data_folder);
            if (auto stored = set_list_source(document.store, link); !stored)
                return std::unexpected(std::move(stored.error()));
        }
    }

    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    auto info_json = doc_info_to_json(*info);
    if (!info_json) return info_json;
    auto report = to_json(outcome->report);
    if (!report) return report;
    json::Value answer = json::Value::object();
    answer["info"] = std::move(*info_json);
    answer["report"] = std::move(*report);
    return result_to_json(std::move(answer));
}

}  // namespace plumet
