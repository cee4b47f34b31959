// Text between the launcher and Windows: the launcher's UTF-8 to the UTF-16 of Windows' wide calls
// and back, and the system's error texts on one line. The Windows layer needs them, and so does
// the Windows tests' stand-in for SDL3's services.
#pragma once

#include <windows.h>
#include <string.h>

#include <string>

// UTF-8 to UTF-16; a text that does not convert becomes the empty string.
static inline std::wstring wide(const char *s)
{
    if (!s || !*s)
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w.data(), n) <= 0)
        return std::wstring();
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

static inline std::string narrow(const wchar_t *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// The system's text for an error code, looked up first among the messages of the named module when
// one is given (WinHTTP's codes are its own). It comes on one line: the system's text ends with a
// line end, which the message that quotes it goes on after ("...; going on").
static inline void system_text(DWORD code, const char *module, char *text, DWORD text_size)
{
    text[0] = 0;
    DWORD n = 0;
    if (module)
        n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleA(module), code, 0, text, text_size - 1, nullptr);
    if (n == 0)
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                       text_size - 1, nullptr);
    for (char *c = text; *c; c++) {
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    }
    for (size_t end = strlen(text); end > 0 && text[end - 1] == ' '; end--)
        text[end - 1] = 0;
}
