// The window of the Windows test build of the launcher's entry: that build has no SDL3, so it
// goes no further than the real window does on a machine without a display, and says so in the
// log the same way.
#include "core/settings.h"
#include "window/window.h"

const char *g_shot = nullptr;
uint64_t g_shot_at = 0;

int run_window(int32_t)
{
    launcher_log("SDL_Init: this test build of the launcher has no window");
    return 1;
}

// No window, so no message box either: the entry then says it on standard error.
bool SDL_ShowSimpleMessageBox(SDL_MessageBoxFlags, const char *, const char *, SDL_Window *) { return false; }
