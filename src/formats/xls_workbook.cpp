// The 97-2003 binary workbook (.xls), read through freexl in a process of its own: the library decodes the
// whole file at once and, fuzzed, reads past its buffers on some crafted files, so it never runs inside the
// program. The reader is the running program started again from its own executable, recognised before main
// by an environment variable; it writes the sheet names or the chosen sheet's cells on its standard output
// as frames (a tag byte, a little-endian 32-bit length, the bytes). A reader that dies or answers
// something else gives a damaged workbook. Dates come from the library as ISO texts.
#include <fcntl.h>
#include <freexl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "formats/workbook.h"
#include "formats/zip_archive.h"
#include "i18n/i18n.h"

extern char** environ;

namespace plumet {
namespace {

constexpr const char* kModeVariable = "PLUMET_XLS_READER";  // "names", or the index of the sheet to read
constexpr const char* kPathVariable = "PLUMET_XLS_PATH";

// Frame tags.
constexpr char kName = 'n', kCell = 'c', kError = 'e', kEncrypted = 'p';

std::string freexl_error(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND: return "file not found";
        case FREEXL_INSUFFICIENT_MEMORY: return "insufficient memory";
        case FREEXL_INVALID_CFBF_HEADER: return "invalid compound file header";
        case FREEXL_CFBF_READ_ERROR: return "read error";
        case FREEXL_CFBF_INVALID_SIGNATURE: return "invalid signature";
        case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "invalid sector size";
        case FREEXL_CFBF_EMPTY_FAT_CHAIN: return "empty allocation chain";
        case FREEXL_CFBF_ILLEGAL_FAT_ENTRY: return "invalid allocation entry";
        case FREEXL_BIFF_INVALID_BOF: return "invalid BIFF record";
        case FREEXL_BIFF_INVALID_SST: return "invalid string table";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
        case FREEXL_INVALID_MINI_STREAM: return "invalid mini stream";
        case FREEXL_CRAFTED_FILE: return "crafted file";
        default: return "error " + std::to_string(code);
    }
}

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void frame(std::string& out, char tag, std::string_view bytes, std::string_view prefix = {}) {
    out.push_back(tag);
    put_u32(out, static_cast<std::uint32_t>(prefix.size() + bytes.size()));
    out.append(prefix);
    out.append(bytes);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The reader's work: the frames of the names, or of the cells of one sheet.
std::string serve(const char* path, const char* mode) {
    std::string out;
    const void* handle = nullptr;
    const int opened = freexl_open(path, &handle);
    struct Closer {
        const void*& h;
        ~Closer() {
            if (h) freexl_close(h);
        }
    } closer{handle};
    if (opened != FREEXL_OK) {
        frame(out, kError, freexl_error(opened));
        return out;
    }
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        frame(out, kEncrypted, "");
        return out;
    }
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
        frame(out, kError, "sheets");
        return out;
    }
    if (std::strcmp(mode, "names") == 0) {
        for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK) {
                frame(out, kError, "sheet name");
                return out;
            }
            frame(out, kName, name ? name : "");
        }
        return out;
    }
    const unsigned long index = std::strtoul(mode, nullptr, 10);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (index >= count || freexl_select_active_worksheet(handle, static_cast<unsigned short>(index)) != FREEXL_OK) {
        frame(out, kError, "sheet");
        return out;
    }
    if (const int d = freexl_worksheet_dimensions(handle, &rows, &columns); d != FREEXL_OK) {
        frame(out, kError, freexl_error(d));
        return out;
    }
    std::string text, position;
    for (unsigned int r = 0; r < rows && r < kMaxSheetRows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue cell;
            if (const int got = freexl_get_cell_value(handle, r, c, &cell); got != FREEXL_OK) {
                frame(out, kError, freexl_error(got));
                return out;
            }
            SheetValue v;
            switch (cell.type) {
                case FREEXL_CELL_INT:
                    v.kind = SheetValue::Kind::integer;
                    v.integer = cell.value.int_value;
                    break;
                case FREEXL_CELL_DOUBLE:
                    v.kind = SheetValue::Kind::number;
                    v.number = cell.value.double_value;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_TIME:
                    v.kind = SheetValue::Kind::text;
                    v.text = cell.value.text_value ? cell.value.text_value : "";
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME: {
                    const std::string_view iso = cell.value.text_value ? cell.value.text_value : "";
                    if (auto serial = iso_date_serial(iso)) {
                        v.kind = SheetValue::Kind::date_time;
                        v.dates = SheetValue::Dates::plain;
                        v.number = *serial;
                    } else {
                        v.kind = SheetValue::Kind::text;
                        v.text = iso;
                    }
                    break;
                }
                default: continue;  // no value
            }
            text.clear();
            append_cell_value(text, v);
            position.clear();
            put_u32(position, r);
            put_u32(position, c);
            frame(out, kCell, text, position);
        }
    }
    return out;
}

