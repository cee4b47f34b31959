/*
 * Rewrites a geometry shader's input reads, output accesses, vertex emits and primitive ends into
 * buffer and local memory operations. RunPass picks the branch, inserts the replacement ahead of
 * the operation and then swaps it in. Output stores collect one vertex in local memory; an emit
 * copies that record to the vertex buffer and appends its index, and a primitive end appends a
 * restart. Two local counters number the vertices and index entries within an invocation, and
 * GenerateBaseOffset gives the invocation its own range, so that parallel invocations do not write
 * over one another.
 */
#include "Shader/Translation/Transforms/GeometryToCompute.h"

#include <string>

#include "Common/Failures.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Optimizations/Utils.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

namespace {

constexpr int VertexCountsField = 0;

// Falls back to the variable's number when it has no name, so that the log message still
// identifies it.
std::string MemberName(IoVariable variable) {
    const char* name = IntermediateRepresentation::IoVariableName(variable);
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(variable));
}

// vertex_counts.x: the stride, per instance, of the input vertex numbering and the primitive id.
Operand* LoadVertexCount(ResourceManager& resourceManager, InsertBefore& inserter) {
    Operand* binding = inserter.Constant(resourceManager.Reservations.VertexInfoConstantBufferBinding);
    Operand* field = inserter.Constant(VertexCountsField);
    Operand* component = inserter.Constant(0);
    return inserter.Emit(Instruction::Load, StorageKind::ConstantBuffer, {binding, field, component});
}

Operand* LoadGlobalId(InsertBefore& inserter, int component) {
    Operand* variable = inserter.Constant(static_cast<int>(IoVariable::GlobalId));
    Operand* index = inserter.Constant(component);
    return inserter.Emit(Instruction::Load, StorageKind::Input, {variable, index});
}

// The index buffer entries of one primitive: room for every vertex and a restart per strip.
int IndexStride(const ShaderDefinitions& definitions) {
    // Multiplying by the invocations here lets GenerateBaseOffset divide by the same number
    // without a remainder: a stride of 5 with 2 invocations gives 10 entries per primitive, and 10
    // / 2 is 5 again.
    return definitions.GetGeometryOutputIndexBufferStridePerInstance() * definitions.InvocationsPerPrimitive;
}

void StoreIndex(ResourceManager& resourceManager, InsertBefore& inserter, Operand* entry, Operand* value) {
    Operand* binding = inserter.Constant(resourceManager.Reservations.GeometryIndexOutputStorageBufferBinding);
    Operand* field = inserter.Constant(0);
    inserter.EmitTo(nullptr, Instruction::Store, StorageKind::StorageBuffer, {binding, field, entry, value});
}

} // namespace

bool GeometryToCompute::IsEnabled(IGpuAccessor&, ShaderStage, Translation::TargetLanguage,
                                  FeatureFlags usedFeatures) {
    return HasFlag(usedFeatures, FeatureFlags::VtgAsCompute);
}

