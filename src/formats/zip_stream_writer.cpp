/*
 * Writes a zip archive from a second thread while the caller is still producing the last entry.
 * open() registers the whole entries and the streamed one, then starts a thread whose zip_close()
 * compresses and writes. libzip calls back into State: feed() pulls the streamed bytes and sink()
 * writes the archive to the descriptor. append() gathers small writes into pieces and queues them
 * through hand_over(), which blocks while the queue is full. finish() marks the end, joins the
 * thread and closes the file; dropping the writer before that cancels the archive.
 */
#include "formats/zip_stream_writer.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace plumet {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;  // what append() gathers before handing it over
constexpr std::size_t kMaxWaiting = 4 * kPieceSize;  // handed over and not yet compressed

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

// Lives on the heap at a fixed address, since the thread and libzip's callbacks hold a plain
// pointer to it while the ZipStreamWriter may be moved. gathering belongs to the producer;
// reading, read_at and the error fields are the thread's once it runs, so they need no lock. The
// queue, its byte count and the flags are shared under mutex.
struct ZipStreamWriter::State {
    FileHandle file;
    std::vector<ZipWholeEntry> entries;  // the bytes the whole entries' sources point into
    zip_t* archive = nullptr;            // the writing thread's once it runs
    std::thread writing;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;  // pieces handed over, oldest first
    std::size_t waiting_bytes = 0;
    bool ended = false;      // no piece will follow
    bool cancelled = false;  // the writer was dropped
    bool done = false;       // the writing thread has ended
    bool succeeded = false;
    std::string failure;     // the writing's own text when it failed

    // The producer's piece being gathered.
    std::string gathering;
    // The writing thread's piece being read by libzip.
    std::string reading;
    std::size_t read_at = 0;
    // The first failure of the descriptor, seen by the writing thread.
    std::error_code file_error;
    zip_error_t sink_error{};
    zip_error_t feed_error{};

    State() {
        zip_error_init(&sink_error);
        zip_error_init(&feed_error);
    }
    ~State() {
        zip_error_fini(&sink_error);
        zip_error_fini(&feed_error);
    }

    // Records the failure twice: libzip asks for sink_error through ZIP_SOURCE_ERROR, while
    // write_archive() prefers file_error for its message.
    zip_int64_t fail_file(int code) {
        file_error = std::error_code(code, std::system_category());
        zip_error_set(&sink_error, ZIP_ER_WRITE, code);
        return -1;
    }

