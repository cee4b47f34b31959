// The platform layer on Windows: every Windows call of the launcher. Paths arrive as UTF-8 with
// "/" separators and become UTF-16 only here.
#include "platform/plat.h"
#include "platform/plat_url.h"
#include "platform/printf_format.h"
#include "platform/put_msg.h"
#include "platform/quote_arg.h"
#include "platform/sdl_layer.h"
#include "platform/win_text.h"

#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>
#include <io.h>
#include <share.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

struct ChildProc {
    HANDLE process;
    HANDLE out;
};

static HANDLE g_job;

static void win_error(char *msg, size_t msg_size, const char *what)
{
    DWORD code = GetLastError();
    char text[256];
    system_text(code, "winhttp.dll", text, sizeof text);
    put_msg(msg, msg_size, "%s failed: error %lu %s", what, static_cast<unsigned long>(code), text);
}

void plat_init(void)
{
    if (g_job)
        return;
    g_job = CreateJobObjectW(nullptr, nullptr);
    if (!g_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    memset(&info, 0, sizeof info);
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &info, sizeof info);
    AssignProcessToJobObject(g_job, GetCurrentProcess());
    // The handle is never closed: the job ends with this process and takes its members along.
}

#ifdef QUILLFEN_TEST_FIGURES
// Only in the library that the Windows tests build for themselves, never in the release: as in
// the POSIX layer, QUILLFEN_TEST_FREE_DISK and QUILLFEN_TEST_AVAIL_MEMORY (bytes, decimal) stand
// in for the machine's own figures, so that the install tests run on machines of every size.
static bool test_figure(const wchar_t *name, uint64_t *out)
{
    wchar_t value[32];
    DWORD n = GetEnvironmentVariableW(name, value, 32);
    if (n == 0 || n >= 32)
        return false;
    *out = wcstoull(value, nullptr, 10);
    return true;
}
#else
static bool test_figure(const wchar_t *, uint64_t *) { return false; }
#endif

uint64_t plat_free_disk(const char *path)
{
    uint64_t figure;
    if (test_figure(L"QUILLFEN_TEST_FREE_DISK", &figure))
        return figure;
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(wide(path).c_str(), &avail, nullptr, nullptr))
        return 0;
    return avail.QuadPart;
}

uint64_t plat_avail_memory(void)
{
    uint64_t figure;
    if (test_figure(L"QUILLFEN_TEST_AVAIL_MEMORY", &figure))
        return figure;
    MEMORYSTATUSEX ms;
    ms.dwLength = sizeof ms;
    return GlobalMemoryStatusEx(&ms) ? ms.ullAvailPhys : 0;
}

uint64_t plat_total_memory(void)
{
    MEMORYSTATUSEX ms;
    ms.dwLength = sizeof ms;
    return GlobalMemoryStatusEx(&ms) ? ms.ullTotalPhys : 0;
}

// The system's reason for the call that just failed, as the error text (SDL_GetError): the
// caller's message names the files.
static int system_reason(void)
{
    DWORD code = GetLastError();
    char text[256];
    system_text(code, nullptr, text, sizeof text);
    if (text[0])
        SDL_SetError("%s", text);
    else
        SDL_SetError("error %lu", static_cast<unsigned long>(code));
    return -1;
}

int plat_rename(const char *from, const char *to)
{
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return system_reason();
    return 0;
}

// Windows lets no one replace or delete a program that runs (the launcher replacing itself) or a
// library that a program has loaded (SDL3.dll beside the launcher), nor a file the game holds
// open; it lets them be renamed. So the old file leaves its name here, and the staged file takes
// the name with the plat_rename that the journal's replay makes right after: between the two calls
// the name is empty, and no order of renames avoids that for a file in use (POSIX closes the gap
// with a hard link and one replacing rename; Windows refuses a rename onto a program that runs).
// If the process is stopped right there, the old file lies under its aside name and
// update.journal still holds the move. For the launcher's program that is Quillfen.old.exe, a
// whole program beside its libraries: started, it finishes the journal at its start-up (the
// staged program then has no file to replace, so one rename puts it in place) and starts the new
// Quillfen.exe. A library has no such way back: a stop between the two renames of SDL3.dll leaves
// it as SDL3.old.dll, which no program loads; the replay makes the two calls back to back to keep
// that moment as short as Windows allows.
int plat_keep_aside(const char *path, const char *aside)
{
    if (!MoveFileExW(wide(path).c_str(), wide(aside).c_str(), MOVEFILE_WRITE_THROUGH))
        return system_reason();
    return 0;
}

