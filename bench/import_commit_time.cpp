// The import_commit operation alone, for the window benchmark of the import wizard: a new untitled campaign in
// a work folder of its own, its first snapshot taken (as the page takes it when it shows the empty list), the
// CSV file previewed, then the import of every row with the preview's mapping, linked to the file as the wizard
// links it for an empty list; only the import_commit call through the operation runner is timed. With the
// account's block-list file that the window holds (its lists folder), the import marks the blocked numbers
// as it does in the window.
//   import_commit_time CSV [RUNS] [LISTS]   prints "import_commit ms: T1 T2 ..." (one new campaign per run)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "campaign/blocklists/list_marks.h"
#include "campaign/files/documents.h"
#include "campaign/operations/runner.h"
#include "i18n/i18n.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One run: the time of import_commit in milliseconds, or a negative value after saying why on stderr.
double one_run(const fs::path& root, const std::string& csv) {
    plumet::OperationContext context;
    context.work_dir = root / "work";
    context.recents_file = root / "recents.json";
    auto document = plumet::new_document(context.work_dir);
    if (!document) {
        std::fprintf(stderr, "%s\n", document.error().c_str());
        return -1;
    }
    {
        plumet::DocGuard guard = context.doc.lock();
        guard.document() = std::move(*document);
    }
    const auto call = [&](std::string_view cmd, plumet::json::Value args) -> std::optional<plumet::json::Value> {
        auto r = plumet::run_doc_call(context, cmd, std::move(args));
        if (!r) {
            std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(cmd.size()), cmd.data(), r.error().message().c_str());
            return std::nullopt;
        }
        return std::move(*r);
    };
    double ms = -1;
    const plumet::json::Value source{{"kind", "csv"}, {"path", csv}, {"delimiter", nullptr}, {"encoding", nullptr},
                                     {"header", nullptr}};
    if (call("doc_info", plumet::json::Value::object())) {
        if (auto preview = call("import_preview", plumet::json::Value{{"source", source}})) {
            const plumet::json::Value args{{"source", source}, {"mapping", (*preview)["mapping"]}, {"link", true}};
            const auto start = Clock::now();
            auto done = call("import_commit", args);
            const auto end = Clock::now();
            if (done) ms = std::chrono::duration<double, std::milli>(end - start).count();
        }
    }
    plumet::DocGuard guard = context.doc.lock();
    if (guard.usable() && guard.document()) {
        plumet::close_document(std::move(*guard.document()));
        guard.document().reset();
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s CSV [RUNS] [LISTS]\n", argv[0]);
        return 2;
    }
    plumet::set_interface_language(plumet::Language::French);
    if (argc == 4) {
        auto lists = plumet::load_blocklist_numbers(argv[3]);
        if (!lists || !*lists) {
            std::fprintf(stderr, "%s: %s\n", argv[3], lists ? "no lists synchronised" : lists.error().c_str());
            return 1;
        }
        plumet::store_blocklist_cache(std::move(**lists));
    }
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1;
    const fs::path root = fs::temp_directory_path() / ("plumet_import_commit_time_" + std::to_string(::getpid()));
    std::string line = "import_commit ms:";
    int status = 0;
    for (int i = 0; i < runs && status == 0; ++i) {
        const double ms = one_run(root / std::to_string(i), argv[1]);
        if (ms < 0) status = 1;
        else line += " " + std::to_string(static_cast<long long>(ms + 0.5));
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (status == 0) std::printf("%s\n", line.c_str());
    return status;
}
