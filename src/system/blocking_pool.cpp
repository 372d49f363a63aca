#include "system/blocking_pool.h"

#include <algorithm>

namespace plumet {

BlockingPool::BlockingPool(std::size_t workers) {
    workers = std::max<std::size_t>(workers, 1);
    for (std::size_t i = 0; i < workers; ++i) blocking_.threads.emplace_back([this] { work(blocking_); });
    quick_.threads.emplace_back([this] { work(quick_); });
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (Queue* queue : {&blocking_, &quick_})
        for (std::thread& t : queue->threads) t.join();
}

void BlockingPool::push(std::move_only_function<void()> task, Lane lane) {
    {
        std::lock_guard lock(mutex_);
        (lane == Lane::Quick ? quick_ : blocking_).tasks.push_back(std::move(task));
    }
    wake_.notify_all();
}

void BlockingPool::work(Queue& queue) {
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue.tasks.empty(); });
            if (queue.tasks.empty()) return;
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        task();  // a packaged task: what it throws goes into its future
    }
}

BlockingPool& blocking_pool() {
    static BlockingPool* pool = new BlockingPool(kBlockingWorkers);  // never destroyed: no join at exit
    return *pool;
}

}  // namespace plumet