    // The archive's own source: the descriptor, written from the start, never read.
    zip_int64_t sink(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        const int fd = file.fd();
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            // libzip takes a read error with ENOENT as a file that does not exist yet, and
            // ZIP_CREATE then starts an empty archive.
            case ZIP_SOURCE_STAT:
                // A new archive: nothing of the file is read.
                zip_error_set(&sink_error, ZIP_ER_READ, ENOENT);
                return -1;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&sink_error, data, len);
            case ZIP_SOURCE_BEGIN_WRITE:
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return fail_file(errno);
                return 0;
            case ZIP_SOURCE_WRITE: {
                const char* bytes = static_cast<const char*>(data);
                zip_uint64_t left = len;
                // write() may take less than asked: if it takes 40000 of 65536 bytes, the next
                // turn writes the other 25536. A result of 0 sets no errno, so EIO stands in for
                // it.
                while (left > 0) {
                    const ssize_t n = ::write(fd, bytes, left);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return fail_file(n < 0 ? errno : EIO);
                    bytes += n;
                    left -= static_cast<zip_uint64_t>(n);
                }
                return static_cast<zip_int64_t>(len);
            }
            // libzip goes back to fill in an entry's header once its sizes are known, so the
            // descriptor must be seekable; a pipe would not do.
            case ZIP_SOURCE_SEEK_WRITE: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &sink_error);
                if (!args) return -1;
                if (::lseek(fd, args->offset, args->whence) < 0) return fail_file(errno);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE: {
                const off_t at = ::lseek(fd, 0, SEEK_CUR);
                if (at < 0) return fail_file(errno);
                return at;
            }
            case ZIP_SOURCE_COMMIT_WRITE:
                if (auto synced = sync_file(fd); !synced) return fail_file(synced.error().value());
                return 0;
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE:
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
            case ZIP_SOURCE_READ:
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_TELL:
                return 0;
            default:
                zip_error_set(&sink_error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // The streamed entry's source: the pieces handed over, read once, front to back.
    zip_int64_t feed(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_READABLE;
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &feed_error);
                if (!st) return -1;
                zip_stat_init(st);  // the size is not known before the end
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_READ:
                return read_pieces(static_cast<char*>(data), len);
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&feed_error, data, len);
            default:
                zip_error_set(&feed_error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // Up to `len` bytes of the pieces; waits only while it has nothing to give. 0 at the end.
    zip_int64_t read_pieces(char* out, zip_uint64_t len) {
        zip_uint64_t given = 0;
        while (given < len) {
            if (read_at == reading.size()) {
                std::unique_lock lock(mutex);
                // Returning 0 would mean the end, so an empty queue ends the call here only if
                // something was copied. With 10 bytes left in reading and 8192 requested, an empty
                // queue gives 10 at once; a waiting piece of 65536 adds 8182 to them.
                if (given > 0 && waiting.empty()) break;
                changed.wait(lock, [&] { return !waiting.empty() || ended || cancelled; });
                // Tested before the queue, so a cancel discards the pieces still waiting, whereas
                // ended lets them be read to the last one. The error makes zip_close() fail.
                if (cancelled) {
                    zip_error_set(&feed_error, ZIP_ER_CANCELLED, 0);
                    return -1;
                }
                if (waiting.empty()) break;  // ended
                reading = std::move(waiting.front());
                waiting.pop_front();
                waiting_bytes -= reading.size();
                read_at = 0;
                changed.notify_all();
            }
            const zip_uint64_t n = std::min<zip_uint64_t>(len - given, reading.size() - read_at);
            std::memcpy(out + given, reading.data() + read_at, n);
            read_at += n;
            given += n;
        }
        return static_cast<zip_int64_t>(given);
    }

    // The writing thread: libzip writes the whole archive, pulling the streamed entry's pieces.
    void write_archive() {
        // A successful zip_close() frees the archive; a failed one leaves it to be discarded, and
        // its error text must be copied before that.
        const bool closed = zip_close(archive) == 0;
        std::string text;
        if (!closed) {
            text = file_error ? file_error.message() : zip_error_text(zip_get_error(archive));
            zip_discard(archive);
        }
        archive = nullptr;
        std::lock_guard lock(mutex);
        done = true;
        succeeded = closed;
        failure = std::move(text);
        changed.notify_all();
    }

    // Hands the gathered piece to the writing thread, waiting while too much is waiting already.
    std::expected<void, std::string> hand_over() {
        std::unique_lock lock(mutex);
        // The limit is tested before the piece is added: with 196608 bytes waiting, another 65536
        // go in and reach 262144, and the next piece waits. A piece larger than the limit
        // therefore still gets through. Testing done as well frees a producer when the thread has
        // failed and will make no more room.
        changed.wait(lock, [&] { return waiting_bytes < kMaxWaiting || done; });
        if (done && !succeeded) return std::unexpected(failure);
        waiting_bytes += gathering.size();
        waiting.push_back(std::move(gathering));
        gathering = std::string();
        // With under 65536 bytes gathered, an append of up to 16384 more fits in these 81920
        // without a new allocation.
        gathering.reserve(kPieceSize + kPieceSize / 4);
        changed.notify_all();
        return {};
    }

    void stop() {
        // Not joinable means the thread was never started or has already been joined. Otherwise
        // the join below is needed because the thread uses this State until it ends.
        if (!writing.joinable()) return;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            changed.notify_all();
        }
        writing.join();
    }
};

namespace {

zip_int64_t sink_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ZipStreamWriter::State*>(state)->sink(data, len, cmd);
}

zip_int64_t feed_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ZipStreamWriter::State*>(state)->feed(data, len, cmd);
}

