/*
 * Looks up byte arrays built into the program by name and returns them as UTF-8 text. A path is
 * first split into a module and a path inside it, the two are joined into a manifest name, and the
 * resource table is searched from its start for that name. The bytes found then pass through
 * DecodeText, which uses a leading byte-order mark to choose the decoder. A name that is not found
 * travels back as an empty optional, not as an exception. Nothing here changes shared state, so
 * the calls need no order.
 */
#include "Common/EmbeddedResources.h"

#include <array>
#include <cstring>

namespace Kestrov::Common {

namespace {

// The order matters: DefaultModule returns entry 0, which also serves paths that name no module.
constexpr std::array<ResourceModule, 2> ModuleList = {{
    {"Kestrov.Common"},
    {"Kestrov.Graphics.Shader"},
}};

// Surrogates and values above 0x10FFFF have no UTF-8 form, so they become U+FFFD and the output
// stays valid. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool StartsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> mark) {
    // The length check comes first because std::equal reads as many bytes as the mark has, which
    // would run past the end of a shorter input.
    if (bytes.size() < mark.size()) return false;
    return std::equal(mark.begin(), mark.end(), bytes.begin());
}

std::string DecodeUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
    std::string out;
    std::size_t i = 0;
    // Reads two bytes, so the caller must have checked that at + 1 is inside the input.
    auto unit = [&](std::size_t at) -> uint32_t {
        return bigEndian ? (uint32_t{bytes[at]} << 8 | bytes[at + 1]) : (uint32_t{bytes[at + 1]} << 8 | bytes[at]);
    };
    // Written as i + 1 < size rather than i < size - 1, which would wrap around for empty input.
    while (i + 1 < bytes.size()) {
        uint32_t c = unit(i);
        i += 2;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < bytes.size()) {
            uint32_t low = unit(i);
            // A high surrogate without a low one after it is not joined: AppendUtf8 turns it into
            // U+FFFD, and the unit after it is decoded on its own in the next round.
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c);
    }
    // An odd last byte is half a unit; it shows up as one U+FFFD instead of vanishing.
    if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string DecodeUtf32(std::span<const uint8_t> bytes, bool bigEndian) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        uint32_t c = bigEndian ? (uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                                  uint32_t{bytes[i + 2]} << 8 | bytes[i + 3])
                               : (uint32_t{bytes[i + 3]} << 24 | uint32_t{bytes[i + 2]} << 16 |
                                  uint32_t{bytes[i + 1]} << 8 | bytes[i]);
        AppendUtf8(out, c);
    }
    // One to three bytes left over give a single U+FFFD together.
    if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
    return out;
}

} // namespace

std::span<const ResourceModule> EmbeddedResources::Modules() { return ModuleList; }

const ResourceModule& EmbeddedResources::DefaultModule() { return ModuleList[0]; }

std::pair<const ResourceModule*, std::string> EmbeddedResources::ResolveManifestPath(std::string_view path) {
    // The first part runs to the first separator; the second is the rest, inner separators kept.
    // Empty parts (leading, doubled or trailing separators) are dropped.
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::size_t separator = rest.find('/');
    if (separator != std::string_view::npos) {
        std::string_view first = rest.substr(0, separator);
        std::string_view second = rest.substr(separator + 1);
        while (!second.empty() && second.front() == '/') second.remove_prefix(1);
        if (!second.empty()) {
            // The name must match exactly, case included. "Kestrov.Common/a/b.glsl" gives the
            // first module and "a/b.glsl".
            for (const ResourceModule& module : ModuleList) {
                if (first == module.Name) return {&module, std::string(second)};
            }
        }
    }
    // The fallback hands back path as it was given, not rest, so leading separators are still in
    // it.
    return {&DefaultModule(), std::string(path)};
}

std::optional<std::span<const uint8_t>> EmbeddedResources::GetStream(const ResourceModule& module,
                                                                     std::string_view relativePath) {
    std::string manifest = std::string(module.Name) + "." + std::string(relativePath);
    // Starts behind the module's name and its dot, so only the relative part is rewritten:
    // "a/b.glsl" in Kestrov.Common becomes "Kestrov.Common.a.b.glsl". Since "/" and "." end up
    // alike, "a/b" and "a.b" name the same resource.
    for (std::size_t i = std::strlen(module.Name) + 1; i < manifest.size(); i++) {
        if (manifest[i] == '/') manifest[i] = '.';
    }
    for (std::size_t i = 0; i < ResourceCount; i++) {
        const EmbeddedResource& resource = Resources[i];
        if (std::strcmp(resource.Module, module.Name) == 0 && manifest == resource.ManifestName) {
            // The span points at the table's own data; nothing is copied, and the first match
            // wins.
            return std::span<const uint8_t>(resource.Data, resource.Size);
        }
    }
    return std::nullopt;
}

std::optional<std::string> EmbeddedResources::ReadAllText(const ResourceModule& module,
                                                          std::string_view relativePath) {
    std::optional<std::span<const uint8_t>> stream = GetStream(module, relativePath);
    if (!stream) return std::nullopt;
    return DecodeText(*stream);
}

std::optional<std::string> EmbeddedResources::ReadAllText(std::string_view path) {
    auto [module, relativePath] = ResolveManifestPath(path);
    return ReadAllText(*module, relativePath);
}

std::string EmbeddedResources::DecodeText(std::span<const uint8_t> bytes) {
    // The four-byte marks first: the UTF-32 little-endian mark begins with the UTF-16 one.
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return DecodeUtf32(bytes.subspan(4), false);
    if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return DecodeUtf32(bytes.subspan(4), true);
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
    else if (StartsWith(bytes, {0xFF, 0xFE})) return DecodeUtf16(bytes.subspan(2), false);
    else if (StartsWith(bytes, {0xFE, 0xFF})) return DecodeUtf16(bytes.subspan(2), true);
    // Bytes without a UTF-16 or UTF-32 mark are copied unchecked, so malformed UTF-8 reaches the
    // caller unchanged.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace Kestrov::Common
