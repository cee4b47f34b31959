/*
 * Turns a ResultDocument into indented JSON text. WriteResultDocument drives one Writer through
 * nested Begin and End calls, with a value or container after every name. The writer keeps a stack
 * of open containers and a flag for a pending name, and from these it works out commas, line ends
 * and indents, so its caller places none. Names and string values both pass through
 * QuoteJsonString, whose result is plain ASCII.
 */
#include "ResultWriter.h"

#include <cstdint>
#include <cstdio>

#include "Utf8.h"

namespace Xlate {

using namespace Kestrov::Graphics::Shader;

namespace {

void AppendUnit(std::string& out, uint32_t unit) {
    char buffer[16]; // room for any unit: the compiler cannot see that one has four digits at most
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
    out += buffer;
}

// The next code point of UTF-8 text; a byte that starts no well-formed sequence reads as U+FFFD.
uint32_t NextCodePointOrReplacement(std::string_view text, std::size_t& i) {
    uint32_t codePoint = 0;
    if (NextCodePoint(text, i, codePoint)) return codePoint;
    // Stepping over a single byte keeps the loop in QuoteJsonString moving and lets the byte after
    // a bad one start a sequence of its own.
    i++;
    return 0xFFFD;
}

// Appends to Text without looking back at it. Begin and End calls must pair up, and Name belongs
// directly inside an object, before its value.
class Writer {
public:
    explicit Writer(std::string_view lineEnd) : lineEnd_(lineEnd) {}

    std::string Text;

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    void Name(std::string_view name) {
        Separate();
        Text += QuoteJsonString(name);
        Text += ": ";
        // Tells the next Separate call that the value belongs on this line.
        afterName_ = true;
    }

    void Null() { Value("null"); }
    void Bool(bool value) { Value(value ? "true" : "false"); }
    void Number(long long value) { Value(std::to_string(value)); }
    void String(std::string_view value) { Value(QuoteJsonString(value)); }
    void OptString(const std::optional<std::string>& value) {
        if (value) String(*value);
        else Null();
    }

private:
    struct Level {
        // Cleared by the first child. It decides whether a comma is due before the next child and
        // whether the closing bracket gets its own line.
        bool empty = true;
    };

    void Indent() {
        Text += lineEnd_;
        Text.append(levels_.size() * 2, ' ');
    }

    // Before a value or name: a comma after a sibling, then a new line (a value after a name
    // stays on the name's line).
    void Separate() {
        if (afterName_) {
            afterName_ = false;
            return;
        }
        // The root value has no parent, so no comma, line end or indent goes before it.
        if (levels_.empty()) return;
        if (!levels_.back().empty) Text += ',';
        levels_.back().empty = false;
        Indent();
    }

    void Value(std::string_view text) {
        Separate();
        Text += text;
    }

    void Open(char bracket) {
        Separate();
        Text += bracket;
        // Pushed after Separate, which must still see the parent's level to place the comma and
        // the indent.
        levels_.push_back(Level{});
    }

    void Close(char bracket) {
        // The flag is read before the pop, and the indent is made after it, so the bracket lines
        // up with the line that opened the container. An empty container closes at once, as [] or
        // {}.
        bool empty = levels_.back().empty;
        levels_.pop_back();
        if (!empty) Indent();
        Text += bracket;
    }

    // A view, not a copy: the caller's line end must outlive the writer.
    std::string_view lineEnd_;
    std::vector<Level> levels_;
    bool afterName_ = false;
};

} // namespace

std::string QuoteJsonString(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = NextCodePointOrReplacement(text, i);
        switch (cp) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\\': out += "\\\\"; continue;
        case '"':
        case '&':
        case '\'':
        case '+':
        case '<':
        case '>':
        case '`': AppendUnit(out, cp); continue;
        default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            // Code points beyond 16 bits become a surrogate pair. For U+1F600, v is 0xF600: the
            // upper bits give 0xD83D and the lower ten bits give 0xDE00.
            uint32_t v = cp - 0x10000;
            AppendUnit(out, 0xD800 + (v >> 10));
            AppendUnit(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendUnit(out, cp);
        }
    }
    out += '"';
    return out;
}

// The order of the calls is the order of the members in the file. A missing key or stage is
// written as null and an empty list as [], so no member is ever left out.
std::string WriteResultDocument(const ResultDocument& document, std::string_view lineEnd) {
    Writer w(lineEnd);
    w.BeginObject();
    w.Name("key");
    w.OptString(document.Key);
    w.Name("stage");
    w.OptString(document.Stage);
    w.Name("notes");
    w.BeginArray();
    for (const std::string& note : document.Notes) w.String(note);
    w.EndArray();

    w.Name("cbufs");
    w.BeginArray();
    for (const BufferDescriptor& b : document.ConstantBuffers) {
        w.BeginObject();
        w.Name("binding");
        w.Number(b.Binding);
        w.Name("slot");
        w.Number(b.Slot);
        w.EndObject();
    }
    w.EndArray();

    w.Name("sbufs");
    w.BeginArray();
    for (const BufferDescriptor& b : document.StorageBuffers) {
        w.BeginObject();
        w.Name("binding");
        w.Number(b.Binding);
        w.Name("slot");
        w.Number(b.Slot);
        w.Name("cb_slot");
        w.Number(b.CbSlot);
        w.Name("cb_offset");
        w.Number(b.CbOffset);
        w.Name("flags");
        w.Number(static_cast<int>(b.Flags));
        w.EndObject();
    }
    w.EndArray();

    // Both lists have the same shape, so one body serves them: the first pass writes textures, the
    // second images.
    for (int images = 0; images < 2; images++) {
        w.Name(images ? "images" : "textures");
        w.BeginArray();
        for (const TextureDescriptor& t : images ? document.Images : document.Textures) {
            w.BeginObject();
            w.Name("binding");
            w.Number(t.Binding);
            w.Name("type");
            w.Number(static_cast<int>(t.Type));
            w.Name("format");
            w.String(ToString(t.Format));
            w.Name("cbuf_slot");
            w.Number(t.CbufSlot);
            w.Name("handle");
            w.Number(t.Handle);
            w.Name("array");
            w.Number(t.ArrayLength);
            w.Name("separate");
            w.Bool(t.Separate);
            w.Name("flags");
            w.Number(static_cast<int>(t.Flags));
            w.EndObject();
        }
        w.EndArray();
    }

    w.Name("uses_frag_coord");
    w.Bool(document.UsesFragCoord);
    w.Name("frag_out_map");
    w.Number(document.FragmentOutputMap);
    w.Name("tex_queried");
    w.BeginArray();
    for (int slot : document.TexQueried) w.Number(slot);
    w.EndArray();
    w.Name("img_queried");
    w.BeginArray();
    for (int slot : document.ImgQueried) w.Number(slot);
    w.EndArray();
    w.EndObject();
    // Text is a member of a local object, so a plain return would copy it; the move hands over its
    // buffer.
    return std::move(w.Text);
}

} // namespace Xlate