// Adds the source under the name, deflated and dated; libzip's text on failure (the source is freed then).
std::expected<void, std::string> add_entry(zip_t* archive, const std::string& name, zip_source_t* source,
                                           const ZipStreamSettings& settings) {
    if (!source) return std::unexpected(zip_error_text(zip_get_error(archive)));
    // On success the archive owns the source; on failure it must be freed here. Without an
    // overwrite flag, a name already in the archive is a failure.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
    if (index < 0) {
        zip_source_free(source);
        return std::unexpected(zip_error_text(zip_get_error(archive)));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(settings.deflate_level)) != 0 ||
        zip_file_set_dostime(archive, at, settings.dos_time, settings.dos_date, 0) != 0)
        return std::unexpected(zip_error_text(zip_get_error(archive)));
    return {};
}

}  // namespace

ZipStreamWriter::ZipStreamWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipStreamWriter::ZipStreamWriter(ZipStreamWriter&&) noexcept = default;
ZipStreamWriter& ZipStreamWriter::operator=(ZipStreamWriter&& other) noexcept {
    if (this != &other) {
        if (state_) state_->stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

ZipStreamWriter::~ZipStreamWriter() {
    if (state_) state_->stop();
}

std::expected<ZipStreamWriter, std::string> ZipStreamWriter::open(FileHandle file, std::vector<ZipWholeEntry> entries,
                                                                  std::string last, ZipStreamSettings settings) {
    auto state = std::make_unique<State>();
    state->file = std::move(file);
    // The entries move into the State before their sources are made, because those sources point
    // at the bytes in place.
    state->entries = std::move(entries);
    state->gathering.reserve(kPieceSize + kPieceSize / 4);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = zip_source_function_create(sink_callback, state.get(), &error);
    zip_t* archive = sink ? zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        if (sink) zip_source_free(sink);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);

    auto added = [&]() -> std::expected<void, std::string> {
        // Nothing is compressed yet; libzip reads the sources during zip_close(). The whole
        // entries come first, so append() may block while they are still being written.
        for (const ZipWholeEntry& entry : state->entries) {
            auto one = add_entry(archive, entry.name,
                                 zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0), settings);
            if (!one) return one;
        }
        return add_entry(archive, last, zip_source_function(archive, feed_callback, state.get()), settings);
    }();
    if (!added) {
        // Discarding comes before state goes out of scope, since libzip still calls the sources'
        // callbacks to free them.
        zip_discard(archive);
        return std::unexpected(std::move(added.error()));
    }

    state->archive = archive;
    try {
        state->writing = std::thread([s = state.get()] { s->write_archive(); });
    } catch (const std::system_error& e) {
        zip_discard(archive);
        return std::unexpected(std::string(e.what()));
    }
    return ZipStreamWriter(std::move(state));
}

std::expected<void, std::string> ZipStreamWriter::append(std::string_view bytes) {
    State& s = *state_;
    s.gathering.append(bytes);
    // Three appends of 30000 bytes gather 30000, then 60000, then go out as one piece of 90000. A
    // failure on the thread therefore shows up at a later hand-over or in finish().
    if (s.gathering.size() < kPieceSize) return {};
    return s.hand_over();
}

std::expected<void, std::string> ZipStreamWriter::finish() {
    // The writer is spent whatever the outcome: state_ is empty from here on, so neither append()
    // nor finish() may follow.
    std::unique_ptr<State> spent = std::move(state_);
    State& s = *spent;
    if (!s.gathering.empty()) {
        if (auto handed = s.hand_over(); !handed) {
            s.stop();
            return handed;
        }
    }
    {
        std::lock_guard lock(s.mutex);
        // Set after the last piece is queued, because the reader takes an empty queue with ended
        // set as the end of the entry.
        s.ended = true;
        s.changed.notify_all();
    }
    s.writing.join();
    // After the join the thread no longer touches the State, so the result is read without the
    // lock.
    if (!s.succeeded) return std::unexpected(s.failure);
    if (auto closed = s.file.close(); !closed) return std::unexpected(closed.error().message());
    return {};
}

}  // namespace plumet
