// The pool of threads for blocking work: the campaign operations and the application commands that wait (on the
// network, the browser, a lock). It has two lanes:
// - the blocking lane keeps `kept` threads and grows by one thread whenever a task arrives while every thread
//   is busy, up to `most`; a thread past the kept ones ends after a while without work. So any number of
//   long tasks (up to `most`) are under way at once and none waits behind another; past `most` tasks queue.
// - the quick lane has one thread of its own for the short answers (progress polls, cancelling a sign-in), so
//   that they never wait behind long work and never take a thread from it.
// Tasks of one lane start in the order they were queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>

namespace plumet {

class BlockingPool {
public:
    enum class Lane : unsigned char { Blocking, Quick };

    // `kept` threads for the blocking lane (at least one), grown up to `most` (at least `kept`) while all are
    // busy; the threads past `kept` end after `idle_end` without a task. One thread for the quick lane.
    BlockingPool(std::size_t kept, std::size_t most,
                 std::chrono::milliseconds idle_end = std::chrono::seconds(10));
    // A blocking lane of exactly `workers` threads.
    explicit BlockingPool(std::size_t workers) : BlockingPool(workers, workers) {}
    // Runs what is queued, then joins the threads.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues the task; its future gives its result, or rethrows what it threw.
    template <class F>
    std::future<std::invoke_result_t<F>> submit(F task, Lane lane = Lane::Blocking) {
        std::packaged_task<std::invoke_result_t<F>()> packaged(std::move(task));
        auto future = packaged.get_future();
        post(std::move_only_function<void()>(std::move(packaged)), lane);
        return future;
    }

    // Queues a task that reports its own outcome (it catches what it may throw: what escapes is dropped).
    void post(std::move_only_function<void()> task, Lane lane = Lane::Blocking);

    // The threads of the blocking lane at this moment.
    std::size_t workers() const;

private:
    struct Queue {
        std::deque<std::move_only_function<void()>> tasks;
        std::list<std::thread> threads;
        std::size_t idle = 0;  // threads waiting for a task
        std::condition_variable wake;
    };
    void start_thread(Queue& queue);  // under mutex_
    void work(Queue& queue, std::list<std::thread>::iterator self);
    void join_ended();

    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::size_t kept_;
    std::size_t most_;
    std::chrono::milliseconds idle_end_;
    Queue blocking_;
    Queue quick_;
    std::list<std::thread> ended_;  // threads past the kept ones that left, to be joined
};

// The process-wide pool of the doc_call operations and the waiting commands (kept for the whole process).
BlockingPool& blocking_pool();
inline constexpr std::size_t kBlockingWorkers = 8;
inline constexpr std::size_t kMostBlockingWorkers = 64;

}  // namespace plumet
