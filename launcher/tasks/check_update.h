// The check and update tasks.
#pragma once

int task_check(void);
int task_update(void);
