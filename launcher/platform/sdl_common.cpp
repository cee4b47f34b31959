// The parts of the SDL3-shaped layer that need nothing of the system (see sdl_common.h).
#include "platform/sdl_common.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

// Zero bytes become one, so a null result can only mean that memory ran out.
void *SDL_malloc(size_t size) { return malloc(size ? size : 1); }

void SDL_free(void *mem) { free(mem); }

// Each thread has its own text, empty at first, so one thread's failure does not show in another's
// SDL_GetError.
static thread_local char g_error[1024];

// Returns false so that a failing function can report and return in one statement, as SDL_CloseIO
// does. Text past 1023 characters is cut.
bool SDL_SetError(const char *fmt, ...)
{
    char tmp[sizeof g_error];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(tmp, sizeof tmp, fmt, ap);  // the arguments may point into g_error itself
    va_end(ap);
    memcpy(g_error, tmp, sizeof tmp);
    return false;
}

const char *SDL_GetError(void) { return g_error; }

bool SDL_ClearError(void)
{
    g_error[0] = 0;
    return true;
}

// ---- file streams

size_t SDL_ReadIO(SDL_IOStream *context, void *ptr, size_t size)
{
    if (!context)
        return 0;
    size_t n = fread(ptr, 1, size, context->f);
    // A short count without a stream error is the end of the file and leaves the error text alone.
    if (n < size && ferror(context->f))
        SDL_SetError("read failed: %s", strerror(errno));
    return n;
}

size_t SDL_WriteIO(SDL_IOStream *context, const void *ptr, size_t size)
{
    if (!context)
        return 0;
    size_t n = fwrite(ptr, 1, size, context->f);
    if (n < size)
        SDL_SetError("write failed: %s", strerror(errno));
    return n;
}

bool SDL_CloseIO(SDL_IOStream *context)
{
    if (!context)
        return false;
    // Buffered writes may fail only here. The stream is gone even then, so context is deleted
    // either way.
    int r = fclose(context->f);
    delete context;
    if (r != 0)
        return SDL_SetError("close failed: %s", strerror(errno));
    return true;
}

// ---- glob

std::vector<std::string> glob_parts(const char *pattern)
{
    std::vector<std::string> parts;
    for (const char *p = pattern; p;) {
        // Empty components are kept: "a//b" gives "a", "" and "b", and "a/" ends with "".
        const char *slash = strchr(p, '/');
        parts.push_back(slash ? std::string(p, static_cast<size_t>(slash - p)) : std::string(p));
        p = slash ? slash + 1 : nullptr;
    }
    return parts;
}

char **glob_list(const std::vector<std::string> &found, int *count)
{
    // For "ab" and "c" with 8-byte pointers: 3 * 8 + 3 + 2 = 29 bytes.
    size_t bytes = (found.size() + 1) * sizeof(char *);
    for (const std::string &s : found)
        bytes += s.size() + 1;
    char **list = static_cast<char **>(SDL_malloc(bytes));
    char *text = reinterpret_cast<char *>(list + found.size() + 1);
    for (size_t i = 0; i < found.size(); i++) {
        list[i] = text;
        memcpy(text, found[i].c_str(), found[i].size() + 1);
        text += found[i].size() + 1;
    }
    list[found.size()] = nullptr;
    if (count)
        *count = static_cast<int>(found.size());
    return list;
}