INode* GeometryToCompute::RunPass(TransformContext& context, Operation* operation) {
    const ShaderDefinitions& definitions = *context.Definitions;
    if (definitions.Stage != ShaderStage::Geometry) return operation;
    ResourceManager& resourceManager = *context.ResourceManager;
    InsertBefore inserter(context.NodeArena, operation);
    bool isLoad = operation->Inst == Instruction::Load;
    bool isStore = operation->Inst == Instruction::Store;

    if (operation->Inst == Instruction::EmitVertex) {
        GenerateEmitVertex(definitions, resourceManager, inserter);
    } else if (operation->Inst == Instruction::EndPrimitive) {
        GenerateEndPrimitive(definitions, resourceManager, inserter);
    } else if (isLoad && operation->StorageKind == StorageKind::Input) {
        auto variable = static_cast<IoVariable>(operation->GetSource(0)->Value);
        // Replacements write to the load's own destination, so the operations that read it need no
        // change.
        Operand* dest = operation->Dest();
        int offset = 0;
        // Inputs with a word in the vertex stage's record are read from its buffer; the others are
        // kept, worked out from the global id, or logged.
        if (TryGetOffset(resourceManager, operation, StorageKind::Input, offset)) {
            // A user-defined input has its location as source 1, which moves the vertex index to
            // source 2.
            Operand* vertexIndex = operation->GetSource(variable == IoVariable::UserDefined ? 2 : 1);
            Operand* word = GenerateVertexOffset(resourceManager, inserter, offset, vertexIndex);
            Operand* binding = inserter.Constant(resourceManager.Reservations.VertexOutputStorageBufferBinding);
            Operand* field = inserter.Constant(0);
            inserter.EmitTo(dest, Instruction::Load, StorageKind::StorageBuffer, {binding, field, word});
        } else {
            switch (variable) {
            // These inputs stay as they are. GlobalId has to pass through, since the code
            // generated by this pass reads it with the same kind of load.
            case IoVariable::GlobalId:
            case IoVariable::SubgroupEqMask:
            case IoVariable::SubgroupGeMask:
            case IoVariable::SubgroupGtMask:
            case IoVariable::SubgroupLaneId:
            case IoVariable::SubgroupLeMask:
            case IoVariable::SubgroupLtMask: return operation;
            case IoVariable::InvocationId: GenerateInvocationId(inserter, dest); break;
            case IoVariable::PrimitiveId: GeneratePrimitiveId(resourceManager, inserter, dest); break;
            default:
                context.GpuAccessor->Log("Invalid input \"" + MemberName(variable) + "\".");
                return operation;
            }
        }
    } else if ((isLoad || isStore) && operation->StorageKind == StorageKind::Output) {
        int offset = 0;
        if (!TryGetOffset(resourceManager, operation, StorageKind::Output, offset)) {
            auto variable = static_cast<IoVariable>(operation->GetSource(0)->Value);
            context.GpuAccessor->Log("Invalid output \"" + MemberName(variable) + "\".");
            if (isLoad) return operation;
            // The vertex record is all that the stage passes on, and a compute shader has no
            // such output to leave the store to: a value without a word in the record is dropped.
            Optimizations::Utils::DeleteNode(operation, operation);
            return nullptr;
        }
        // An output load reads back the last value stored for the same word: both go to the local
        // record, and an emit does not clear it.
        Operand* memory = inserter.Constant(resourceManager.LocalVertexDataMemoryId);
        Operand* word = inserter.Constant(offset);
        if (isLoad) {
            inserter.EmitTo(operation->Dest(), Instruction::Load, StorageKind::LocalMemory, {memory, word});
        } else {
            Operand* value = operation->GetSource(operation->SourcesCount() - 1);
            inserter.EmitTo(nullptr, Instruction::Store, StorageKind::LocalMemory, {memory, word, value});
        }
    }
    // An operation that matched no branch arrives here with nothing inserted.
    return ReplaceByInserted(operation, inserter);
}

