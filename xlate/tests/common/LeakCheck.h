#pragma once
// The leak check of the test binaries that load the Vulkan driver (every binary that links
// VkCompute.cpp links this file too).
//
// lavapipe leaks a little on some machines and not on others, from code that it generated at run
// time or from its own library, which the loader has unloaded by the time the process exits:
// LeakSanitizer shows such allocations as made from "<unknown module>", where no suppression can
// match them, and suppressing the driver's library by name would also hide the Vulkan objects
// that the harness forgets to destroy. So in these binaries LeakSanitizer's own check at exit is
// off (leak_check_at_exit=0 in the defaults below, which ASAN_OPTIONS may still override) and an
// at-exit handler runs a recoverable leak check instead, with the report captured: a leak record
// whose allocation stack has a frame in this program's executable (our code, the kit, the tests,
// the libraries linked into it) fails the process as LeakSanitizer would; records with no such
// frame are counted on stderr and let pass.
//
// The fast unwinder that LeakSanitizer uses for allocations stops in code built without frame
// pointers, such as the driver's: a buffer that the harness creates and never destroys may be
// recorded without the harness's frames. The harness therefore creates its Vulkan objects with
// HarnessAllocator(), whose functions live in this program, so that their memory is always
// allocated from a frame of ours.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Testing {

// Host allocation callbacks for the Vulkan objects that the harness creates, to be passed again
// when it destroys them.
const VkAllocationCallbacks* HarnessAllocator();

// One record of a LeakSanitizer report: its text (the "Direct leak of ..." line and its frames)
// and the code address of each frame.
struct LeakRecord {
    std::string Text;
    std::vector<uintptr_t> Frames;
};

std::vector<LeakRecord> ParseLeakReport(std::string_view report);

// Whether a code address lies in this program's executable (not in a shared library, nor in
// memory that belongs to no loaded module).
bool InThisProgram(uintptr_t address);

// Whether any frame of the record lies in this program.
bool AllocatedByThisProgram(const LeakRecord& record);

// True in the sanitizer build unless leak detection is turned off in ASAN_OPTIONS or LSAN_OPTIONS.
bool LeakCheckActive();

} // namespace Kestrov::Testing
