// The 97-2003 binary workbook (.xls), read through freexl in a process of its own: the library decodes the
// whole file at once and, fuzzed, reads past its buffers on some crafted files, so it never runs inside the
// program. The reader is the running program started again from its own executable, recognised before main
// by an environment variable; it writes the sheet names or the chosen sheet's cells on its standard output
// as frames (a tag byte, a little-endian 32-bit length, the bytes). A reader that dies, answers something
// else or does not answer in time gives a damaged workbook. Dates come from the library as ISO texts; the
// results of formula cells and the encryption mark, which the library does not give, come from our own
// reading of the records (formats/xls_records.h), in the same process.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <freexl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "formats/regular_file.h"
#include "formats/workbook.h"
#include "formats/xls_records.h"
#include "formats/zip_archive.h"
#include "i18n/i18n.h"

extern char** environ;

namespace plumet {
namespace {

constexpr const char* kModeVariable = "PLUMET_XLS_READER";  // "names", or the index of the sheet to read
constexpr const char* kPathVariable = "PLUMET_XLS_PATH";
constexpr int kFileDescriptor = 3;  // the workbook, opened by the program for its reader

// Frame tags.
constexpr char kName = 'n', kCell = 'c', kError = 'e', kEncrypted = 'p', kForeign = 'f';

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

bool begins_as_compound_file(const char* path) {
    static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // the library says why it cannot be read
    unsigned char head[8] = {};
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// The reader's work: the frames of the names, or of the cells of one sheet.
std::string serve(const char* path, const char* mode) {
    std::string out;
    // A file that does not begin as a compound file is of another kind (text, another workbook format).
    if (!begins_as_compound_file(path)) {
        frame(out, kForeign, "");
        return out;
    }
    // The library opens a workbook saved with a password to open it, then fails on its sheets.
    if (read_xls_is_encrypted(path)) {
        frame(out, kEncrypted, "");
        return out;
    }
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
    // The library gives no value for a formula cell: their results come from our own reading of the records,
    // merged in row order; a cell the library gives a value keeps it.
    const char* sheet_name = nullptr;
    std::vector<XlsFormulaResult> formulas;
    if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(index), &sheet_name) == FREEXL_OK && sheet_name)
        formulas = read_xls_formula_results(path, sheet_name);
    auto next_formula = formulas.begin();
    std::string text, position;
    const auto put_cell = [&](std::uint32_t r, std::uint32_t c, std::string_view value) {
        position.clear();
        put_u32(position, r);
        put_u32(position, c);
        frame(out, kCell, value, position);
    };
    // The formula results before (r, c); true when one stands at (r, c) itself.
    const auto formulas_before = [&](std::uint32_t r, std::uint32_t c) {
        for (; next_formula != formulas.end() && std::pair(next_formula->row, next_formula->column) < std::pair(r, c);
             ++next_formula)
            put_cell(next_formula->row, next_formula->column, next_formula->text);
        return next_formula != formulas.end() && next_formula->row == r && next_formula->column == c;
    };
    for (unsigned int r = 0; r < rows && r < kMaxSheetRows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue cell;
            if (const int got = freexl_get_cell_value(handle, r, c, &cell); got != FREEXL_OK) {
                frame(out, kError, freexl_error(got));
                return out;
            }
            if (cell.type == FREEXL_CELL_NULL) continue;
            if (formulas_before(r, c)) ++next_formula;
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
            put_cell(r, c, text);
        }
    }
    formulas_before(kMaxSheetRows, 0);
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
std::expected<std::string, std::string> run_reader(const std::filesystem::path& path, const std::string& mode,
                                                  std::chrono::milliseconds time_limit) {
    // The reader is given the file already opened here, checked to be a regular file, so that it never waits on
    // a named pipe or a device put under that name.
    auto file = open_regular_for_reading(path);
    if (!file) return std::unexpected(std::move(file.error()));
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(damaged_workbook(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, file->fd(), kFileDescriptor);
    std::vector<std::string> env_texts;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PLUMET_XLS_", 11) != 0) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(kModeVariable) + "=" + mode);
    env_texts.push_back(std::string(kPathVariable) + "=/proc/self/fd/" + std::to_string(kFileDescriptor));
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
    // The answer is read, and the reader's end awaited, until the deadline; a reader still running then
    // (a file that makes the library loop, a path that blocks when opened) is killed. Without a process
    // descriptor (an old kernel) the reader is awaited without a deadline.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    std::string answer;
    char buffer[1 << 16];
    bool pipe_open = true, running = ended >= 0, stopped = false;
    while (pipe_open || running) {
        pollfd fds[2];
        nfds_t count = 0;
        if (pipe_open) fds[count++] = {out[0], POLLIN, 0};
        if (running) fds[count++] = {ended, POLLIN, 0};
        int wait = -1;
        if (ended >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            stopped = true;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd != out[0]) {
                running = false;
                continue;
            }
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) pipe_open = false;
        }
    }
    if (stopped) ::kill(pid, SIGKILL);
    if (ended >= 0) ::close(ended);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) return std::unexpected(damaged_workbook(translate("la lecture n'a pas abouti dans le temps imparti")));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(damaged_workbook(translate("la lecture s'est arrêtée en cours de route")));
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
    if (!split_frames(answer, frames))
        return std::unexpected(damaged_workbook(translate("la réponse de la lecture est incomplète")));
    for (const Frame& f : frames) {
        if (f.tag == kEncrypted) return std::unexpected(encrypted_workbook());
        if (f.tag == kForeign) return std::unexpected(foreign_workbook());
        if (f.tag == kError) return std::unexpected(damaged_workbook(f.bytes));
    }
    return frames;
}

class XlsWorkbook : public Workbook {
public:
    XlsWorkbook(std::filesystem::path path, std::chrono::milliseconds time_limit)
        : path_(std::move(path)), time_limit_(time_limit) {}

    std::expected<void, std::string> load() {
        auto answer = run_reader(path_, "names", time_limit_);
        if (!answer) return std::unexpected(answer.error());
        auto frames = answer_of(*answer);
        if (!frames) return std::unexpected(frames.error());
        for (const Frame& f : *frames)
            if (f.tag == kName) names_.emplace_back(f.bytes);
        return {};
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) override {
        auto answer = run_reader(path_, std::to_string(index), time_limit_);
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
    std::chrono::milliseconds time_limit_;
    std::vector<std::string> names_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls_workbook(const std::filesystem::path& path,
                                                                        std::chrono::milliseconds time_limit) {
    auto book = std::make_unique<XlsWorkbook>(path, time_limit);
    if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
    return book;
}

}  // namespace plumet
