#pragma once
// Named text resources that the translator carries inside itself (the GLSL helper sources). Each
// resource belongs to a module of the program and is stored under its manifest name: the module's
// name, ".", and its path inside the module with "/" made ".". Callers name a resource by its path,
// the module's name, "/", and the path inside the module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Kestrov::Common {

// One module of the program, as far as resources go.
struct ResourceModule {
    const char* Name;
};

// One embedded resource; the table is generated at build time from files of the source tree.
struct EmbeddedResource {
    const char* Module;
    const char* ManifestName;
    const unsigned char* Data;
    std::size_t Size;
};

class EmbeddedResources {
public:
    // The modules of the program in their listed order; the first is the default resource set,
    // the module that holds this class.
    static std::span<const ResourceModule> Modules();
    static const ResourceModule& DefaultModule();

    // The text of the resource at path, or none when there is no such resource.
    static std::optional<std::string> ReadAllText(std::string_view path);
    static std::optional<std::string> ReadAllText(const ResourceModule& module, std::string_view relativePath);

    // The bytes of the resource whose manifest name is the module's name, ".", and relativePath with
    // "/" made "."; none when the module has no such resource.
    static std::optional<std::span<const uint8_t>> GetStream(const ResourceModule& module,
                                                             std::string_view relativePath);

    // The module that the first part of path names and the rest of the path; the default resource
    // set and the whole path when path has no second part or names no module.
    static std::pair<const ResourceModule*, std::string> ResolveManifestPath(std::string_view path);

    // Bytes as text: UTF-8 unless a byte-order mark selects UTF-16 or UTF-32 (either byte order);
    // the mark is not part of the text.
    static std::string DecodeText(std::span<const uint8_t> bytes);

    static const EmbeddedResource Resources[];
    static const std::size_t ResourceCount;
};

} // namespace Kestrov::Common
