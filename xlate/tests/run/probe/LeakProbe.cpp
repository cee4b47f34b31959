// A program that loads the Vulkan driver and runs a compute shader as the test binaries do, then
// leaks as asked, for the test of their leak check (LeakCheckTests.cpp):
//   none                     no leak of its own
//   ours                     1234 bytes from our code
//   generated-code           2345 bytes from machine code outside every module, which keeps no
//                            frame pointers (as the code that the driver generates)
//   generated-code-harness   3456 bytes from that code through the harness's Vulkan allocator
// Exits with 3 when the machine has no Vulkan device, 4 when the mode cannot be shown on this CPU.
#include "common/GlslRun.h"
#include "common/LeakCheck.h"
#include "common/VkCompute.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace Kestrov::Testing;

void* volatile sink;

__attribute__((noinline)) void LeakFromOurCode() {
    sink = std::malloc(1234);
    sink = nullptr;
}

#if defined(__x86_64__)
using Stub = void* (*)(void* function, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);

// Calls function(a, b, c, d) with the frame-pointer chain cut, from memory that belongs to no
// module: the allocation's stack then ends in "<unknown module>".
Stub MakeStub() {
    static const uint8_t code[] = {
        0x55,             // push rbp
        0x31, 0xED,       // xor ebp, ebp
        0x48, 0x89, 0xF8, // mov rax, rdi
        0x48, 0x89, 0xF7, // mov rdi, rsi
        0x48, 0x89, 0xD6, // mov rsi, rdx
        0x48, 0x89, 0xCA, // mov rdx, rcx
        0x44, 0x89, 0xC1, // mov ecx, r8d
        0xFF, 0xD0,       // call rax
        0x5D,             // pop rbp
        0xC3,             // ret
    };
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    std::memcpy(page, code, sizeof code);
    if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) return nullptr;
    return reinterpret_cast<Stub>(page);
}

__attribute__((noinline)) bool LeakFromGeneratedCode(bool throughHarnessAllocator) {
    Stub stub = MakeStub();
    if (stub == nullptr) return false;
    if (throughHarnessAllocator) {
        const VkAllocationCallbacks* allocator = HarnessAllocator();
        sink = stub(reinterpret_cast<void*>(allocator->pfnAllocation), reinterpret_cast<uintptr_t>(allocator->pUserData),
                    3456, 16, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    } else {
        sink = stub(reinterpret_cast<void*>(&std::malloc), 2345, 0, 0, 0);
    }
    sink = nullptr;
    return true;
}
#else
bool LeakFromGeneratedCode(bool) {
    return false;
}
#endif

void RunAShader(VkComputeRunner& runner) {
    std::filesystem::path source =
        std::filesystem::temp_directory_path() / ("xlate_leak_probe_" + std::to_string(::getpid()) + ".comp");
    std::ofstream(source) << "#version 450\nlayout(local_size_x = 4) in;\n"
                             "layout(std430, binding = 0) buffer B { uint v[]; } b;\n"
                             "void main() { b.v[gl_GlobalInvocationID.x] += gl_GlobalInvocationID.x; }\n";
    std::vector<uint8_t> module = CompileGlsl(source);
    std::filesystem::remove(source);
    VkBufferBinding buffer;
    buffer.Data.assign(64, 1);
    runner.Run(module, std::span<VkBufferBinding>(&buffer, 1), 4);
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    std::string whyNot;
    VkComputeRunner* runner = VkComputeRunner::Shared(whyNot);
    if (runner == nullptr) {
        std::fprintf(stderr, "no Vulkan device: %s\n", whyNot.c_str());
        return 3;
    }
    RunAShader(*runner);
    if (mode == "none") return 0;
    if (mode == "ours") {
        LeakFromOurCode();
        return 0;
    }
    if (mode == "generated-code" || mode == "generated-code-harness") {
        return LeakFromGeneratedCode(mode == "generated-code-harness") ? 0 : 4;
    }
    std::fprintf(stderr, "unknown mode \"%s\"\n", mode.c_str());
    return 2;
}
