// A Windows program for the platform layer's process tests: it reports what it was started with
// (arguments as its start-up reads them, environment, folder, standard input, handles) and acts
// as a tool, a program left running or a second launcher. Output goes to standard output in UTF-8.
//   args A...            "<A>" for each argument, as CommandLineToArgvW reads the command line
//   env NAME...          "NAME=value" or "NAME-" for each name
//   envall               every entry of its environment block, one a line
//   out TEXT / err TEXT  the text on standard output / standard error
//   exit CODE            ends with the code (decimal or 0x hexadecimal)
//   stdin                "[what standard input holds]"
//   cwd                  the working folder
//   sleep MS             ends after that many milliseconds
//   write FILE TEXT      writes the file (through a temporary, so that it appears whole)
//   hold FILE            prints "holding <its id>", then waits (a minute at most) until the file exists
//   after FILE OUT TEXT  waits as hold does (silently), then writes OUT
//   leak HANDLE...       writes "leak" to each handle value given: one that it did not inherit fails
//   leave FILE           starts "hold FILE" on its own output, prints that program's id, ends
//   lockhold PATH FILE   takes the launcher's lock on PATH, prints "locked <its id>" and holds as hold
//   lock PATH FILE       takes the launcher's lock on PATH, starts "hold FILE" detached and piped
//                        (printing their ids), prints "locked" and ends
//   launcher FILE        as the launcher: its job, a piped "hold FILE" (printing "tool <its id>") and
//                        a detached "after FILE FILE.alive alive"; prints "launcher <its id>", then
//                        waits to be ended
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "platform/plat.h"

