#include "platform/quote_arg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The Windows rules for splitting a command line into arguments (as CommandLineToArgvW does
// for every argument after the program): 2n backslashes before a quote give n and the quote
// opens or closes; 2n + 1 give n and a literal quote; other backslashes are literal.
std::vector<std::wstring> split(const std::wstring &line)
{
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
            i++;
        if (i >= line.size())
            break;
        std::wstring arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == L'\\') {
                slashes++;
                i++;
            }
            if (i < line.size() && line[i] == L'"') {
                arg.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    arg += L'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    arg += L'"';  // a doubled quote inside quotes
                    i++;
                } else {
                    quoted = !quoted;
                }
                i++;
            } else {
                arg.append(slashes, L'\\');
                if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t')))
                    arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(QuoteArg, WindowsParsingReadsEveryArgumentBack)
{
    const std::vector<std::wstring> args = {
        L"C:\\Quillfen\\toolchain\\bin\\python.exe",
        L"C:\\folder with spaces\\",
        L"say \"hi\"",
        L"\\\"",
        L"trailing\\\\",
        L"",
        L"plain",
        L"tab\there",
        L"\\\\server\\share\\x",
    };
    static wchar_t cmd[CMD_UNITS];
    cmd[0] = 0;
    for (const std::wstring &a : args)
        EXPECT_EQ(quote_arg(cmd, a.c_str()), 0);
    EXPECT_EQ(split(cmd), args);
    cmd[0] = 0;
    quote_arg(cmd, L"C:\\dir\\");
    EXPECT_EQ(std::wstring(cmd), L"\"C:\\dir\\\\\"");
    cmd[0] = 0;
    quote_arg(cmd, L"");
    EXPECT_EQ(std::wstring(cmd), L"\"\"");
}

TEST(QuoteArg, NeverWritesPastTheLine)
{
    static wchar_t cmd[CMD_UNITS + 8];
    for (wchar_t &c : cmd)
        c = L'#';
    cmd[0] = 0;
    std::wstring big(20000, L'x');
    EXPECT_EQ(quote_arg(cmd, big.c_str()), 0);
    // The second argument does not fit: it is reported, so that the line is never run.
    EXPECT_EQ(quote_arg(cmd, big.c_str()), -1);
    EXPECT_EQ(std::wstring(cmd).size(), static_cast<size_t>(CMD_UNITS - 1));
    EXPECT_EQ(cmd[CMD_UNITS], L'#');

    // An argument that fills the line exactly, closing quote included, fits.
    cmd[0] = 0;
    EXPECT_EQ(quote_arg(cmd, std::wstring(CMD_UNITS - 3, L'y').c_str()), 0);
    EXPECT_EQ(std::wstring(cmd).size(), static_cast<size_t>(CMD_UNITS - 1));
    EXPECT_EQ(quote_arg(cmd, L""), -1);
}

}  // namespace
