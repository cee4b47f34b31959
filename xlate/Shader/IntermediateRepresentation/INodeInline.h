#pragma once
// The inline members of INode, which need both node types complete. Operation.h and PhiNode.h
// include this at their end, so any file that can name either node type can call them.
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

inline Operation* INode::AsOperation() { return isPhi_ ? nullptr : static_cast<Operation*>(this); }
inline const Operation* INode::AsOperation() const {
    return isPhi_ ? nullptr : static_cast<const Operation*>(this);
}
inline PhiNode* INode::AsPhi() { return isPhi_ ? static_cast<PhiNode*>(this) : nullptr; }
inline const PhiNode* INode::AsPhi() const { return isPhi_ ? static_cast<const PhiNode*>(this) : nullptr; }

inline int INode::DestsCount() const {
    return isPhi_ ? static_cast<const PhiNode*>(this)->DestsCount() : static_cast<const Operation*>(this)->DestsCount();
}
inline int INode::SourcesCount() const {
    return isPhi_ ? static_cast<const PhiNode*>(this)->SourcesCount()
                  : static_cast<const Operation*>(this)->SourcesCount();
}
inline Operand* INode::GetDest(int index) const {
    return isPhi_ ? static_cast<const PhiNode*>(this)->GetDest(index)
                  : static_cast<const Operation*>(this)->GetDest(index);
}
inline Operand* INode::GetSource(int index) const {
    return isPhi_ ? static_cast<const PhiNode*>(this)->GetSource(index)
                  : static_cast<const Operation*>(this)->GetSource(index);
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