void GeometryToCompute::GenerateEmitVertex(const ShaderDefinitions& definitions, ResourceManager& resourceManager,
                                           InsertBefore& inserter) {
    const ResourceReservations& reservations = resourceManager.Reservations;
    int invocations = definitions.InvocationsPerPrimitive;

    // The count must be zero when an invocation starts, and the shader must not emit more than
    // MaxOutputVertices, or its vertices fall into the next invocation's range. With a maximum of
    // 4 and 2 invocations, primitive 3 and invocation 1 start at 3 * 8 + 1 * 4 = 28, so the third
    // vertex emitted gets index 30.
    Operand* vertexNumber = IncrementLocalMemory(inserter, resourceManager.LocalGeometryOutputVertexCountMemoryId);
    Operand* vertexBase =
        GenerateBaseOffset(resourceManager, inserter, definitions.MaxOutputVertices * invocations, invocations);
    Operand* vertexIndex = inserter.Emit(Instruction::Add, {vertexBase, vertexNumber});

    // Index entries have a counter of their own, because a restart takes up an entry but no
    // vertex. After three emits and one primitive end, the next vertex is number 3 and its index
    // entry number 4.
    Operand* indexNumber = IncrementLocalMemory(inserter, resourceManager.LocalGeometryOutputIndexCountMemoryId);
    Operand* indexBase = GenerateBaseOffset(resourceManager, inserter, IndexStride(definitions), invocations);
    Operand* indexOffset = inserter.Emit(Instruction::Add, {indexBase, indexNumber});
    StoreIndex(resourceManager, inserter, indexOffset, vertexIndex);

    // Copies the whole record, including words the shader has not stored since the last emit. With
    // 8 words per vertex, vertex 30 fills words 240 to 247.
    int words = reservations.OutputSizePerInvocation;
    Operand* wordsConstant = inserter.Constant(words);
    Operand* vertexStart = inserter.Emit(Instruction::Multiply, {vertexIndex, wordsConstant});
    for (int k = 0; k < words; k++) {
        Operand* memory = inserter.Constant(resourceManager.LocalVertexDataMemoryId);
        Operand* word = inserter.Constant(k);
        Operand* value = inserter.Emit(Instruction::Load, StorageKind::LocalMemory, {memory, word});
        Operand* target = vertexStart;
        if (k != 0) {
            Operand* kConstant = inserter.Constant(k);
            target = inserter.Emit(Instruction::Add, {vertexStart, kConstant});
        }
        Operand* binding = inserter.Constant(reservations.GeometryVertexOutputStorageBufferBinding);
        Operand* field = inserter.Constant(0);
        inserter.EmitTo(nullptr, Instruction::Store, StorageKind::StorageBuffer, {binding, field, target, value});
    }
}

void GeometryToCompute::GenerateEndPrimitive(const ShaderDefinitions& definitions, ResourceManager& resourceManager,
                                             InsertBefore& inserter) {
    // A primitive end uses up one index entry even if no vertex came before it, so the index
    // stride needs room for it.
    Operand* indexNumber = IncrementLocalMemory(inserter, resourceManager.LocalGeometryOutputIndexCountMemoryId);
    Operand* indexBase =
        GenerateBaseOffset(resourceManager, inserter, IndexStride(definitions), definitions.InvocationsPerPrimitive);
    Operand* indexOffset = inserter.Emit(Instruction::Add, {indexBase, indexNumber});
    // As an unsigned 32-bit index, -1 is 0xFFFFFFFF, the usual primitive restart value.
    Operand* restart = inserter.Constant(-1);
    StoreIndex(resourceManager, inserter, indexOffset, restart);
}

Operand* GeometryToCompute::GenerateBaseOffset(ResourceManager& resourceManager, InsertBefore& inserter, int stride,
                                               int baseStride) {
    // The division below happens in the translator, not in the shader, and dividing an integer by
    // zero is undefined in C++, so a base stride of zero throws.
    if (baseStride == 0) throw DivideByZeroException();
    Operand* primitiveId = inserter.Local();
    GeneratePrimitiveId(resourceManager, inserter, primitiveId);
    Operand* invocationId = inserter.Local();
    GenerateInvocationId(inserter, invocationId);
    Operand* strideConstant = inserter.Constant(stride);
    Operand* primitiveStart = inserter.Emit(Instruction::Multiply, {primitiveId, strideConstant});
    Operand* invocationStride = inserter.Constant(stride / baseStride);
    Operand* invocationStart = inserter.Emit(Instruction::Multiply, {invocationId, invocationStride});
    return inserter.Emit(Instruction::Add, {primitiveStart, invocationStart});
}

