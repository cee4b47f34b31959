// The launcher's shared state: its folder and the status record that the task thread writes and
// the window draws from.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "platform/sdl_layer.h"

enum { STATUS_LINES = 200, STATUS_LINE_SIZE = 200 };

struct TaskStatus {
    SDL_Mutex *mutex;  // the launcher's one lock
    int32_t task;
    char step[160];
    int32_t step_index, step_count;
    float progress;
    char lines[STATUS_LINES][STATUS_LINE_SIZE];  // the window's log ring
    int32_t line_start, line_count;
    int32_t has_error;
    char error[2048];
    char done[512];
    char latest[64];
    int32_t update_available;
    int32_t relaunch;
};

extern TaskStatus g_status;
// logs/task.log while an install or update runs, else none.
extern FILE *g_task_log;
// The launcher's folder; every file of the launcher is named relative to it (see P).
extern char g_dir[1024];
// 1 for a run without a window ("--headless"): what cannot reach the log goes to standard error.
extern int g_headless;
