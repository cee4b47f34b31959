// Until the window is built, a windowed start ends as one whose video system cannot start.
#include "window.h"

#include "settings.h"

int run_window(int32_t)
{
    launcher_log("SDL_Init: %s", "this build of the launcher has no window yet; use --headless --do <task>");
    return 1;
}
