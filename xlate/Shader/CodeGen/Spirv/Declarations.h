/*
 * Groups static functions that keep no state of their own; those that declare something write to
 * the CodeGenContext they are given. Instruction generation later finds the recorded variables by
 * binding, memory id or input/output key, so a resource has to be declared before code that
 * touches it is generated.
 */
#pragma once
// Declares every global resource of a translation (buffers, memories, textures, images, inputs and
// outputs with the per-vertex blocks) and each function's parameters and locals into the context's
// module, recording the variables in the context's maps.
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/StructuredIr/BufferDefinition.h"
#include "Shader/StructuredIr/MemoryDefinition.h"
#include "Shader/TextureDefinition.h"
#include "Shader/Translation/ImapPixelType.h"

#include <span>
#include <vector>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

struct Declarations {
    static void DeclareAll(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info);
    static void DeclareParameters(CodeGenContext& context, const StructuredIr::StructuredFunction& function);
    static void DeclareParameters(CodeGenContext& context, std::span<const Translation::AggregateType> argumentTypes,
                                  int firstIndex);
    static void DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function);
    // The caller supplies both the map and the storage class, and they have to agree:
    // GetStoragePointer builds Private pointers for LocalMemoryVariables and Workgroup pointers
    // for SharedMemoryVariables.
    static void DeclareMemories(CodeGenContext& context, const OrderedMap<int, StructuredIr::MemoryDefinition>& memories,
                                OrderedMap<int, Spv::Generator::Instruction*>& target,
                                Spv::Spec::StorageClass storageClass);
    static void DeclareBuffers(CodeGenContext& context, const std::vector<const StructuredIr::BufferDefinition*>& buffers,
                               bool isStorage);
    static void DeclareSamplers(CodeGenContext& context, const std::vector<const TextureDefinition*>& samplers);
    static void DeclareImages(CodeGenContext& context, const std::vector<const TextureDefinition*>& images);
    static Spv::Spec::Dim GetDim(SamplerType type);
    static Spv::Spec::ImageFormat GetImageFormat(TextureFormat format);
    static void DeclareInputsAndOutputs(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info);
    static void DeclareInputOrOutput(CodeGenContext& context, const StructuredIr::IoDefinition& ioDefinition,
                                     bool isOutput, bool isPerPatch, Translation::PixelImap iq, int firstLocation);
    // GetStoragePointer finds position, point size and clip distance of the vertex, tessellation
    // and geometry stages under the one key Position.
    static void DeclarePerVertexBlock(CodeGenContext& context);
    // The member order has to match IoMap::GetPerVertexStructFieldIndex, whose result becomes the
    // member index in access chains.
    static Spv::Generator::Instruction* CreatePerVertexStructType(CodeGenContext& context);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
