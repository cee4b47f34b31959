// The launcher's window: opened by main after the start-up when "--headless" is not given.
#pragma once

#include <stdint.h>

// Runs the window until the user quits; first_task (a TaskKind, or 0) starts at once. Returns
// the exit code.
int run_window(int32_t first_task);
