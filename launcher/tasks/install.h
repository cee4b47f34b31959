// The install pipeline: from the user's game files to an installed build of one version folder.
#pragma once

#include <stdint.h>

struct GameInfo {
    char base_id[20];
    char update_id[20];
    char display[32];
    int32_t version;
    double romfs_bytes;
};

int read_game(const char *version, GameInfo *gi);
int write_extract_config(void);
int check_version(const GameInfo *gi);
// first_step and step_count: 1 and 8 for an install, 4 and 11 for an update. stage: the folder
// of the unpacked release (update only); previous: the version in use before (update only).
int build_and_install(const char *version, int first_step, int step_count, const char *stage,
                      const char *previous);
