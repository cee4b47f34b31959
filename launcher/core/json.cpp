/*
 * Turns JSON text into a linked tree in one pass by recursive descent, and looks members up in it.
 * One cursor is shared by the parsing helpers: parse_value picks the kind from the first
 * character, and parse_items calls it again for what a container holds. A null result stands for
 * malformed or too deeply nested input, while running out of memory aborts the process. Strings
 * are copied out of the text, so the tree doesn't depend on it and lives until json_free.
 */
#include "core/json.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// p moves through the caller's NUL-terminated text and isn't owned; open counts the parse_value
// calls now in progress.
struct JsonCursor {
    const char *p;
    int32_t open;
};

// Bounds the recursion of parse_value, and with it that of json_free: the 65th nested value fails
// the whole parse.
const int32_t max_open = 64;

void skip_ws(JsonCursor *c)
{
    while (*c->p == ' ' || *c->p == '\t' || *c->p == '\n' || *c->p == '\r')
        c->p++;
}

struct Text {
    char *data;
    size_t len;
    size_t cap;
};

void text_put(Text *t, char ch)
{
    // Keeps one byte spare for the terminator that parse_string writes without a check: with cap
    // 256, the buffer doubles when len is 255.
    if (t->len + 1 >= t->cap) {
        t->cap *= 2;
        t->data = static_cast<char *>(realloc(t->data, t->cap));
        if (!t->data)
            abort();
    }
    t->data[t->len++] = ch;
}

