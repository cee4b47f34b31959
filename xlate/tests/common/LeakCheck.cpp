/*
 * Supplies the Vulkan host allocator of the test harness and, in builds with AddressSanitizer,
 * replaces the leak check at process exit. A static object registers the exit handler, which has
 * LeakSanitizer write its report to a temporary file, splits the text into records and looks up
 * which module the frames belong to. One record with a frame in this program makes the process
 * exit with 1; records that are all foreign are printed and let pass. Without the sanitizer, the
 * allocator and the report parser remain and LeakCheckActive gives false.
 */
#include "common/LeakCheck.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KESTROV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROV_LEAK_CHECK 1
#endif
#endif

#ifdef KESTROV_LEAK_CHECK
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

extern "C" const char* __asan_default_options() {
    return "leak_check_at_exit=0";
}
#endif

namespace Kestrov::Testing {

namespace {

void* VKAPI_PTR Allocate(void*, size_t size, size_t alignment, VkSystemAllocationScope) {
    void* memory = nullptr;
    // posix_memalign wants a multiple of the pointer size, so an alignment of 4 becomes 8 on a
    // 64-bit system. A size of 0 asks for one byte, so null is left to mean failure.
    if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0) return nullptr;
    return memory;
}

void* VKAPI_PTR Reallocate(void* userData, void* original, size_t size, size_t alignment,
                           VkSystemAllocationScope scope) {
    if (size == 0) {
        free(original);
        return nullptr;
    }
    void* memory = Allocate(userData, size, alignment, scope);
    // When the new allocation fails, the original block stays valid and still belongs to the
    // caller, as Vulkan requires.
    if (memory != nullptr && original != nullptr) {
        // Vulkan does not pass the old size, so the C library is asked for it: going from 64
        // usable bytes to 256 copies 64, going down to 16 copies 16.
        std::memcpy(memory, original, std::min(size, malloc_usable_size(original)));
        free(original);
    }
    return memory;
}

void VKAPI_PTR Free(void*, void* memory) {
    free(memory);
}

const VkAllocationCallbacks Callbacks = {nullptr, Allocate, Reallocate, Free, nullptr, nullptr};

[[maybe_unused]] bool OptionTurnsLeaksOff(const char* variable) {
    const char* options = std::getenv(variable);
    return options != nullptr && std::strstr(options, "detect_leaks=0") != nullptr;
}

#ifdef KESTROV_LEAK_CHECK

std::string ReadAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
}

void CheckLeaksAtExit() {
    char path[] = "/tmp/xlate_leaks_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::fprintf(stderr, "leak check: cannot make a file for the report; checking as LeakSanitizer does\n");
        __lsan_do_leak_check();
        return;
    }
    unlink(path);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<uintptr_t>(fd)));
    int leaked = __lsan_do_recoverable_leak_check();
    // Back to stderr before fd is closed, or later sanitizer output would go to a closed
    // descriptor.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(uintptr_t(2)));
    std::string report = ReadAll(fd);
    close(fd);
    if (leaked == 0) return;

    std::vector<LeakRecord> records = ParseLeakReport(report);
    size_t ours = 0;
    for (const LeakRecord& record : records) {
        if (AllocatedByThisProgram(record)) ours++;
    }
    // Leaks for which no record could be parsed must not pass, hence the second condition.
    if (ours == 0 && !records.empty()) {
        for (const LeakRecord& record : records) std::fprintf(stderr, "%s\n\n", record.Text.c_str());
        std::fprintf(stderr,
                     "leak check: these %zu leak record(s) were allocated wholly outside this program (the Vulkan "
                     "driver, the code it generated, system libraries): not ours, they pass\n",
                     records.size());
        return;
    }
    // Ours, or a report that could not be read: shown whole, and the process fails.
    std::fputs(report.c_str(), stderr);
    std::fprintf(stderr, "leak check: %zu of %zu leak record(s) allocated from this program's code\n", ours,
                 records.size());
    // _Exit runs no further exit handlers and need not flush stdio, so the buffers are written out
    // first.
    std::fflush(nullptr);
    std::_Exit(1);
}

// Registered before main, so that it runs after the destructors of everything made later,
// among them the shared Vulkan runner, whose device and instance must be gone first.
struct InstallAtExit {
    InstallAtExit() {
        if (!OptionTurnsLeaksOff("ASAN_OPTIONS") && !OptionTurnsLeaksOff("LSAN_OPTIONS")) std::atexit(CheckLeaksAtExit);
    }
} installAtExit;

#endif

} // namespace

const VkAllocationCallbacks* HarnessAllocator() {
    return &Callbacks;
}

std::vector<LeakRecord> ParseLeakReport(std::string_view report) {
    std::vector<LeakRecord> records;
    bool inRecord = false;
    while (!report.empty()) {
        size_t end = report.find('\n');
        std::string_view line = report.substr(0, end);
        // A last line without a newline gives npos, and npos + 1 would wrap to 0, remove nothing
        // and loop for ever.
        report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
        if (line.starts_with("Direct leak of") || line.starts_with("Indirect leak of")) {
            records.push_back({std::string(line), {}});
            inRecord = true;
            continue;
        }
        size_t hash = line.find_first_not_of(' ');
        if (!inRecord || hash == std::string_view::npos || line[hash] != '#') {
            inRecord = false;
            continue;
        }
        // "    #3 0x7f12345678 in function file:line" or "    #1 0x7f12345678  (<unknown module>)"
        size_t address = line.find(" 0x", hash);
        if (address == std::string_view::npos) continue;
        records.back().Text += "\n" + std::string(line);
        // strtoull needs a terminated string, hence the copy; it takes the 0x prefix and stops at
        // the space after the digits.
        records.back().Frames.push_back(
            static_cast<uintptr_t>(std::strtoull(std::string(line.substr(address + 1)).c_str(), nullptr, 16)));
    }
    return records;
}

// Takes its own address as the mark of this program and compares the load bases that dladdr finds
// for both. For an address in no loaded module dladdr returns 0 and the answer is false.
bool InThisProgram(uintptr_t address) {
    Dl_info self{};
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&InThisProgram), &self) == 0) return false;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return false;
    return info.dli_fbase == self.dli_fbase;
}

bool AllocatedByThisProgram(const LeakRecord& record) {
    return std::any_of(record.Frames.begin(), record.Frames.end(), InThisProgram);
}

bool LeakCheckActive() {
#ifdef KESTROV_LEAK_CHECK
    return !OptionTurnsLeaksOff("ASAN_OPTIONS") && !OptionTurnsLeaksOff("LSAN_OPTIONS");
#else
    return false;
#endif
}

} // namespace Kestrov::Testing
