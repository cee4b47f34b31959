/*
 * Defines the launcher's shared globals, which all start out zeroed.
 */
#include "core/state.h"

TaskStatus g_status;
FILE *g_task_log;
char g_dir[1024];
int g_headless;
