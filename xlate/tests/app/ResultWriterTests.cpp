/*
 * Compares the text of QuoteJsonString and WriteResultDocument with complete expected strings, so
 * key order, two-space indentation, escape spelling and the absence of a final line end are all
 * fixed here. The first test covers string escaping alone. The other two fix the layout around it,
 * once for a default document and once with every list filled, and the last one repeats its
 * comparison with "\r\n" as the line end.
 */
#include <gtest/gtest.h>

#include "ResultWriter.h"

using namespace Xlate;
using namespace Kestrov::Graphics::Shader;

TEST(ResultWriterTest, EscapesEverythingOutsidePrintableAsciiAndTheHtmlSet) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"plain text 09 ~", "\"plain text 09 ~\""},
        {"+&'<>`\"", "\"\\u002B\\u0026\\u0027\\u003C\\u003E\\u0060\\u0022\""},
        {"\\ \n\r\t\b\f", "\"\\\\ \\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\xC3\xA9\xE2\x82\xAC", "\"\\u00E9\\u20AC\""},                   // é €
        {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},                         // one code point, two units
        {"\xFF" "a" "\xC3", "\"\\uFFFDa\\uFFFD\""},                         // bytes that are not UTF-8
        {"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},                                 // overlong form
    };
    for (const Row& row : rows) {
        // The expected text names the row because it is pure ASCII, whereas the input may hold
        // controls or broken UTF-8.
        SCOPED_TRACE(row.out);
        EXPECT_EQ(QuoteJsonString(row.in), row.out);
    }
}

TEST(ResultWriterTest, EmptyDocumentForm) {
    // Key and Stage are left unset and must come out as null, not as empty strings; an empty list
    // stays on one line as [].
    ResultDocument document;
    const char* expected =
        "{\n"
        "  \"key\": null,\n"
        "  \"stage\": null,\n"
        "  \"notes\": [],\n"
        "  \"cbufs\": [],\n"
        "  \"sbufs\": [],\n"
        "  \"textures\": [],\n"
        "  \"images\": [],\n"
        "  \"uses_frag_coord\": false,\n"
        "  \"frag_out_map\": 0,\n"
        "  \"tex_queried\": [],\n"
        "  \"img_queried\": []\n"
        "}";
    EXPECT_EQ(WriteResultDocument(document, "\n"), expected);
}

TEST(ResultWriterTest, FullDocumentFormWithWindowsLineEnds) {
    ResultDocument d;
    // The angle brackets here and the plus sign in the first note show that document strings go
    // through the same escaping.
    d.Key = "k<1>";
    d.Stage = "cs";
    d.Notes = {"c1 read out of range +40 (c1 is 16 bytes)", "second"};
    d.ConstantBuffers = {BufferDescriptor{0, 1, 3, 0, 0, BufferDescriptorFlags::None}};
    // Offsets are written in decimal: 0x110 becomes 272 and 0x114 becomes 276.
    d.StorageBuffers = {BufferDescriptor{0, 2, 0, 1, 0x110, BufferDescriptorFlags::Write},
                        BufferDescriptor{0, 3, 1, 1, 0x114, BufferDescriptorFlags::None}};
    // The type is written as the number of the combined flags: 259 is 3 for Texture2D, as in the
    // first image below, plus 256 for Array.
    d.Textures = {TextureDescriptor{0, 4, SamplerType::Texture2D | SamplerType::Array, TextureFormat::Unknown, 2, 90,
                                    1, false, TextureUsageFlags::None}};
    // A format with a name is written by that name, but the value 77 has none and falls back to
    // its number, still as a quoted string. The second image also shows that negative slots and
    // handles keep their sign.
    d.Images = {TextureDescriptor{0, 5, SamplerType::Texture2D, TextureFormat::R8G8B8A8Unorm, 2, 92, 4, true,
                                  TextureUsageFlags::ImageStore | TextureUsageFlags::ResScaleUnsupported},
                TextureDescriptor{0, 9, SamplerType::Texture1D, static_cast<TextureFormat>(77), -1, -5, 0, false,
                                  TextureUsageFlags::None}};
    d.UsesFragCoord = true;
    d.FragmentOutputMap = 0xF;
    d.TexQueried = {0, 3};
    d.ImgQueried = {7};
    std::string expected =
        "{\n"
        "  \"key\": \"k\\u003C1\\u003E\",\n"
        "  \"stage\": \"cs\",\n"
        "  \"notes\": [\n"
        "    \"c1 read out of range \\u002B40 (c1 is 16 bytes)\",\n"
        "    \"second\"\n"
        "  ],\n"
        "  \"cbufs\": [\n"
        "    {\n"
        "      \"binding\": 1,\n"
        "      \"slot\": 3\n"
        "    }\n"
        "  ],\n"
        "  \"sbufs\": [\n"
        "    {\n"
        "      \"binding\": 2,\n"
        "      \"slot\": 0,\n"
        "      \"cb_slot\": 1,\n"
        "      \"cb_offset\": 272,\n"
        "      \"flags\": 1\n"
        "    },\n"
        "    {\n"
        "      \"binding\": 3,\n"
        "      \"slot\": 1,\n"
        "      \"cb_slot\": 1,\n"
        "      \"cb_offset\": 276,\n"
        "      \"flags\": 0\n"
        "    }\n"
        "  ],\n"
        "  \"textures\": [\n"
        "    {\n"
        "      \"binding\": 4,\n"
        "      \"type\": 259,\n"
        "      \"format\": \"Unknown\",\n"
        "      \"cbuf_slot\": 2,\n"
        "      \"handle\": 90,\n"
        "      \"array\": 1,\n"
        "      \"separate\": false,\n"
        "      \"flags\": 0\n"
        "    }\n"
        "  ],\n"
        "  \"images\": [\n"
        "    {\n"
        "      \"binding\": 5,\n"
        "      \"type\": 3,\n"
        "      \"format\": \"R8G8B8A8Unorm\",\n"
        "      \"cbuf_slot\": 2,\n"
        "      \"handle\": 92,\n"
        "      \"array\": 4,\n"
        "      \"separate\": true,\n"
        "      \"flags\": 5\n"
        "    },\n"
        "    {\n"
        "      \"binding\": 9,\n"
        "      \"type\": 1,\n"
        "      \"format\": \"77\",\n"
        "      \"cbuf_slot\": -1,\n"
        "      \"handle\": -5,\n"
        "      \"array\": 0,\n"
        "      \"separate\": false,\n"
        "      \"flags\": 0\n"
        "    }\n"
        "  ],\n"
        "  \"uses_frag_coord\": true,\n"
        "  \"frag_out_map\": 15,\n"
        "  \"tex_queried\": [\n"
        "    0,\n"
        "    3\n"
        "  ],\n"
        "  \"img_queried\": [\n"
        "    7\n"
        "  ]\n"
        "}";
    EXPECT_EQ(WriteResultDocument(d, "\n"), expected);

    // Derives the second expectation from the first, so the line end argument may change nothing
    // but the line ends. This works because line breaks inside strings would be escaped, leaving
    // raw '\n' characters only between lines.
    std::string crlf;
    for (char c : expected) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(WriteResultDocument(d, "\r\n"), crlf);
}
