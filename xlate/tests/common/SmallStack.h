#pragma once
// Runs work on a new thread whose stack is 1 MB, the usual main-thread stack on Windows, and waits
// for it: the translator must get through any input on such a stack. What the work throws is
// rethrown on the calling thread.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace Kestrov::Testing {

inline constexpr std::size_t SmallStackBytes = std::size_t{1} << 20;

inline void OnSmallStack(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* Work;
        std::exception_ptr Failure;
    } job{&work, nullptr};
    auto run = [](void* argument) -> void* {
        auto* running = static_cast<Job*>(argument);
        try {
            (*running->Work)();
        } catch (...) {
            running->Failure = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, SmallStackBytes), 0);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, run, &job);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    if (job.Failure) std::rethrow_exception(job.Failure);
}

} // namespace Kestrov::Testing
