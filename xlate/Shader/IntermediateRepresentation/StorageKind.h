#pragma once
// Where a load, store or atomic operation reads or writes.
namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

#define KESTROV_IR_STORAGE_KINDS(X) \
    X(None, 0) \
    X(Input, 1) \
    X(InputPerPatch, 2) \
    X(Output, 3) \
    X(OutputPerPatch, 4) \
    X(ConstantBuffer, 5) \
    X(StorageBuffer, 6) \
    X(LocalMemory, 7) \
    X(SharedMemory, 8) \
    X(SharedMemory8, 9) \
    X(SharedMemory16, 10) \
    X(GlobalMemory, 11) \
    X(GlobalMemoryS8, 12) \
    X(GlobalMemoryS16, 13) \
    X(GlobalMemoryU8, 14) \
    X(GlobalMemoryU16, 15)

enum class StorageKind : int {
#define KESTROV_X(name, value) name = value,
    KESTROV_IR_STORAGE_KINDS(KESTROV_X)
#undef KESTROV_X
};

// Name of the kind, or nullptr for a value without one.
const char* StorageKindName(StorageKind kind);

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
