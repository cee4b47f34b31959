#include "Shader/Translation/Transforms/TransformPasses.h"

// The walk is a template in the header; this unit checks that the header stands on its own.
