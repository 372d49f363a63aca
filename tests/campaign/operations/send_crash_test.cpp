// A program killed at seeded points of a real sending (while a request is out, just after the web API accepted
// one, or once the sending is over), then its campaign recovered from the working copy and sent again: no
// recipient the web API accepted is ever posted a second time, and every recipient is either in a request of
// the first sending or in the second one. A program cut off while a request was on its way, before any answer,
// leaves that request's recipients held: the campaign opened again says so in a failed sending that counts
// them, and the next sending leaves them out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "campaign/files/documents.h"
#include "campaign/files/recovery.h"
#include "campaign/operations/send_campaign.h"
#include "campaign/store/document_data.h"
#include "campaign/sending/sending_records.h"
#include "campaign/store/interrupted_sendings.h"
#include "fakes/web_api.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "system/options.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using fakes::ApiReply;
using fakes::ApiRequest;
using test_support::TempFolder;

constexpr int kRounds = 20;
constexpr int kRecipients = 3000;  // three requests

enum class KillPoint { RequestOut, AfterAccepted, AfterSending };

// What the fake saw, shared between its handler threads and the test.
struct Seen {
    std::mutex lock;
    std::set<std::string> posted;    // tokens of every /send request received
    std::set<std::string> accepted;  // tokens of the requests answered with their acceptance
    int requests = 0;
};

std::vector<std::string> tokens_of(const json::Value& body) {
    std::vector<std::string> out;
    for (const json::Value& r : body["Recipients"]) out.push_back(r["Token"].get<std::string>());
    return out;
}

ApiReply accept(const json::Value& body, int rank) {
    json::Value ok = json::Value::array();
    for (const json::Value& r : body["Recipients"]) ok.push_back({{"Token", r["Token"]}});
    return ApiReply{200, json::Value{{"SendingId", "s" + std::to_string(rank)}, {"OK", ok}, {"TotalCost", 1}}.dump()};
}

// The web API of a sending after the program's end: notes every request's tokens and accepts them all.
ApiReply note_and_accept(Seen& seen, const ApiRequest& r) {
    if (r.path != "/send") return ApiReply{};
    const json::Value body = json::Value::parse(r.body);
    const std::vector<std::string> tokens = tokens_of(body);
    std::lock_guard lock(seen.lock);
    seen.posted.insert(tokens.begin(), tokens.end());
    return accept(body, ++seen.requests);
}

OperationContext context_for(const fs::path& work, const std::string& base, DocState doc) {
    return OperationContext{work, work.parent_path() / "recents.json", ApiAccess{base, std::string("tok")}, std::move(doc)};
}

// The child, a fresh process (this test program started again with the child's test only, so that it inherits
// no lock of the parent's threads): opens the campaign and sends it, then waits to be killed with its working
// copy in place. Its arguments come in PLUMET_SEND_CRASH_CHILD: work folder, campaign, web-API base, the
// authority's PEM file and the report pipe, one a line.
TEST(SendCrashChild, SendsUntilKilled) {
    const char* spec = std::getenv("PLUMET_SEND_CRASH_CHILD");
    if (!spec) GTEST_SKIP() << "started by SendCrash only";
    std::istringstream in(spec);
    std::string work, campaign, base, ca_file, fd_text;
    std::getline(in, work);
    std::getline(in, campaign);
    std::getline(in, base);
    std::getline(in, ca_file);
    std::getline(in, fd_text);
    const int out = std::stoi(fd_text);
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(10'000), {test_support::read_file(ca_file)}});
    auto document = open_document(work, campaign);
    if (!document) ::_exit(2);
    DocState doc;
    doc.lock().document() = std::move(*document);
    const char opened = 'o';
    if (::write(out, &opened, 1) != 1) ::_exit(4);
    auto answer = send_campaign(context_for(work, base, doc), SendArg{.mode = SendMode::Real, .scheduled_at = std::nullopt, .account = std::string("compte-1")});
    const char done = answer ? 'd' : 'f';
    if (::write(out, &done, 1) != 1) ::_exit(4);
    for (;;) ::pause();
}

// Starts the child test in a new process image.
pid_t start_child(const fs::path& work, const fs::path& campaign, const std::string& base, const fs::path& ca_file,
                  int out) {
    const std::string spec = work.string() + "\n" + campaign.string() + "\n" + base + "\n" + ca_file.string() + "\n" +
                             std::to_string(out) + "\n";
    // Everything the child needs is made before the fork: between fork and exec only async-signal-safe calls.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("PLUMET_SEND_CRASH_CHILD=" + spec);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execle("/proc/self/exe", "send_crash_test", "--gtest_filter=SendCrashChild.SendsUntilKilled", nullptr,
                 envp.data());
        ::_exit(5);
    }
    return pid;
}