FILE *plat_fopen_shared(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    // "N": not inheritable, so that no tool the launcher starts holds its logs or temporaries.
    std::string m = mode;
    m += 'N';
    return _wfsopen(wide(path).c_str(), wide(m.c_str()).c_str(), _SH_DENYNO);
}

int plat_fsync_stream(FILE *f)
{
    if (!f || fflush(f) != 0 || _commit(_fileno(f)) != 0)
        return -1;
    return 0;
}

int plat_is_link(const char *path)
{
    std::wstring w = wide(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    // Deduplicated, compressed and cloud placeholder files are reparse points too, yet plain
    // files and folders: only a tag that names another place (symbolic link, junction) is a link.
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    FILE_ATTRIBUTE_TAG_INFO info;
    BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
    CloseHandle(h);
    return ok && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag)
               ? 1
               : 0;
}

int plat_lock_file(const char *path, uint32_t ms, char *msg, size_t msg_size)
{
    if (!path) {
        put_msg(msg, msg_size, "no lock file named");
        return -1;
    }
    // Not inheritable, so that a game or tool that outlives the launcher does not keep the folder
    // locked; Windows releases the range when the handle's process ends, however it ends.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        char what[300];
        snprintf(what, sizeof what, "opening %s", path);
        win_error(msg, msg_size, what);
        return -1;
    }
    ULONGLONG start = GetTickCount64();
    for (;;) {
        OVERLAPPED at;
        memset(&at, 0, sizeof at);
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return 0;  // the handle stays open, and the lock with it, until the process ends
        DWORD err = GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
            char what[300];
            snprintf(what, sizeof what, "locking %s", path);
            win_error(msg, msg_size, what);
            CloseHandle(h);
            return -1;
        }
        if (GetTickCount64() - start >= ms) {
            CloseHandle(h);
            return 1;
        }
        Sleep(20);
    }
}

int plat_make_executable(const char *path) { return path ? 0 : -1; }

unsigned long plat_pid(void) { return GetCurrentProcessId(); }

int plat_wait_pid(unsigned long pid, uint32_t ms)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return 0;
    DWORD r = WaitForSingleObject(h, ms);
    CloseHandle(h);
    return r == WAIT_OBJECT_0 ? 0 : -1;
}

