#pragma once
// One arena per job owns every IR and AST object of that job. Objects are never freed one by one:
// the arena runs their destructors (newest first) and releases its memory when it is destroyed,
// whether the job succeeded or failed. Pointers between arena objects are plain, non-owning.
#include <cstddef>
#include <cstdint>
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

// Hands out memory by moving a pointer through blocks taken from the heap and gives it all back
// at once. Arena::New reaches the fast path inline; containers reach it through memory_resource.
class BumpResource final : public std::pmr::memory_resource {
public:
    BumpResource(void* initial, std::size_t size)
        : initial_(static_cast<std::byte*>(initial)), initialSize_(size), next_(initial_), end_(initial_ + size),
          nextBlockSize_(size) {}
    BumpResource(const BumpResource&) = delete;
    BumpResource& operator=(const BumpResource&) = delete;
    ~BumpResource() override { release(); }

    void* Allocate(std::size_t bytes, std::size_t alignment) {
        auto at = reinterpret_cast<std::uintptr_t>(next_);
        std::uintptr_t aligned = (at + alignment - 1) & ~(alignment - 1);
        if (aligned <= reinterpret_cast<std::uintptr_t>(end_) &&
            bytes <= reinterpret_cast<std::uintptr_t>(end_) - aligned) {
            next_ = reinterpret_cast<std::byte*>(aligned + bytes);
            return reinterpret_cast<void*>(aligned);
        }
        return AllocateInNewBlock(bytes, alignment);
    }

    void release() {
        while (blocks_ != nullptr) {
            Block* block = blocks_;
            blocks_ = block->Previous;
            ::operator delete(block);
        }
        next_ = initial_;
        end_ = initial_ + initialSize_;
        nextBlockSize_ = initialSize_;
    }

protected:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override { return Allocate(bytes, alignment); }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

private:
    struct alignas(std::max_align_t) Block {
        Block* Previous;
        std::size_t Size;
    };

    // Each block is half again the size of the last, so a large job takes few blocks and the
    // last one, partly used, leaves at most a third of the arena's memory unused.
    void* AllocateInNewBlock(std::size_t bytes, std::size_t alignment) {
        if (bytes > SIZE_MAX / 2 || alignment > SIZE_MAX / 4) throw std::bad_alloc();
        nextBlockSize_ += nextBlockSize_ / 2;
        std::size_t needed = sizeof(Block) + bytes + alignment;
        std::size_t size = nextBlockSize_ > needed ? nextBlockSize_ : needed;
        auto* block = static_cast<Block*>(NewBlockMemory(size));
        block->Previous = blocks_;
        block->Size = size;
        blocks_ = block;
        next_ = reinterpret_cast<std::byte*>(block + 1);
        end_ = reinterpret_cast<std::byte*>(block) + size;
        return Allocate(bytes, alignment);
    }

    // Large blocks (a large shader's) ask for huge pages where the system offers them: the passes
    // walk the IR again and again, and with small pages its address translations no longer fit
    // the processor's caches.
    static void* NewBlockMemory(std::size_t size);

    std::byte* initial_;
    std::size_t initialSize_;
    std::byte* next_;
    std::byte* end_;
    std::size_t nextBlockSize_;
    Block* blocks_ = nullptr;
};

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
        void* memory = resource_.Allocate(sizeof(T), alignof(T));
        T* object;
        if constexpr (std::is_constructible_v<T, std::allocator_arg_t, Allocator, Args...>) {
            object = ::new (memory) T(std::allocator_arg, Allocator(&resource_), std::forward<Args>(args)...);
        } else {
            object = ::new (memory) T(std::forward<Args>(args)...);
        }
        if constexpr (!std::is_trivially_destructible_v<T> && !ArenaSkipsDestructor<T>::value) {
            auto* node = static_cast<Cleanup*>(resource_.Allocate(sizeof(Cleanup), alignof(Cleanup)));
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
        void* memory = resource_.Allocate(sizeof(T) * (count ? count : 1), alignof(T));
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
    BumpResource resource_;
    Cleanup* cleanups_ = nullptr;
};

} // namespace Kestrov
