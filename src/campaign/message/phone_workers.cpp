// normalize_phones over all cores. The numbering plan serialises every pattern lookup of the process behind
// one lock, so threads of one process are slower than one thread alone (they wait on the lock and spin). A
// long list is therefore split between worker processes, each with a numbering plan of its own: the running
// program started again from its own executable, recognised before main by an environment variable, which
// reads the texts on its standard input and writes the results on its standard output. Starting one costs as
// much as tens of thousands of numbers (the loader linking the program's libraries), so a list gets only as
// many workers as it keeps busy long enough to pay for that. Shorter lists, and any part that a worker could
// not do, are normalised on the calling thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "campaign/message/phone_workers.h"

extern char** environ;

namespace plumet {
namespace {

constexpr const char* kWorkerVariable = "PLUMET_PHONE_WORKER";
// The fewest texts given to one worker. Started from the program's executable, a worker takes some 190 ms
// before it reads its first text (most of it the loader linking the libraries), the time of about 50,000
// numbers on one core, and workers started together slow each other down (eight of them 1.1 to 1.4 s on a busy
// eight-core machine). Given at least 125,000 texts each, two workers still beat one thread, eight are
// started for a million, and a list that would give fewer than two stays on the calling thread.
constexpr std::size_t kTextsPerWorker = 125'000;
constexpr std::size_t kMostWorkers = 32;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Reads a length-prefixed text at `at`; none when the input is cut short.
std::optional<std::string_view> take_text(std::string_view in, std::size_t& at) {
    if (in.size() - at < 4) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    if (in.size() - at < n) return std::nullopt;
    const std::string_view text = in.substr(at, n);
    at += n;
    return text;
}

// Requests: a count, then each text. Answers: per text a flags byte (1 valid, 2 mobile), the msisdn and the
// country.
void encode_result(std::string& out, const PhoneInfo& info) {
    out.push_back(static_cast<char>((info.valid ? 1 : 0) | (info.mobile ? 2 : 0)));
    put_u32(out, static_cast<std::uint32_t>(info.msisdn.size()));
    out.append(info.msisdn);
    put_u32(out, static_cast<std::uint32_t>(info.country.size()));
    out.append(info.country);
}

// The worker's side: runs before main in a process started by spawn_worker, and never returns.
[[noreturn]] void serve_as_worker() {
    std::string in;
    if (!read_all(STDIN_FILENO, in)) ::_exit(2);
    std::size_t at = 0;
    if (in.size() < 4) ::_exit(2);
    std::uint32_t count = 0;
    for (int i = 0; i < 4; ++i) count |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    at = 4;
    std::string out;
    out.reserve(static_cast<std::size_t>(count) * 20);
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto text = take_text(in, at);
        if (!text) ::_exit(2);
        encode_result(out, normalize_phone(*text));
    }
    ::_exit(write_all(STDOUT_FILENO, out.data(), out.size()) ? 0 : 2);
}

[[gnu::constructor]] void worker_entry() {
    const char* flag = std::getenv(kWorkerVariable);
    if (flag && std::strcmp(flag, "1") == 0) serve_as_worker();
}

template <class Text>
void normalize_here(std::span<const Text> texts, std::span<PhoneInfo> out) {
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = normalize_phone(texts[i]);
}

struct Worker {
    pid_t pid = -1;
    int to = -1;    // its standard input
    int from = -1;  // its standard output
};

std::optional<Worker> spawn_worker() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> env_texts;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kWorkerVariable, std::strlen(kWorkerVariable)) != 0) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(kWorkerVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "plumet-phones";
    char* argv[] = {name, nullptr};

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return std::nullopt;
    }
    return Worker{pid, in[1], out[0]};
}

// One worker's part: the texts sent, the answers read back. False when anything went wrong (the caller then
// does the part itself).
template <class Text>
bool run_worker(std::span<const Text> texts, std::span<PhoneInfo> out) {
    auto worker = spawn_worker();
    if (!worker) return false;
    std::string request;
    std::size_t bytes = 4;
    for (const auto& t : texts) bytes += 4 + t.size();
    request.reserve(bytes);
    put_u32(request, static_cast<std::uint32_t>(texts.size()));
    for (const auto& t : texts) {
        put_u32(request, static_cast<std::uint32_t>(t.size()));
        request.append(t);
    }
    const bool sent = write_all(worker->to, request.data(), request.size());
    ::close(worker->to);
    std::string answer;
    const bool received = sent && read_all(worker->from, answer);
    ::close(worker->from);
    int status = 0;
    while (::waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

    std::size_t at = 0;
    for (PhoneInfo& info : out) {
        if (at >= answer.size()) return false;
        const auto flags = static_cast<unsigned char>(answer[at++]);
        const auto msisdn = take_text(answer, at);
        const auto country = msisdn ? take_text(answer, at) : std::nullopt;
        if (!country) return false;
        info = PhoneInfo{std::string(*msisdn), std::string(*country), (flags & 1) != 0, (flags & 2) != 0};
    }
    return at == answer.size();
}

template <class Text>
std::vector<PhoneInfo> normalize_split(std::span<const Text> texts, std::size_t parts) {
    std::vector<PhoneInfo> out(texts.size());
    if (parts == 0) {
        normalize_here(texts, std::span(out));
        return out;
    }
    const std::size_t per = (texts.size() + parts - 1) / parts;
    std::vector<char> done(parts, 0);
    std::vector<std::thread> feeders;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t first = p * per;
        if (first >= texts.size()) break;
        const std::size_t n = std::min(per, texts.size() - first);
        const auto run = [&, p, first, n] { done[p] = run_worker(texts.subspan(first, n), std::span(out).subspan(first, n)); };
        try {
            feeders.emplace_back(run);
        } catch (const std::system_error&) {
            run();
        }
    }
    for (auto& f : feeders) f.join();
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t first = p * per;
        if (first >= texts.size() || done[p]) continue;
        const std::size_t n = std::min(per, texts.size() - first);
        normalize_here(texts.subspan(first, n), std::span(out).subspan(first, n));
    }
    return out;
}

template <class Text>
std::vector<PhoneInfo> normalize_all(std::span<const Text> texts) {
    return normalize_split(texts, phone_worker_count(texts.size(), std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace

std::size_t phone_worker_count(std::size_t texts, std::size_t cores) {
    const std::size_t workers = std::min({cores, kMostWorkers, texts / kTextsPerWorker});
    return workers < 2 ? 0 : workers;
}

std::vector<PhoneInfo> normalize_phones_by_workers(std::span<const std::string> texts, std::size_t workers) {
    return normalize_split(texts, workers);
}

std::vector<PhoneInfo> normalize_phones(std::span<const std::string> texts) { return normalize_all(texts); }

std::vector<PhoneInfo> normalize_phone_views(std::span<const std::string_view> texts) { return normalize_all(texts); }

}  // namespace plumet
