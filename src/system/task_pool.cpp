/*
 * Runs submitted functions on a fixed set of threads that take them in order from one queue; the
 * queue, the running count and the stop flag are all guarded by the same mutex.
 */
#include "system/task_pool.h"

namespace plumet {

TaskPool::TaskPool(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

std::size_t TaskPool::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        // Destroying the function here runs its captures' destructors outside the lock, while the
        // task still counts as running.
        task = nullptr;
        lock.lock();
        --running_;
    }
}

}  // namespace plumet