[[gnu::constructor]] void reader_entry() {
    const char* mode = std::getenv(kModeVariable);
    const char* path = std::getenv(kPathVariable);
    if (!mode || !path) return;
    const std::string out = serve(path, mode);
    ::_exit(write_all(STDOUT_FILENO, out) ? 0 : 2);
}

// The reader's frames for the path and mode, or the damaged-workbook text when it did not answer.
std::expected<std::string, std::string> run_reader(const std::filesystem::path& path, const std::string& mode) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(damaged_workbook(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env_texts;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PLUMET_XLS_", 11) != 0) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(kModeVariable) + "=" + mode);
    env_texts.push_back(std::string(kPathVariable) + "=" + path.string());
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "plumet-xls";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::unexpected(damaged_workbook(std::strerror(rc)));
    }
    std::string answer;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(damaged_workbook("the reader stopped"));
    return answer;
}

struct Frame {
    char tag;
    std::string_view bytes;
};

// The frames of an answer; false when it is cut.
bool split_frames(std::string_view answer, std::vector<Frame>& frames) {
    while (!answer.empty()) {
        std::uint32_t length = 0;
        if (answer.size() < 5) return false;
        std::memcpy(&length, answer.data() + 1, 4);
        if (answer.size() - 5 < length) return false;
        frames.push_back({answer[0], answer.substr(5, length)});
        answer.remove_prefix(5 + std::size_t{length});
    }
    return true;
}

// The frames, or the reader's refusal as a text.
std::expected<std::vector<Frame>, std::string> answer_of(const std::string& answer) {
    std::vector<Frame> frames;
    if (!split_frames(answer, frames)) return std::unexpected(damaged_workbook("the reader's answer is cut"));
    for (const Frame& f : frames) {
        if (f.tag == kEncrypted) return std::unexpected(encrypted_workbook());
        if (f.tag == kError) return std::unexpected(damaged_workbook(f.bytes));
    }
    return frames;
}

class XlsWorkbook : public Workbook {
public:
    explicit XlsWorkbook(std::filesystem::path path) : path_(std::move(path)) {}

    std::expected<void, std::string> load() {
        auto answer = run_reader(path_, "names");
        if (!answer) return std::unexpected(answer.error());
        auto frames = answer_of(*answer);
        if (!frames) return std::unexpected(frames.error());
        for (const Frame& f : *frames)
            if (f.tag == kName) names_.emplace_back(f.bytes);
        return {};
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) override {
        auto answer = run_reader(path_, std::to_string(index));
        if (!answer) return std::unexpected(answer.error());
        auto frames = answer_of(*answer);
        if (!frames) return std::unexpected(frames.error());
        for (const Frame& f : *frames) {
            if (f.tag != kCell || f.bytes.size() < 8) continue;
            std::uint32_t row = 0, column = 0;
            std::memcpy(&row, f.bytes.data(), 4);
            std::memcpy(&column, f.bytes.data() + 4, 4);
            if (!sink.cell(row, column, f.bytes.substr(8))) return {};
        }
        return {};
    }

private:
    std::filesystem::path path_;
    std::vector<std::string> names_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls_workbook(const std::filesystem::path& path) {
    auto book = std::make_unique<XlsWorkbook>(path);
    if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
    return book;
}

}  // namespace plumet
