#pragma once
// A GPU accessor over code bytes and constant buffer 1 for decoder and emitter tests. It serves
// the code and constant buffer 1 the way a job's accessor does: GetCode fails past the end of the
// code; an out-of-range constant buffer 1 read returns 0 and adds a note to Notes.
#include <cstdint>
#include <string>
#include <vector>

#include "Shader/Decoders/ConstantBuffer1Bounds.h"
#include "Shader/IGpuAccessor.h"

namespace Kestrov::Test {

class AsmAccessor : public Graphics::Shader::IGpuAccessor,
                    public Graphics::Shader::Decoders::IConstantBuffer1Bounds {
public:
    explicit AsmAccessor(std::vector<std::uint8_t> code, std::vector<std::uint8_t> c1 = {})
        : Code(std::move(code)), C1(std::move(c1)) {}

    std::vector<std::uint8_t> Code;
    std::vector<std::uint8_t> C1;
    std::vector<std::string> Notes;
    int GetCodeCalls = 0;
    int ConstantBuffer1Reads = 0;

    std::vector<std::uint64_t> GetCode(std::uint64_t address, int minimumSize) override;
    int ConstantBuffer1Read(int offset) override;
    int ConstantBuffer1Size() const override { return static_cast<int>(C1.size()); }
    void AddNote(const std::string& text) override { Notes.push_back(text); }

    int AllocateConstantBufferBinding() override { return nextBinding_++; }
    int AllocateStorageBufferBinding() override { return nextBinding_++; }
    int AllocateTextureBinding(int arrayLength) override { return Take(arrayLength); }
    int AllocateImageBinding(int arrayLength) override { return Take(arrayLength); }

    // Little-endian bytes of 32-bit words, for building C1.
    static std::vector<std::uint8_t> WordBytes(const std::vector<std::uint32_t>& words);

private:
    int Take(int count) {
        int first = nextBinding_;
        nextBinding_ += count;
        return first;
    }

    int nextBinding_ = 1;
};

} // namespace Kestrov::Test
