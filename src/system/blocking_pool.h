// A small fixed pool of threads for blocking work (one campaign operation per task), with one more thread
// of its own for the short progress polls, so that a poll never waits behind long operations and polls
// never take a worker from them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace plumet {

class BlockingPool {
public:
    enum class Lane : unsigned char { Blocking, Quick };

    // `workers` threads for the blocking lane (at least one), one for the quick lane.
    explicit BlockingPool(std::size_t workers);
    // Runs what is queued, then joins the threads.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues the task; its future gives its result, or rethrows what it threw.
    template <class F>
    std::future<std::invoke_result_t<F>> submit(F task, Lane lane = Lane::Blocking) {
        std::packaged_task<std::invoke_result_t<F>()> packaged(std::move(task));
        auto future = packaged.get_future();
        push(std::move_only_function<void()>(std::move(packaged)), lane);
        return future;
    }

    std::size_t workers() const { return blocking_.threads.size(); }

private:
    struct Queue {
        std::deque<std::move_only_function<void()>> tasks;
        std::vector<std::thread> threads;
    };
    void push(std::move_only_function<void()> task, Lane lane);
    void work(Queue& queue);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Queue blocking_;
    Queue quick_;
};

// The process-wide pool of the doc_call operations (kept for the whole process).
BlockingPool& blocking_pool();
inline constexpr std::size_t kBlockingWorkers = 8;

}  // namespace plumet
