#pragma once
// A bag of idle objects for reuse. Each thread that returns objects has its own queue; a thread
// whose own queue is empty takes from another thread's. At most MaxIdle objects are kept (a
// negative limit keeps all); beyond that a returned object is dropped.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace Kestrov::Common {

template <typename T>
class ObjectPool {
public:
    ObjectPool(std::function<T()> factory, int maxIdle) : Factory(std::move(factory)), MaxIdle(maxIdle) {}

    T Allocate() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto own = queues_.find(std::this_thread::get_id());
            if (own != queues_.end() && !own->second.empty()) return Take(own->second);
            for (auto& entry : queues_) {
                if (!entry.second.empty()) return Take(entry.second);
            }
        }
        return Factory();
    }

    void Release(T object) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (MaxIdle >= 0 && count_ >= static_cast<std::size_t>(MaxIdle)) return;
        queues_[std::this_thread::get_id()].push_back(std::move(object));
        count_++;
    }

    std::size_t IdleCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return count_;
    }

    const std::function<T()> Factory;
    const int MaxIdle;

private:
    T Take(std::deque<T>& queue) {
        T object = std::move(queue.back());
        queue.pop_back();
        count_--;
        return object;
    }

    mutable std::mutex mutex_;
    // Ordered by thread id so that which queue is searched first does not depend on hashing.
    std::map<std::thread::id, std::deque<T>> queues_;
    std::size_t count_ = 0;
};

} // namespace Kestrov::Common