TEST(SendCrash, AKilledSendingNeverSendsAnAcceptedRecipientAgain) {
    set_interface_language(Language::French);
    TempFolder base("plumet_send_crash_base");
    test_support::make_campaign(base / "Relance.plumet", kRecipients, "Bonjour, -20 % ce week-end");
    fakes::WebApiFake fake;
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(10'000), {fake.ca_pem()}});
    AppOptions options;
    replace_options(options);
    const fs::path ca_file = base / "ca.pem";
    test_support::write_file(ca_file, fake.ca_pem());

    std::mt19937 rng(20261216);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder dir("plumet_send_crash");
        const fs::path campaign = dir / "Relance.plumet";
        const fs::path work = dir / "work";
        fs::copy_file(base / "Relance.plumet", campaign);

        const KillPoint point = static_cast<KillPoint>(round % 3);
        const int kill_rank = std::uniform_int_distribution<int>(1, 3)(rng);
        const int delay_us = std::uniform_int_distribution<int>(0, 20'000)(rng);
        Seen seen;
        std::atomic<pid_t> child{0};
        fake.set_responder([&](const ApiRequest& r) {
            if (r.path != "/send") return ApiReply{};
            const json::Value body = json::Value::parse(r.body);
            const std::vector<std::string> tokens = tokens_of(body);
            int rank;
            {
                std::lock_guard lock(seen.lock);
                rank = ++seen.requests;
                seen.posted.insert(tokens.begin(), tokens.end());
            }
            if (rank == kill_rank && point == KillPoint::RequestOut) {
                // The web API has the request: it may send it even though the program never hears back.
                {
                    std::lock_guard lock(seen.lock);
                    seen.accepted.insert(tokens.begin(), tokens.end());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                ::kill(child.load(), SIGKILL);
                return ApiReply{503, "{}"};
            }
            {
                std::lock_guard lock(seen.lock);
                seen.accepted.insert(tokens.begin(), tokens.end());
            }
            if (rank == kill_rank && point == KillPoint::AfterAccepted) {
                const pid_t target = child.load();
                std::thread([target, delay_us] {
                    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                    ::kill(target, SIGKILL);
                }).detach();
            }
            return accept(body, rank);
        });

        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = start_child(work, campaign, fake.base(), ca_file, pipe_fds[1]);
        ASSERT_GT(pid, 0);
        child = pid;
        ::close(pipe_fds[1]);
        char report = 0;
        std::string reports;
        while (::read(pipe_fds[0], &report, 1) == 1) {
            reports += report;
            if (report == 'd' || report == 'f') break;
        }
        if (point == KillPoint::AfterSending || reports.find('d') != std::string::npos) ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(pipe_fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        ASSERT_EQ(reports.substr(0, 1), "o") << "the child did not open the campaign";

        std::set<std::string> first_posted, first_accepted;
        {
            std::lock_guard lock(seen.lock);
            first_posted = seen.posted;
            first_accepted = seen.accepted;
            seen.posted.clear();
            seen.accepted.clear();
        }
        fake.set_responder([&](const ApiRequest& r) { return note_and_accept(seen, r); });

        // The campaign recovered from its working copy, as the next start offers it, and sent again.
        const auto copies = list_orphan_working_copies(work);
        ASSERT_EQ(copies.size(), 1u);
        auto recovered = recover_working_copy(work, copies[0].id);
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        DocState doc;
        doc.lock().document() = std::move(*recovered);
        auto again = send_campaign(context_for(work, fake.base(), doc), SendArg{.mode = SendMode::Real, .scheduled_at = std::nullopt, .account = std::string("compte-1")});
        std::set<std::string> second;
        {
            std::lock_guard lock(seen.lock);
            second = seen.posted;
        }
        if (!again) {
            EXPECT_EQ(again.error().message(), "Aucun destinataire à envoyer avec les filtres actuels.");
            EXPECT_EQ(first_posted.size(), static_cast<std::size_t>(kRecipients));
        }
        for (const std::string& token : second)
            ASSERT_FALSE(first_accepted.contains(token)) << token << " was accepted, then posted again";
        std::set<std::string> all = first_posted;
        all.insert(second.begin(), second.end());
        EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecipients)) << "a recipient was neither sent nor held";
        {
            auto guard = doc.lock();
            close_document(std::move(*guard.document()));
            guard.document().reset();
        }
    }
}

// The request never reaches a web API: the address is a listener that never accepts, so the connection waits
// in its queue. While it waits, the working copy is taken as a kill would leave it, and the campaign is saved.
TEST(SendCrash, ASendingCutOffBeforeAnyAnswerIsSettledWhenItsCampaignIsOpenedAgain) {
    set_interface_language(Language::French);
    TempFolder dir("plumet_send_cut_off");
    const fs::path campaign = dir / "Relance.plumet";
    test_support::make_campaign(campaign, kRecipients, "Bonjour");
    fakes::WebApiFake fake;
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(2'000), {fake.ca_pem()}});
    AppOptions options;
    options.auto_save_on_send = false;  // the file keeps what was saved while the request was out
    replace_options(options);
    Seen seen;
    fake.set_responder([&](const ApiRequest& r) { return note_and_accept(seen, r); });

    const int hole = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(hole, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hole, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(hole, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string nowhere = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    auto opened = open_document(dir / "work", campaign);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const fs::path work_copy = opened->work_path;
    DocState doc;
    doc.lock().document() = std::move(*opened);
    auto first = std::async(std::launch::async, [&] {
        return send_campaign(context_for(dir / "work", nowhere, doc),
                             SendArg{.mode = SendMode::Real, .scheduled_at = std::nullopt, .account = std::nullopt});
    });
    std::string held;
    for (int i = 0; i < 500 && held != "1000"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto reader = sql::Connection::open(work_copy.string(), sql::Connection::kReadOnly);
        auto count = reader ? reader->prepare("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL")
                            : sql::Result<sql::Statement>(std::unexpected(sql::Error{}));
        if (count && count->step().value_or(false)) held = count->text(0);
    }
    ASSERT_EQ(held, "1000") << "the first request's recipients are held while it is out";
    fs::copy(dir / "work", dir / "killed", fs::copy_options::recursive);
    {
        auto guard = doc.lock();
        ASSERT_TRUE(save_document(*guard.document(), std::nullopt).has_value());
    }
    fs::copy_file(campaign, dir / "Saved.plumet");
    (void)first.get();
    ::close(hole);

    const auto copies = list_orphan_working_copies(dir / "killed");
    ASSERT_EQ(copies.size(), 1u);
    auto recovered = recover_working_copy(dir / "killed", copies[0].id);
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    auto reopened = open_document(dir / "work_again", dir / "Saved.plumet");
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    std::pair<const char*, OpenDocument*> cases[] = {{"recovered", &*recovered}, {"opened from the file", &*reopened}};
    for (auto& [how, document] : cases) {
        SCOPED_TRACE(how);
        auto sendings = list_sendings(document->store);
        ASSERT_TRUE(sendings.has_value()) << sendings.error();
        ASSERT_EQ(sendings->size(), 1u) << "the requests that never left are gone";
        EXPECT_EQ(sendings->front().status, "error");
        EXPECT_EQ(sendings->front().error, std::optional<std::string>(interrupted_sending_message(1000)));
        std::set<std::string> still_held;
        auto stmt = document->store.conn.prepare("SELECT token FROM recipients WHERE sent_marked_at IS NOT NULL");
        while (stmt && stmt->step().value_or(false)) still_held.insert(stmt->text(0));
        ASSERT_EQ(still_held.size(), 1000u);
        stmt = {};

        {
            std::lock_guard lock(seen.lock);
            seen.posted.clear();
        }
        DocState again;
        const fs::path work = document->work_path.parent_path();
        again.lock().document() = std::move(*document);
        auto answer = send_campaign(context_for(work, fake.base(), again),
                                    SendArg{.mode = SendMode::Real, .scheduled_at = std::nullopt, .account = std::nullopt});
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        EXPECT_EQ((*answer)["result"]["ok"], 2000);
        std::lock_guard lock(seen.lock);
        EXPECT_EQ(seen.posted.size(), 2000u);
        for (const std::string& token : seen.posted) EXPECT_FALSE(still_held.contains(token)) << token;
        auto guard = again.lock();
        close_document(std::move(*guard.document()));
        guard.document().reset();
    }
}

}  // namespace
}  // namespace plumet
