// Web-API calls that an operation needs side by side: the account snapshot of the pre-send checklist (the
// account and its senders on a thread each, the price of the sending on a third, which posts its cost
// requests as below) and a list of cost requests on up to four threads that share a next-index counter and
// a locked list of results. Every thread is joined
// before these return; none holds a lock of the application; each call is a plain web-API call with its
// own client, demo-mode refusal, log line and error mapping.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "webapi/api_access.h"
#include "model/json/record.h"
#include "webapi/webapi.h"

namespace plumet {

inline constexpr std::size_t kMaxCostWorkers = 4;

// The answers of the cost requests in body order, or the first error in body order.
using CostAnswers = std::expected<std::vector<json::Value>, OpError>;

ApiResult fetch_user(const ApiAccess& access);
ApiResult fetch_senders(const ApiAccess& access);
// The bodies posted by post_costs_parallel; no request at all without a body.
std::optional<CostAnswers> fetch_cost(const std::vector<json::Value>& bodies, const ApiAccess& access);

struct AccountSnapshot {
    ApiResult user;
    ApiResult senders;
    std::optional<CostAnswers> cost;  // none when there was nothing to price, or its thread failed outright
};
// The three calls on three threads, started in this order; one failing does not stop the others.
AccountSnapshot fetch_account_snapshot(const ApiAccess& access, const std::vector<json::Value>& cost_bodies);

// One result of a cost request: not done yet, the answer, or the error.
using CostSlot = std::variant<std::monostate, json::Value, OpError>;

// What the cost workers share.
struct CostWork {
    CostWork(const ApiAccess& api, const std::vector<json::Value>& requests)
        : access(api), bodies(requests), slots(requests.size()) {}
    const ApiAccess& access;
    const std::vector<json::Value>& bodies;
    std::atomic<std::size_t> next{0};
    std::mutex lock;              // guards slots and poisoned
    std::vector<CostSlot> slots;  // one per body, in the order of the bodies
    bool poisoned = false;        // a worker failed while it held the lock, or failed outright
};

// Takes the next free index, posts its body to "/cost", stores the result; after an error it moves the
// counter past the end so that no worker starts another request, and stops.
void post_costs_worker(CostWork& work);

struct CostRun {
    std::vector<CostSlot> slots;
    bool poisoned = false;
    std::size_t workers = 0;  // threads started (a thread that cannot start runs its share on the caller)
};
// min(n, kMaxCostWorkers) workers over the bodies, all joined.
CostRun run_cost_workers(const ApiAccess& access, const std::vector<json::Value>& bodies);

// The answers in list order; the first error in list order; "vérification interrompue" when a worker failed.
CostAnswers post_costs_parallel(const ApiAccess& access, const std::vector<json::Value>& bodies);

}  // namespace plumet
