// A small JSON reader: a tree of linked items, members in the order of the text.
#pragma once

#include <stdint.h>

enum { JSON_NULL, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

struct JsonItem {
    int32_t kind;
    char *name;  // the member's key inside an object, else none
    char *str;   // a string's value, else none
    double num;  // a number's value; 1 or 0 for true and false
    JsonItem *child;
    JsonItem *next;
};

// The root item, or none when the text does not begin with a valid value. Text after the first
// complete value is ignored. A string that holds U+0000 (escaped as \u0000) cannot be a C string
// and stands for no name or path: as a value it reads as null, as a key it has no name (no
// lookup finds it).
JsonItem *json_parse(const char *text);
// Frees the item, its subtree and every item after it through next.
void json_free(JsonItem *item);
JsonItem *json_get(const JsonItem *item, const char *key);
const char *json_str(const JsonItem *item, const char *key);
// A whole number where one is needed: 0 and *out set when the first member with that key is a
// finite integer from lo to hi; 1 when there is no such member (*out unchanged); -1 when the
// member is there but is not such a number, which means the document is damaged.
int json_int(const JsonItem *item, const char *key, int64_t lo, int64_t hi, int64_t *out);