// Splits the code point into six-bit groups behind a lead byte: U+20AC becomes E2 82 AC.
void text_put_utf8(Text *t, uint32_t code)
{
    if (code < 0x80) {
        text_put(t, static_cast<char>(code));
    } else if (code < 0x800) {
        text_put(t, static_cast<char>(0xC0 | (code >> 6)));
        text_put(t, static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code <= 0xFFFF) {
        text_put(t, static_cast<char>(0xE0 | (code >> 12)));
        text_put(t, static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text_put(t, static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        text_put(t, static_cast<char>(0xF0 | (code >> 18)));
        text_put(t, static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        text_put(t, static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text_put(t, static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Four characters after "\u": read as hex up to the first non-hex one, all four consumed.
bool read_hex4(JsonCursor *c, uint32_t *out)
{
    uint32_t v = 0;
    bool digits = true;
    for (int i = 0; i < 4; i++) {
        char ch = c->p[i];
        // The text ends inside the escape; stopping here keeps the cursor from passing the
        // terminator.
        if (!ch)
            return false;
        int d = ch >= '0' && ch <= '9' ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (d < 0)
            digits = false;
        if (digits)
            v = v * 16 + static_cast<uint32_t>(d);
    }
    c->p += 4;
    *out = v;
    return true;
}

// nul is set when the string holds an escaped U+0000: a C string would end there.
char *parse_string(JsonCursor *c, bool *nul)
{
    *nul = false;
    if (*c->p != '"')
        return nullptr;
    c->p++;
    Text t{static_cast<char *>(malloc(256)), 0, 256};
    if (!t.data)
        abort();
    for (;;) {
        char ch = *c->p;
        if (!ch)
            break;
        c->p++;
        if (ch == '"') {
            t.data[t.len] = 0;
            return t.data;
        }
        if (ch != '\\') {
            text_put(&t, ch);
            continue;
        }
        char e = *c->p;
        // This must come before strchr, which would find a NUL at the end of its list and index
        // past the escapes.
        if (!e)
            break;
        c->p++;
        const char *simple = strchr("\"\\/bfnrt", e);
        if (simple) {
            // Same order as the list searched above: n is at index 5 in both.
            static const char decoded[] = "\"\\/\b\f\n\r\t";
            text_put(&t, decoded[simple - "\"\\/bfnrt"]);
            continue;
        }
        if (e != 'u')
            break;
        uint32_t code;
        if (!read_hex4(c, &code))
            break;
        if (code >= 0xD800 && code <= 0xDBFF && c->p[0] == '\\' && c->p[1] == 'u') {
            c->p += 2;
            uint32_t low;
            if (!read_hex4(c, &low))
                break;
            // Joins a surrogate pair: D83D and DE00 give 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
            code = (code - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
        }
        if (code == 0)
            *nul = true;
        text_put_utf8(&t, code);
    }
    // Every break above lands here, so a half-read string is freed rather than returned.
    free(t.data);
    return nullptr;
}

JsonItem *parse_value(JsonCursor *c);

// Links the items in text order under container. On false, those already linked stay there for
// parse_value to free with the container. A trailing comma fails, because another item must follow
// it.
bool parse_items(JsonCursor *c, JsonItem *container, char close, bool keys)
{
    c->p++;
    skip_ws(c);
    if (*c->p == close) {
        c->p++;
        return true;
    }
    JsonItem *last = nullptr;
    for (;;) {
        skip_ws(c);
        char *key = nullptr;
        if (keys) {
            bool nul;
            key = parse_string(c, &nul);
            if (!key)
                return false;
            // "name\u0000x" must not pass for "name": such a key matches no lookup.
            if (nul) {
                free(key);
                key = nullptr;
            }
            skip_ws(c);
            if (*c->p != ':') {
                free(key);
                return false;
            }
            c->p++;
        }
        JsonItem *v = parse_value(c);
        if (!v) {
            // The key has no item to own it yet, so json_free couldn't reach it.
            free(key);
            return false;
        }
        v->name = key;
        if (last)
            last->next = v;
        else
            container->child = v;
        last = v;
        skip_ws(c);
        if (*c->p == ',') {
            c->p++;
            continue;
        }
        if (*c->p == close) {
            c->p++;
            return true;
        }
        return false;
    }
}

JsonItem *new_item(int32_t kind)
{
    // Zeroed pointers let json_free take an item at any stage of being filled.
    JsonItem *it = static_cast<JsonItem *>(calloc(1, sizeof(JsonItem)));
    if (!it)
        abort();
    it->kind = kind;
    return it;
}

JsonItem *parse_value(JsonCursor *c)
{
    skip_ws(c);
    if (c->open >= max_open)
        return nullptr;
    c->open++;
    JsonItem *it = nullptr;
    char ch = *c->p;
    if (ch == '"') {
        bool nul;
        char *s = parse_string(c, &nul);
        if (s && nul) {
            // "evil.zip\u0000.exe" must not pass for "evil.zip": no name or path holds U+0000,
            // so such a string reads as null.
            free(s);
            it = new_item(JSON_NULL);
        } else if (s) {
            it = new_item(JSON_STRING);
            it->str = s;
        }
    } else if (ch == '[' || ch == '{') {
        it = new_item(ch == '[' ? JSON_ARRAY : JSON_OBJECT);
        if (!parse_items(c, it, ch == '[' ? ']' : '}', ch == '{')) {
            // The container isn't linked to a sibling yet, so this frees just it and what was read
            // into it.
            json_free(it);
            it = nullptr;
        }
    } else if (strncmp(c->p, "true", 4) == 0 || strncmp(c->p, "false", 5) == 0) {
        bool t = ch == 't';
        it = new_item(JSON_BOOL);
        it->num = t ? 1 : 0;
        c->p += t ? 4 : 5;
    } else if (strncmp(c->p, "null", 4) == 0) {
        it = new_item(JSON_NULL);
        c->p += 4;
    } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
        char *end = nullptr;
        double v = strtod(c->p, &end);
        if (end != c->p) {
            it = new_item(JSON_NUMBER);
            it->num = v;
            c->p = end;
        }
    }
    // Siblings don't add up: only nesting counts towards max_open.
    c->open--;
    return it;
}

}  // namespace

JsonItem *json_parse(const char *text)
{
    if (!text)
        return nullptr;
    JsonCursor c{text, 0};
    return parse_value(&c);
}

void json_free(JsonItem *item)
{
    // Siblings are freed in a loop and only children by recursion, so a long array doesn't deepen
    // the stack.
    while (item) {
        JsonItem *next = item->next;
        json_free(item->child);
        free(item->name);
        free(item->str);
        free(item);
        item = next;
    }
}

// With duplicate keys the first one wins. A null or non-object item gives null, so lookups can be
// chained without checks between them.
JsonItem *json_get(const JsonItem *item, const char *key)
{
    if (!item || item->kind != JSON_OBJECT || !key)
        return nullptr;
    for (JsonItem *m = item->child; m; m = m->next) {
        if (m->name && strcmp(m->name, key) == 0)
            return m;
    }
    return nullptr;
}

// The text belongs to the tree and is gone after json_free. A missing member and one of another
// kind both give null.
const char *json_str(const JsonItem *item, const char *key)
{
    JsonItem *m = json_get(item, key);
    return m && m->kind == JSON_STRING ? m->str : nullptr;
}

int json_int(const JsonItem *item, const char *key, int64_t lo, int64_t hi, int64_t *out)
{
    JsonItem *m = json_get(item, key);
    if (!m)
        return 1;
    // 3.0 passes as whole and 3.5 doesn't; a literal such as 1e999 overflows to infinity in strtod
    // and is refused here.
    if (m->kind != JSON_NUMBER || !isfinite(m->num) || m->num != floor(m->num))
        return -1;
    // Range-check as doubles first: converting a double outside int64_t is undefined.
    if (m->num < -9223372036854775808.0 || m->num >= 9223372036854775808.0)
        return -1;
    int64_t v = static_cast<int64_t>(m->num);
    if (v < lo || v > hi)
        return -1;
    *out = v;
    return 0;
}
