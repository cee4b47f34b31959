// The platform layers' error text: formatted into the caller's buffer, when the caller gave one.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "platform/printf_format.h"

static inline void put_msg(char *msg, size_t msg_size, const char *fmt, ...) LAUNCHER_PRINTF(3, 4);

static inline void put_msg(char *msg, size_t msg_size, const char *fmt, ...)
{
    if (!msg || msg_size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, msg_size, fmt, ap);
    va_end(ap);
}