Operand* GeometryToCompute::IncrementLocalMemory(InsertBefore& inserter, int memoryId) {
    Operand* memory = inserter.Constant(memoryId);
    // A plain load, add and store is enough: the memory is local to the invocation, so no other
    // invocation can change the count in between.
    Operand* old = inserter.Emit(Instruction::Load, StorageKind::LocalMemory, {memory});
    Operand* one = inserter.Constant(1);
    Operand* incremented = inserter.Emit(Instruction::Add, {old, one});
    Operand* sameMemory = inserter.Constant(memoryId);
    inserter.EmitTo(nullptr, Instruction::Store, StorageKind::LocalMemory, {sameMemory, incremented});
    return old;
}

Operand* GeometryToCompute::GenerateVertexOffset(ResourceManager& resourceManager, InsertBefore& inserter,
                                                 int elementOffset, Operand* vertexIndex) {
    // The shader's vertex index counts within its primitive; the remap memory turns it into the
    // number of the vertex within the instance. With a vertex count of 100, instance 2, remapped
    // vertex 5, 8 words per vertex and offset 3, the word is (2 * 100 + 5) * 8 + 3 = 1643.
    Operand* vertexCount = LoadVertexCount(resourceManager, inserter);
    Operand* memory = inserter.Constant(resourceManager.LocalTopologyRemapMemoryId);
    Operand* remapped = inserter.Emit(Instruction::Load, StorageKind::LocalMemory, {memory, vertexIndex});
    Operand* instance = LoadGlobalId(inserter, 1);
    Operand* instanceStart = inserter.Emit(Instruction::Multiply, {instance, vertexCount});
    Operand* index = inserter.Emit(Instruction::Add, {instanceStart, remapped});
    Operand* wordsPerVertex = inserter.Constant(resourceManager.Reservations.InputSizePerInvocation);
    Operand* word = inserter.Emit(Instruction::Multiply, {index, wordsPerVertex});
    if (elementOffset != 0) {
        Operand* offsetConstant = inserter.Constant(elementOffset);
        word = inserter.Emit(Instruction::Add, {word, offsetConstant});
    }
    return word;
}

void GeometryToCompute::GeneratePrimitiveId(ResourceManager& resourceManager, InsertBefore& inserter,
                                            Operand* dest) {
    // Primitive ids are spaced by the vertex count, which keeps instances apart as long as an
    // instance has no more primitives than vertices. With a count of 100, primitive 7 of instance
    // 2 gets id 207.
    Operand* instance = LoadGlobalId(inserter, 1);
    Operand* vertexCount = LoadVertexCount(resourceManager, inserter);
    Operand* instanceStart = inserter.Emit(Instruction::Multiply, {instance, vertexCount});
    Operand* primitive = LoadGlobalId(inserter, 0);
    inserter.EmitTo(dest, Instruction::Add, {instanceStart, primitive});
}

void GeometryToCompute::GenerateInvocationId(InsertBefore& inserter, Operand* dest) {
    Operand* variable = inserter.Constant(static_cast<int>(IoVariable::GlobalId));
    Operand* index = inserter.Constant(2);
    inserter.EmitTo(dest, Instruction::Load, StorageKind::Input, {variable, index});
}

bool GeometryToCompute::TryGetOffset(const ResourceManager& resourceManager, const Operation* operation,
                                     StorageKind kind, int& offset) {
    auto variable = static_cast<IoVariable>(operation->GetSource(0)->Value);
    // Counts the sources from the component to the end. A user-defined load has variable,
    // location, vertex index and component, so the component is at 4 - 1 = 3; a store has
    // variable, location, component and value, so it is at 4 - 2 = 2.
    int valueSources = operation->Inst == Instruction::Store ? 2 : 1;
    int last = operation->SourcesCount() - valueSources;
    // A scalar variable keeps location and component 0, since its last source is not a component.
    int location = 0;
    int component = 0;
    if (variable == IoVariable::UserDefined) {
        location = operation->GetSource(1)->Value;
        component = operation->GetSource(last)->Value;
    } else if (ResourceReservations::IsVectorOrArrayVariable(variable)) {
        component = operation->GetSource(last)->Value;
    }
    return resourceManager.Reservations.TryGetOffset(kind, variable, location, component, offset);
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