void plat_open_folder(const char *folder)
{
    ShellExecuteW(nullptr, L"open", wide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- processes

int plat_spawn_detached(const char *program, const char *const *args, const char *cwd, int wait,
                        uint64_t *exit_code)
{
    static wchar_t cmd[CMD_UNITS];
    std::wstring wprogram = wide(program);
    std::wstring wcwd = wide(cwd);
    cmd[0] = 0;
    int cut = quote_arg(cmd, wprogram.c_str());
    for (int i = 0; args && args[i] && args[i][0]; i++)
        cut |= quote_arg(cmd, wide(args[i]).c_str());
    if (cut)
        return -1;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    const wchar_t *dir = wcwd.empty() ? nullptr : wcwd.c_str();
    // Outside the job, so that the game and a new launcher outlive this one; when the system
    // refuses the breakaway, inside it.
    BOOL ok = CreateProcessW(wprogram.c_str(), cmd, nullptr, nullptr, FALSE,
                             CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP, nullptr, dir, &si, &pi);
    if (!ok)
        ok = CreateProcessW(wprogram.c_str(), cmd, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, dir,
                            &si, &pi);
    if (!ok)
        return -1;
    int result = 0;
    if (wait) {
        DWORD code = 0;
        // An exit code that cannot be read is a failure, never a success.
        if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code))
            result = -1;
        else if (exit_code)
            *exit_code = code;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

static bool same_name(const wchar_t *entry, const std::wstring &given)
{
    // An entry such as "=C:=C:\dir" has a name that begins with "=".
    const wchar_t *eq = wcschr(entry + (entry[0] == L'=' ? 1 : 0), L'=');
    size_t n1 = eq ? static_cast<size_t>(eq - entry) : wcslen(entry);
    size_t n2 = given.find(L'=');
    if (n2 == std::wstring::npos)
        n2 = given.size();
    return n1 == n2 && CompareStringOrdinal(entry, static_cast<int>(n1), given.c_str(), static_cast<int>(n2), TRUE) == CSTR_EQUAL;
}

ChildProc *plat_run_piped(const char *const *args, const char *cwd, const char *const *env, char *msg,
                          size_t msg_size)
{
    static wchar_t cmd[CMD_UNITS];
    if (!args || !args[0] || !args[0][0]) {
        put_msg(msg, msg_size, "no program to start");
        return nullptr;
    }
    std::wstring wprogram = wide(args[0]);
    std::wstring wcwd = wide(cwd);
    cmd[0] = 0;
    int cut = 0;
    for (int i = 0; args[i] && args[i][0]; i++)
        cut |= quote_arg(cmd, wide(args[i]).c_str());
    if (cut) {
        // What CreateProcess itself answers for a command line that is too long.
        put_msg(msg, msg_size, "CreateProcess failed (%lu)", static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
        return nullptr;
    }

    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) {
        put_msg(msg, msg_size, "CreatePipe failed (%lu)", static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

    // The child inherits these two handles and nothing else: not the logs, not a temporary file
    // being written, not the pipe of another tool.
    HANDLE inherit[2] = {wr, nul};
    DWORD inherit_count = nul != INVALID_HANDLE_VALUE ? 2 : 1;
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_area(list_size ? list_size : 1);
    LPPROC_THREAD_ATTRIBUTE_LIST list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_area.data());
    bool list_made = InitializeProcThreadAttributeList(list, 1, 0, &list_size);
    bool listed = list_made && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                         inherit_count * sizeof(HANDLE), nullptr, nullptr);
    DWORD list_err = GetLastError();

    STARTUPINFOEXW si;
    memset(&si, 0, sizeof si);
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = wr;
    si.StartupInfo.hStdError = wr;
    si.lpAttributeList = list;

    // The environment block: the launcher's own less the given names, then the given entries.
    std::vector<std::wstring> given;
    for (int i = 0; env && i < 16 && env[i] && env[i][0]; i++)
        given.push_back(wide(env[i]));
    std::vector<wchar_t> block;
    wchar_t *strings = GetEnvironmentStringsW();
    for (const wchar_t *e = strings; e && *e; e += wcslen(e) + 1) {
        bool replaced = false;
        for (const std::wstring &g : given)
            replaced = replaced || same_name(e, g);
        if (!replaced)
            block.insert(block.end(), e, e + wcslen(e) + 1);
    }
    if (strings)
        FreeEnvironmentStringsW(strings);
    for (const std::wstring &g : given)
        block.insert(block.end(), g.c_str(), g.c_str() + g.size() + 1);
    block.push_back(0);
    if (block.size() == 1)
        block.push_back(0);

    PROCESS_INFORMATION pi;
    BOOL ok = FALSE;
    DWORD err = list_err;
    // Without the list the child would inherit every inheritable handle: no start then.
    if (listed) {
        ok = CreateProcessW(wprogram.c_str(), cmd, nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                            wcwd.empty() ? nullptr : wcwd.c_str(), &si.StartupInfo, &pi);
        err = GetLastError();
    }
    if (list_made)
        DeleteProcThreadAttributeList(list);
    CloseHandle(wr);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok) {
        CloseHandle(rd);
        put_msg(msg, msg_size, "CreateProcess failed (%lu)", static_cast<unsigned long>(err));
        return nullptr;
    }
    CloseHandle(pi.hThread);
    ChildProc *p = static_cast<ChildProc *>(malloc(sizeof(ChildProc)));
    if (!p)
        abort();
    p->process = pi.hProcess;
    p->out = rd;
    return p;
}

int plat_proc_read(ChildProc *p, char *buf, int size)
{
    if (!p || size <= 0)
        return -1;
    DWORD avail = 0;
    if (!PeekNamedPipe(p->out, nullptr, 0, nullptr, &avail, nullptr))
        return -1;
    if (avail == 0)
        return 0;
    DWORD want = avail < static_cast<DWORD>(size) ? avail : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(p->out, buf, want, &got, nullptr))
        return -1;
    return static_cast<int>(got);
}

int plat_proc_ended(ChildProc *p)
{
    if (!p)
        return 1;
    return WaitForSingleObject(p->process, 0) == WAIT_TIMEOUT ? 0 : 1;
}

