/*
 * Carries the graphics state as one plain value with public fields and no checks of its own. It
 * can be built zeroed and then filled field by field, or built complete through the long
 * constructor, as IGpuAccessor::DefaultGraphicsState does. The two starting points differ: that
 * function sets triangles, point size 1 and an upper-left origin, while a zeroed state has points,
 * size 0 and no upper-left origin.
 */
#pragma once
#include <array>
#include "Shader/AlphaTestOp.h"
#include "Shader/AttributeType.h"
#include "Shader/InputTopology.h"
#include "Shader/TessPatchType.h"
#include "Shader/TessSpacing.h"

namespace Kestrov::Graphics::Shader {

// The fixed-function GPU state that a graphics shader depends on. Default-constructed it is all
// zero, which is what compute definitions carry.
struct GpuGraphicsState {
    GpuGraphicsState() = default;
    // Arguments are positional and follow the field order below. Many neighbours are bool, so two
    // swapped flags still compile; a new field needs the same place in the parameters, the
    // initializers and the declarations.
    GpuGraphicsState(bool earlyFragmentTests, InputTopology topology, bool tessClockwise,
                     TessPatchType tessPatchType, TessSpacing tessSpacing, bool alphaToCoverage,
                     bool alphaToCoverageDither, bool viewportTransformDisabled, bool depthMode, bool reservedA,
                     float pointSize, AlphaTestOp alphaTestFunction, float alphaTestReference,
                     const std::array<AttributeType, 32>& attributeTypes, bool reservedB,
                     const std::array<AttributeType, 8>& fragmentOutputTypes, bool dualSourceBlend, bool yNegate,
                     bool originUpperLeft, bool primitiveIdHalved)
        : EarlyFragmentTests(earlyFragmentTests), Topology(topology), TessClockwise(tessClockwise),
          TessPatchType(tessPatchType), TessSpacing(tessSpacing), AlphaToCoverage(alphaToCoverage),
          AlphaToCoverageDither(alphaToCoverageDither), ViewportTransformDisabled(viewportTransformDisabled),
          DepthMode(depthMode), ReservedA(reservedA), PointSize(pointSize), AlphaTestFunction(alphaTestFunction),
          AlphaTestReference(alphaTestReference), AttributeTypes(attributeTypes), ReservedB(reservedB),
          FragmentOutputTypes(fragmentOutputTypes), DualSourceBlend(dualSourceBlend), YNegate(yNegate),
          OriginUpperLeft(originUpperLeft), PrimitiveIdHalved(primitiveIdHalved) {}

    bool EarlyFragmentTests = false;
    InputTopology Topology = InputTopology::Points;
    bool TessClockwise = false;
    // The qualifier names the enum, since the member itself is also called TessPatchType.
    Shader::TessPatchType TessPatchType = Shader::TessPatchType::Isolines;
    Shader::TessSpacing TessSpacing = Shader::TessSpacing::EqualSpacing;
    bool AlphaToCoverage = false;
    bool AlphaToCoverageDither = false;
    bool ViewportTransformDisabled = false;
    bool DepthMode = false;
    bool ReservedA = false;
    float PointSize = 0.0f;
    // Cast from 0 to keep the zeroed state free of any named alpha test.
    AlphaTestOp AlphaTestFunction = static_cast<AlphaTestOp>(0);
    float AlphaTestReference = 0.0f;
    // The braces zero all 32 elements; without them a default-constructed state would hold
    // indeterminate types.
    std::array<AttributeType, 32> AttributeTypes{};
    bool ReservedB = false;
    std::array<AttributeType, 8> FragmentOutputTypes{};
    bool DualSourceBlend = false;
    bool YNegate = false;
    bool OriginUpperLeft = false;
    bool PrimitiveIdHalved = false;
};

} // namespace Kestrov::Graphics::Shader
