// What the SDL3-shaped layer on Linux (sdl_layer.cpp) and the Windows tests' stand-in for SDL3's
// services (tests/sdl_services_win32.cpp) do alike, needing nothing of the system
// (sdl_common.cpp): memory and the error text, the reads, writes and close of a file stream, and
// the list that SDL_GlobDirectory returns. A file stream is a C stream, which each of the two opens,
// seeks and measures in its system's own way.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/sdl_layer.h"

struct SDL_IOStream {
    FILE *f;
};

// The pattern's components between "/"; none for no pattern.
std::vector<std::string> glob_parts(const char *pattern);
// The paths found, as SDL_GlobDirectory returns them: one block that SDL_free frees, the pointers
// ending in a null one, then the texts. count (when given) is set to how many.
char **glob_list(const std::vector<std::string> &found, int *count);
