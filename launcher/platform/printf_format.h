// Format checking for the launcher's printf-like functions. mingw-w64 builds use its C99
// conforming printf family (__USE_MINGW_ANSI_STDIO), which reads the GNU formats.
#pragma once

#if defined(__MINGW32__)
#define LAUNCHER_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define LAUNCHER_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
