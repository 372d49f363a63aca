// Small campaign files made by the tests, a throw-away folder for them, and quick looks inside files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "campaign/files/files.h"
#include "campaign/store/store.h"

namespace plumet::test_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix)
        : path_(fs::temp_directory_path() / (prefix + "_" + random_token())) {
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::int64_t scalar(sql::Connection& conn, const std::string& query) {
    auto stmt = conn.prepare(query);
    EXPECT_TRUE(stmt.has_value()) << query;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << query;
    return row && *row ? stmt->int64(0) : -1;
}

inline std::string scalar_text(sql::Connection& conn, const std::string& query) {
    auto stmt = conn.prepare(query);
    EXPECT_TRUE(stmt.has_value()) << query;
    if (!stmt) return "";
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << query;
    return row && *row ? stmt->text(0) : "";
}

// Adds recipients with the phones 0600000001, 0600000002, ...
inline void add_recipients(sql::Connection& conn, int count) {
    auto stmt = conn.prepare(
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'FR', 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    ASSERT_TRUE(stmt.has_value());
    for (int i = 1; i <= count; ++i) {
        const std::string phone = "06" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i);
        ASSERT_TRUE(stmt->bind_all(random_token(), phone, "33" + phone.substr(1)).run().has_value());
    }
}

// A saved campaign file (as the program writes them) with the recipients and the message text.
inline void make_campaign(const fs::path& path, int recipients, const std::string& message = "") {
    const fs::path scratch = path.parent_path() / (".scratch_" + random_token() + ".db");
    {
        auto store = create_store(scratch);
        ASSERT_TRUE(store.has_value()) << store.error();
        add_recipients(store->conn, recipients);
        auto stmt = store->conn.prepare("UPDATE message SET text = ?1 WHERE id = 1");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(stmt->bind(1, message).run().has_value());
        *stmt = {};
        ASSERT_TRUE(save_store_to(*store, path).has_value());
    }
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(scratch.string() + ext);
}

// The message text of a campaign file, read through a read-only connection.
inline std::string message_of(const fs::path& path) {
    auto conn = open_read_only(path);
    EXPECT_TRUE(conn.has_value());
    return conn ? scalar_text(*conn, "SELECT text FROM message WHERE id = 1") : "";
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Whether a text has the form YYYY-MM-DDThh:mm:ssZ.
inline bool is_utc_seconds_text(const std::string& text) {
    const std::string form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i]) return false;
    return true;
}

// Runs `call` on another thread and tells whether it ended by itself, without waiting on the FIFO at `fifo`
// for a peer that never comes. When it did not end within ten seconds, the FIFO is given peers (a writer and
// a reader, over and over) until the call ends, so that a failing test fails instead of hanging.
template <class F>
bool ends_without_a_fifo_peer(const fs::path& fifo, F call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return true;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a blocked writer let through then writes to a FIFO nobody reads
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            const int fd = ::open(fifo.c_str(), flags);
            if (fd >= 0) ::close(fd);
        }
    }
    done.get();
    return false;
}

// The names of the entries of a folder (empty when it does not exist).
inline std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

}  // namespace plumet::test_support
