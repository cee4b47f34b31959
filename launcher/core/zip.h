// Extracts a ZIP archive (no zip64) into a folder, refusing names that could leave it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Called after each file with the uncompressed bytes done so far and in all.
typedef void (*unzip_progress)(uint64_t done, uint64_t total);

// 0 when every entry was extracted; -1 with one message in msg otherwise.
int unzip(const char *archive, const char *target, unzip_progress progress, char *msg, size_t msg_size);
