#include "system/blocking_pool.h"

#include <algorithm>
#include <system_error>

namespace plumet {

BlockingPool::BlockingPool(std::size_t kept, std::size_t most, std::chrono::milliseconds idle_end)
    : kept_(std::max<std::size_t>(kept, 1)), most_(std::max(most, kept_)), idle_end_(idle_end) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kept_; ++i) start_thread(blocking_);
    start_thread(quick_);
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    blocking_.wake.notify_all();
    quick_.wake.notify_all();
    // While stopping no thread starts or leaves: the lists stay as they are.
    for (std::list<std::thread>* threads : {&blocking_.threads, &quick_.threads, &ended_})
        for (std::thread& t : *threads) t.join();
}

void BlockingPool::start_thread(Queue& queue) {
    auto self = queue.threads.emplace(queue.threads.end());
    try {
        *self = std::thread([this, &queue, self] { work(queue, self); });
    } catch (const std::system_error&) {
        queue.threads.erase(self);
        if (queue.threads.empty()) throw;  // with one thread left, the task waits for it
    }
}

void BlockingPool::post(std::move_only_function<void()> task, Lane lane) {
    Queue& queue = lane == Lane::Quick ? quick_ : blocking_;
    std::list<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        queue.tasks.push_back(std::move(task));
        if (&queue == &blocking_ && !stopping_ && queue.tasks.size() > queue.idle && queue.threads.size() < most_)
            start_thread(queue);
        if (!stopping_) ended.splice(ended.end(), ended_);  // stopping: the destructor joins them
    }
    queue.wake.notify_one();
    for (std::thread& t : ended) t.join();
}

std::size_t BlockingPool::workers() const {
    std::lock_guard lock(mutex_);
    return blocking_.threads.size();
}

void BlockingPool::work(Queue& queue, std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++queue.idle;
        const bool woken = queue.wake.wait_for(lock, idle_end_, [&] { return stopping_ || !queue.tasks.empty(); });
        --queue.idle;
        if (queue.tasks.empty()) {
            if (stopping_) return;
            if (!woken && &queue == &blocking_ && queue.threads.size() > kept_) {
                ended_.splice(ended_.end(), queue.threads, self);  // joined by the next post or the destructor
                return;
            }
            continue;
        }
        std::move_only_function<void()> task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        lock.unlock();
        try {
            task();  // a packaged task puts what it throws into its future
        } catch (...) {
        }
        task = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
    }
}

BlockingPool& blocking_pool() {
    // Never destroyed: no join at exit.
    static BlockingPool* pool = new BlockingPool(kBlockingWorkers, kMostBlockingWorkers);
    return *pool;
}

}  // namespace plumet