int plat_proc_wait(ChildProc *p)
{
    if (!p)
        return -1;
    DWORD code = 0;
    bool read = WaitForSingleObject(p->process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(p->process, &code);
    CloseHandle(p->process);
    CloseHandle(p->out);
    free(p);
    // An exit code that cannot be read is a failure; codes above INT_MAX (crashes) stay non-zero.
    if (!read)
        return -1;
    return static_cast<int>(code);
}

// ---- HTTP

// The Location header of a redirect, however long it is; empty when there is none.
static std::string location_of(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::string();
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::string();
    return narrow(text.data());
}

// Splits the URL and applies the plain-HTTP rule; 0, or -1 with the message written.
static int check_url(const std::string &url, UrlParts *parts, char *msg, size_t msg_size)
{
    if (url_split(url.c_str(), parts) != 0) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        win_error(msg, msg_size, "parsing the URL");
        return -1;
    }
    if (!url_allowed(parts)) {
        url_parts_free(parts);
        put_msg(msg, msg_size, "refusing plain HTTP to another machine: %s", url.c_str());
        return -1;
    }
    return 0;
}

int plat_http_get(const char *url, const char *accept, plat_http_sink sink, void *ctx, char *msg,
                  size_t msg_size)
{
    static char chunk[65536];
    std::string current = url ? url : "";
    UrlParts parts;
    if (check_url(current, &parts, msg, msg_size) != 0)
        return -1;
    std::wstring agent = L"Quillfen-Launcher/" + wide(LAUNCHER_VERSION);
    // One session for every hop of the request.
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        url_parts_free(&parts);
        win_error(msg, msg_size, "WinHttpOpen");
        return -1;
    }
    WinHttpSetTimeouts(session, 15000, 15000, 30000, 60000);
    std::wstring accept_header;
    if (accept && *accept)
        accept_header = L"Accept: " + wide(accept) + L"\r\n";

    int result = -1;
    // Redirects are followed here, not inside WinHTTP, so that every hop passes the plain-HTTP rule.
    for (int hop = 0;; hop++) {
        std::wstring host = wide(parts.host);
        std::wstring target = wide(parts.target);
        bool https = parts.https != 0;
        INTERNET_PORT port = parts.port;
        url_parts_free(&parts);
        HINTERNET connect = WinHttpConnect(session, host.c_str(), port, 0);
        HINTERNET request = connect ? WinHttpOpenRequest(connect, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                         WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0)
                                    : nullptr;
        std::string location;
        result = -1;
        if (!request) {
            win_error(msg, msg_size, "opening the request");
        } else {
            DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
            WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
            DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
            WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
            const wchar_t *headers = accept_header.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : accept_header.c_str();
            DWORD headers_len = accept_header.empty() ? 0 : static_cast<DWORD>(-1L);
            if (!WinHttpSendRequest(request, headers, headers_len, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
                !WinHttpReceiveResponse(request, nullptr)) {
                win_error(msg, msg_size, "the request");
            } else {
                DWORD status = 0, size = sizeof status;
                WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
                wchar_t length_text[32] = L"";
                size = sizeof length_text;
                uint64_t content_length = 0;
                if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                                        &size, WINHTTP_NO_HEADER_INDEX))
                    content_length = wcstoull(length_text, nullptr, 10);
                result = static_cast<int>(status);
                bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
                if (redirect && hop < 10)
                    location = location_of(request);
                uint64_t received = 0;
                while (status == 200) {
                    DWORD got = 0;
                    if (!WinHttpReadData(request, chunk, sizeof chunk, &got)) {
                        win_error(msg, msg_size, "reading the download");
                        result = -1;
                        break;
                    }
                    // WinHTTP ends a body that the connection cut short of its announced length
                    // as if it were whole: that is a failed read, never a short success.
                    if (got == 0 && received < content_length) {
                        SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
                        win_error(msg, msg_size, "reading the download");
                        result = -1;
                        break;
                    }
                    if (got == 0)
                        break;
                    received += got;
                    if (sink && sink(ctx, chunk, got, content_length) != 0) {
                        put_msg(msg, msg_size, "the download was stopped");
                        result = -1;
                        break;
                    }
                }
            }
        }
        if (request)
            WinHttpCloseHandle(request);
        if (connect)
            WinHttpCloseHandle(connect);
        if (location.empty())
            break;
        char *next = url_resolve(current.c_str(), location.c_str());
        current = next ? next : location;
        free(next);
        if (check_url(current, &parts, msg, msg_size) != 0) {
            result = -1;
            break;
        }
    }
    WinHttpCloseHandle(session);
    return result;
}
