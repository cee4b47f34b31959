#pragma once
// The text form of "<key>.res.json": indented two spaces per level, members in a fixed order, and
// every string character outside printable ASCII (and a few HTML-sensitive ones) escaped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shader/ShaderProgramInfo.h"

namespace Xlate {

// The result document of one job.
struct ResultDocument {
    std::optional<std::string> Key;
    std::optional<std::string> Stage;
    std::vector<std::string> Notes;
    std::vector<Kestrov::Graphics::Shader::BufferDescriptor> ConstantBuffers;
    std::vector<Kestrov::Graphics::Shader::BufferDescriptor> StorageBuffers;
    std::vector<Kestrov::Graphics::Shader::TextureDescriptor> Textures;
    std::vector<Kestrov::Graphics::Shader::TextureDescriptor> Images;
    bool UsesFragCoord = false;
    int FragmentOutputMap = 0;
    std::vector<int> TexQueried;
    std::vector<int> ImgQueried;
};

// The text of a JSON string value, quotes included.
std::string QuoteJsonString(std::string_view text);

// The document's text; lineEnd separates lines and nothing follows the closing brace.
std::string WriteResultDocument(const ResultDocument& document, std::string_view lineEnd);

} // namespace Xlate
