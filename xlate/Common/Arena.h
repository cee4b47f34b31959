#pragma once
// One arena per job owns every IR and AST object of that job. Objects are never freed one by one:
// the arena runs their destructors (newest first) and releases its memory when it is destroyed,
// whether the job succeeded or failed. Pointers between arena objects are plain, non-owning.
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

namespace Kestrov {

// Said of a type whose destructor gives back nothing but memory that came from the arena (its
// containers take the arena's allocator when New makes it): the arena skips its destructor, so
// the end of a job frees pages instead of visiting every node. Specialise it next to the type.
template <typename T>
struct ArenaSkipsDestructor : std::false_type {};

class Arena {
public:
    Arena() : resource_(initial_, sizeof(initial_)) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Release(); }

    using Allocator = std::pmr::polymorphic_allocator<std::byte>;

    // A type that can be made with a leading (std::allocator_arg, allocator) is given the arena's,
    // so that its containers draw from the arena too.
    template <typename T, typename... Args>
    T* New(Args&&... args) {
        void* memory = resource_.allocate(sizeof(T), alignof(T));
        T* object;
        if constexpr (std::is_constructible_v<T, std::allocator_arg_t, Allocator, Args...>) {
            object = ::new (memory) T(std::allocator_arg, Allocator(&resource_), std::forward<Args>(args)...);
        } else {
            object = ::new (memory) T(std::forward<Args>(args)...);
        }
        if constexpr (!std::is_trivially_destructible_v<T> && !ArenaSkipsDestructor<T>::value) {
            auto* node = static_cast<Cleanup*>(resource_.allocate(sizeof(Cleanup), alignof(Cleanup)));
            node->object = object;
            node->destroy = [](void* p) { static_cast<T*>(p)->~T(); };
            node->next = cleanups_;
            cleanups_ = node;
        }
        return object;
    }

    // Raw storage for arrays of trivially destructible values.
    template <typename T>
    T* NewArray(std::size_t count) {
        static_assert(std::is_trivially_destructible_v<T>);
        void* memory = resource_.allocate(sizeof(T) * (count ? count : 1), alignof(T));
        T* items = static_cast<T*>(memory);
        for (std::size_t i = 0; i < count; i++) ::new (items + i) T();
        return items;
    }

    // For containers that should draw from the arena (std::pmr::vector and friends). Their own
    // destructors must still run, so hold such containers inside objects made with New.
    std::pmr::memory_resource* Resource() { return &resource_; }

    void Release() {
        for (Cleanup* c = cleanups_; c != nullptr; c = c->next) c->destroy(c->object);
        cleanups_ = nullptr;
        resource_.release();
    }

private:
    struct Cleanup {
        void* object;
        void (*destroy)(void*);
        Cleanup* next;
    };

    alignas(std::max_align_t) std::byte initial_[4096];
    std::pmr::monotonic_buffer_resource resource_;
    Cleanup* cleanups_ = nullptr;
};

} // namespace Kestrov
