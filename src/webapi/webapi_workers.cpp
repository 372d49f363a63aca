/*
 * Runs web API calls side by side on short-lived threads and gathers their results once all are
 * joined. The account snapshot gives each call its own result member, while the cost workers share
 * one CostWork: an atomic counter hands out the bodies and a mutex covers the results. An
 * exception leaving a thread's function would end the program, so the work given to start_or_run
 * turns failures into results or flags.
 */
#include "webapi/webapi_workers.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// Starts a thread for the work, or runs the work here when no thread can be started.
void start_or_run(std::vector<std::thread>& threads, std::function<void()> work) {
    try {
        // The work is copied, not moved, so it is still whole for the catch block when the thread
        // cannot be created.
        threads.emplace_back(work);
    } catch (...) {  // no thread (std::system_error) or no memory to hand the work over
        work();
    }
}

// Must run before the threads vector and the locals captured by reference go away: destroying a
// std::thread that is still joinable ends the program.
void join_all(std::vector<std::thread>& threads) {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

// The error takes the call's own return type, so the call must return a std::expected whose error
// can be made from an OpError.
template <class F>
auto guarded(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        return std::unexpected(OpError(build_message("Erreur interne : {e}", {{"e", e.what()}})));
    }
}

}  // namespace

ApiResult fetch_user(const ApiAccess& access) { return api_request(access, "/user"); }

ApiResult fetch_senders(const ApiAccess& access) { return api_request(access, "/senders"); }

std::optional<CostAnswers> fetch_cost(const std::vector<json::Value>& bodies, const ApiAccess& access) {
    if (bodies.empty()) return std::nullopt;
    return post_costs_parallel(access, bodies);
}

AccountSnapshot fetch_account_snapshot(const ApiAccess& access, const std::vector<json::Value>& cost_bodies) {
    // Placeholder errors, overwritten by the calls. Each thread writes a different member and out
    // is read after the join, so no lock is needed.
    const OpError not_run(build_message("vérification interrompue"));
    AccountSnapshot out{std::unexpected(not_run), std::unexpected(not_run), std::nullopt};
    std::vector<std::thread> threads;
    threads.reserve(3);
    start_or_run(threads, [&] { out.user = guarded([&] { return fetch_user(access); }); });
    start_or_run(threads, [&] { out.senders = guarded([&] { return fetch_senders(access); }); });
    start_or_run(threads, [&] {
        try {
            out.cost = fetch_cost(cost_bodies, access);
        } catch (...) {  // the sending is then priced without the web API
            out.cost.reset();
        }
    });
    join_all(threads);
    return out;
}

void post_costs_worker(CostWork& work) {
    const std::size_t n = work.bodies.size();
    for (;;) {
        // Each index goes to one worker. With 5 bodies the indexes 0 to 4 are posted, and a worker
        // drawing 5 or more stops.
        const std::size_t index = work.next.fetch_add(1);
        if (index >= n) return;
        ApiResult result = api_post_json(work.access, "/cost", work.bodies[index]);
        const bool failed = !result.has_value();
        {
            // Taken after the request has returned, so that a slow answer does not hold up the
            // other workers.
            std::lock_guard guard(work.lock);
            if (!work.poisoned) {
                try {
                    work.slots[index] = failed ? CostSlot(std::move(result.error())) : CostSlot(std::move(*result));
                } catch (...) {
                    work.poisoned = true;
                }
            }
        }
        if (failed) {
            // Requests already under way still finish and store their results. With 10 bodies, if
            // index 2 fails while 3 and 4 are running, 5 to 9 are never posted and their slots
            // stay empty.
            work.next.store(n);
            return;
        }
    }
}

CostRun run_cost_workers(const ApiAccess& access, const std::vector<json::Value>& bodies) {
    CostWork work(access, bodies);
    // 2 bodies give 2 workers, 9 give 4, and an empty list gives none.
    const std::size_t count = std::min(bodies.size(), kMaxCostWorkers);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        start_or_run(threads, [&work] {
            try {
                post_costs_worker(work);
            } catch (...) {
                std::lock_guard guard(work.lock);
                work.poisoned = true;
                work.next.store(work.bodies.size());
            }
        });
    }
    const std::size_t started = threads.size();
    join_all(threads);
    // All workers are joined, so slots and poisoned can be read without the lock.
    return CostRun{std::move(work.slots), work.poisoned, started};
}

CostAnswers post_costs_parallel(const ApiAccess& access, const std::vector<json::Value>& bodies) {
    CostRun run = run_cost_workers(access, bodies);
    if (run.poisoned) return std::unexpected(OpError(build_message("vérification interrompue")));
    // Errors are looked for before empty slots, because a failed request leaves later slots empty.
    // Indexes are handed out in order, so every body before a failed one was also taken, and the
    // first error in list order wins whichever arrived first.
    for (CostSlot& slot : run.slots)
        if (auto* error = std::get_if<OpError>(&slot)) return std::unexpected(std::move(*error));
    std::vector<json::Value> answers;
    answers.reserve(run.slots.size());
    for (CostSlot& slot : run.slots) {
        auto* value = std::get_if<json::Value>(&slot);
        if (!value) return std::unexpected(OpError(build_message("vérification interrompue")));
        answers.push_back(std::move(*value));
    }
    return answers;
}

}  // namespace plumet
