// Formatting into a fixed-size field, cutting what does not fit (the launcher's rule for every
// text field and path buffer).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "platform/printf_format.h"

static inline void str_printf(char *dst, size_t size, const char *fmt, ...) LAUNCHER_PRINTF(3, 4);

static inline void str_printf(char *dst, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dst, size, fmt, ap);
    va_end(ap);
}
