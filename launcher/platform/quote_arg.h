// Command-line quoting for Windows process creation. Kept apart from plat_win32.cpp so that the
// tests on Linux can check it against the Windows parsing rules.
#pragma once

#include <stddef.h>
#include <wchar.h>

// A command line holds at most 32767 units and its terminator.
enum { CMD_UNITS = 32768 };

// Appends one argument in the quoting that CommandLineToArgvW and the usual Windows argument
// parsing read back unchanged: always quoted, backslashes doubled where a quote follows them.
// 0 when the whole argument fit; -1 when something was left out, and then the line must not be
// run: a cut argument names another file.
static inline int quote_arg(wchar_t *cmd, const wchar_t *arg)
{
    size_t len = wcslen(cmd);
    bool cut = false;
    auto put = [&](wchar_t c) {
        if (len < CMD_UNITS - 1)
            cmd[len++] = c;
        else
            cut = true;
    };
    if (len > 0)
        put(L' ');
    put(L'"');
    for (const wchar_t *p = arg;; p++) {
        size_t slashes = 0;
        while (*p == L'\\') {
            slashes++;
            p++;
        }
        if (!*p) {
            for (size_t i = 0; i < slashes * 2; i++)
                put(L'\\');
            break;
        }
        size_t n = *p == L'"' ? slashes * 2 + 1 : slashes;
        for (size_t i = 0; i < n; i++)
            put(L'\\');
        put(*p);
    }
    put(L'"');
    cmd[len] = 0;
    return cut ? -1 : 0;
}
