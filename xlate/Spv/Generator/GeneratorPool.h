#pragma once
// A chunked pool of pre-made objects. A module draws every instruction and integer literal from one
// and rewinds it after writing, so the next module reuses the same objects instead of allocating.
// Objects keep whatever state their previous user left; callers re-initialise what they take.
#include <cstdint>
#include <memory>
#include <vector>

namespace Spv::Generator {

template <typename T>
class GeneratorPool {
public:
    GeneratorPool(int32_t chunkCount, int32_t objectsPerChunk) : objectsPerChunk_(objectsPerChunk) {
        chunks_.reserve(static_cast<size_t>(chunkCount) * 2);
        AddChunkIfNeeded();
    }
    GeneratorPool(const GeneratorPool&) = delete;
    GeneratorPool& operator=(const GeneratorPool&) = delete;

    T* Allocate() {
        objectIndex_++;
        if (objectIndex_ == objectsPerChunk_) {
            AddChunkIfNeeded();
            objectIndex_ = 0;
        }
        return &chunks_[static_cast<size_t>(chunkIndex_)][static_cast<size_t>(objectIndex_)];
    }

    // Moves to the next chunk, making it only when no earlier module has made it already.
    void AddChunkIfNeeded() {
        chunkIndex_++;
        if (static_cast<size_t>(chunkIndex_) < chunks_.size()) return;
        chunks_.push_back(std::make_unique<T[]>(static_cast<size_t>(objectsPerChunk_)));
    }

    // The next Allocate returns the first object of the first chunk again.
    void Rewind() {
        chunkIndex_ = 0;
        objectIndex_ = -1;
    }

    size_t ChunkCount() const { return chunks_.size(); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    int32_t chunkIndex_ = -1;
    int32_t objectIndex_ = -1;
    int32_t objectsPerChunk_;
};

} // namespace Spv::Generator