namespace {

std::string utf8(const std::wstring &w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return s;
}

void put(DWORD which, const std::string &text)
{
    DWORD done;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void out(const std::string &text) { put(STD_OUTPUT_HANDLE, text); }

bool exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void hold(const std::wstring &file)
{
    for (int i = 0; i < 6000 && !exists(file); i++)
        Sleep(10);
}

std::string self_path()
{
    std::vector<wchar_t> self(32768);
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return utf8(std::wstring(self.data(), n));
}

ChildProc *start_piped(const std::vector<std::string> &args)
{
    std::vector<const char *> a;
    for (const std::string &s : args)
        a.push_back(s.c_str());
    a.push_back("");
    char msg[256];
    return plat_run_piped(a.data(), nullptr, nullptr, msg, sizeof msg);
}

// A detached start whose program cannot write into this one's output: Wine hands a program started
// without inheritance this one's standard handles, which would hold the test's pipe open.
int spawn_quietly(const char *const *args)
{
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE saved[3];
    for (int i = 0; i < 3; i++) {
        saved[i] = GetStdHandle(which[i]);
        SetStdHandle(which[i], nullptr);
    }
    int r = plat_spawn_detached(self_path().c_str(), args, nullptr, 0, nullptr);
    for (int i = 0; i < 3; i++)
        SetStdHandle(which[i], saved[i]);
    return r;
}

int write_whole(const std::wstring &path, const std::string &text)
{
    std::wstring tmp = path + L".tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 3;
    DWORD done;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(h);
    return MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> w(wargv, wargv + argc);
    std::vector<std::string> a;
    for (const std::wstring &s : w)
        a.push_back(utf8(s));
    if (a.size() < 2)
        return 2;
    const std::string &cmd = a[1];
    if (cmd == "args") {
        for (size_t i = 2; i < a.size(); i++)
            out("<" + a[i] + ">");
    } else if (cmd == "env") {
        for (size_t i = 2; i < w.size(); i++) {
            wchar_t value[4096];
            DWORD n = GetEnvironmentVariableW(w[i].c_str(), value, 4096);
            out(n == 0 || n >= 4096 ? a[i] + "-\n" : a[i] + "=" + utf8(std::wstring(value, n)) + "\n");
        }
    } else if (cmd == "envall") {
        wchar_t *block = GetEnvironmentStringsW();
        for (const wchar_t *e = block; e && *e; e += wcslen(e) + 1)
            out(utf8(e) + "\n");
        FreeEnvironmentStringsW(block);
    } else if (cmd == "out" && a.size() > 2) {
        out(a[2]);
    } else if (cmd == "err" && a.size() > 2) {
        put(STD_ERROR_HANDLE, a[2]);
    } else if (cmd == "exit" && a.size() > 2) {
        ExitProcess(static_cast<UINT>(strtoul(a[2].c_str(), nullptr, 0)));
    } else if (cmd == "stdin") {
        std::string in;
        char buf[256];
        DWORD got;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0)
            in.append(buf, got);
        out("[" + in + "]");
    } else if (cmd == "sleep" && a.size() > 2) {
        Sleep(static_cast<DWORD>(strtoul(a[2].c_str(), nullptr, 10)));
    } else if (cmd == "cwd") {
        wchar_t dir[MAX_PATH * 4];
        DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, dir);
        out(utf8(std::wstring(dir, n)) + "\n");
    } else if (cmd == "write" && a.size() > 3) {
        return write_whole(w[2], a[3]);
    } else if (cmd == "after" && a.size() > 4) {
        hold(w[2]);
        return write_whole(w[3], a[4]);
    } else if (cmd == "hold" && a.size() > 2) {
        out("holding " + std::to_string(GetCurrentProcessId()) + "\n");
        hold(w[2]);
    } else if (cmd == "leak") {
        for (size_t i = 2; i < a.size(); i++) {
            HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(a[i].c_str(), nullptr, 0)));
            DWORD done;
            out(a[i] + (WriteFile(h, "leak", 4, &done, nullptr) ? " written\n" : " closed\n"));
        }
    } else if (cmd == "leave" && a.size() > 2) {
        // The program inherits this one's output, as a tool's own child does.
        std::wstring line = L"\"" + w[0] + L"\" hold \"" + w[2] + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return 3;
        out(std::to_string(pi.dwProcessId) + "\n");
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else if (cmd == "lockhold" && a.size() > 3) {
        char msg[256] = "";
        if (plat_lock_file(a[2].c_str(), 0, msg, sizeof msg) != 0) {
            out(std::string("not locked: ") + msg + "\n");
            return 3;
        }
        out("locked " + std::to_string(GetCurrentProcessId()) + "\n");
        hold(w[3]);
    } else if (cmd == "lock" && a.size() > 3) {
        char msg[256] = "";
        if (plat_lock_file(a[2].c_str(), 0, msg, sizeof msg) != 0) {
            out(std::string("not locked: ") + msg + "\n");
            return 3;
        }
        const char *hold_args[] = {"hold", a[3].c_str(), ""};
        if (spawn_quietly(hold_args) != 0)
            return 4;
        ChildProc *p = start_piped({self_path(), "hold", a[3]});
        if (!p)
            return 5;
        out("locked\n");
    } else if (cmd == "launcher" && a.size() > 2) {
        plat_init();
        ChildProc *p = start_piped({self_path(), "hold", a[2]});
        if (!p)
            return 3;
        std::string line;
        char buf[64];
        for (int i = 0; i < 6000 && line.find('\n') == std::string::npos; i++) {
            int n = plat_proc_read(p, buf, sizeof buf);
            if (n < 0)
                return 4;
            if (n == 0)
                Sleep(10);
            line.append(buf, static_cast<size_t>(n > 0 ? n : 0));
        }
        std::string alive = a[2] + ".alive";
        const char *game[] = {"after", a[2].c_str(), alive.c_str(), "alive", ""};
        if (spawn_quietly(game) != 0)
            return 5;
        out("tool " + line.substr(8) + "launcher " + std::to_string(GetCurrentProcessId()) + "\n");
        Sleep(INFINITE);
    } else {
        return 2;
    }
    return 0;
}
