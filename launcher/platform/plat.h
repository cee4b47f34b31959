// The platform layer: every call that differs between Windows (plat_win32.cpp) and the POSIX
// build that runs the launcher's tests (plat_posix.cpp). Paths are UTF-8 with "/" separators.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define LAUNCHER_VERSION "0.1.8"

// A running child whose standard output and standard error arrive through one pipe.
struct ChildProc;

// Body callback of plat_http_get: bytes of the body, their count, the announced content length
// or 0; returns 0 to go on, non-zero to stop the transfer.
typedef int (*plat_http_sink)(void *ctx, const void *data, size_t len, uint64_t content_length);

// Puts the launcher into a group that ends all the children of plat_run_piped with it.
void plat_init(void);
uint64_t plat_free_disk(const char *path);
uint64_t plat_avail_memory(void);
uint64_t plat_total_memory(void);
// Replaces the destination; the move is on disk when this returns 0. On -1 (here and from
// plat_keep_aside) the error text (SDL_GetError) is the system's reason, without the paths, which
// the caller's message names.
int plat_rename(const char *from, const char *to);
// Readies the file at path to be replaced by a plat_rename onto it, keeping the old file under
// aside (a name where nothing is) until a later start deletes it. 0 or -1.
// POSIX: aside becomes a second name of the file (a hard link), and path stays: the rename that
// follows replaces it in one step, so no moment passes without a file at path. Where the file
// system has no hard links nothing is kept; the rename replaces the file all the same.
// Windows: a running program or a library it has loaded can neither be replaced nor deleted, only
// renamed: the file moves to aside, and path stays empty until the rename that follows (see
// plat_win32.cpp).
int plat_keep_aside(const char *path, const char *aside);
// The HTTP status, or -1 with a message.
int plat_http_get(const char *url, const char *accept, plat_http_sink sink, void *ctx, char *msg,
                  size_t msg_size);
// args: list ended by an empty entry (or none). With wait set, waits and stores the exit code;
// a code that cannot be read fails. The program inherits no handle or descriptor of the launcher
// but the standard ones, and starts with default signal handling.
int plat_spawn_detached(const char *program, const char *const *args, const char *cwd, int wait,
                        uint64_t *exit_code);
// args: program first, ended by an empty entry; env: NAME=value entries that replace inherited
// ones (names compared without regard to case), ended by an empty entry, or none. The child gets
// the pipe and an empty standard input, and no other handle or descriptor of the launcher.
ChildProc *plat_run_piped(const char *const *args, const char *cwd, const char *const *env, char *msg,
                          size_t msg_size);
// Bytes read (1 or more), 0 when nothing is waiting, -1 once the pipe has ended or failed.
// The pipe ends only when every process that holds its write end has ended: a program that the
// child started and left running keeps it open (see plat_proc_ended).
int plat_proc_read(ChildProc *p, char *buf, int size);
// 1 when the child itself has ended (or p is none), 0 while it runs; never blocks. Once it says
// 1, read what is still waiting (plat_proc_read until it returns 0 or -1) and then call
// plat_proc_wait, which no longer waits.
int plat_proc_ended(ChildProc *p);
// Waits for the child and frees it. The exit code; -1 when it cannot be read; when the child was
// ended by a signal, 128 plus the signal's number. Callers treat anything but 0 as a failure.
int plat_proc_wait(ChildProc *p);
void plat_open_folder(const char *folder);
unsigned long plat_pid(void);
// 0 when the process ended in time or cannot be found, -1 when it still runs.
int plat_wait_pid(unsigned long pid, uint32_t ms);
// A stream that other programs may read and write while it is open; child processes never
// inherit it.
FILE *plat_fopen_shared(const char *path, const char *mode);
// Flushes the stream and puts its data on the disk; 0 or -1.
int plat_fsync_stream(FILE *f);
// 1 when the path itself is a symbolic link or junction (not followed), else 0.
int plat_is_link(const char *path);
// Takes an exclusive lock on the file at path (made when missing) for the rest of the process's
// life, waiting at most ms while another process holds it. 0 when taken, 1 when another process
// still holds it, -1 with a message when the file cannot be opened or locked. Children never
// inherit it, and it goes with the process however the process ends.
int plat_lock_file(const char *path, uint32_t ms, char *msg, size_t msg_size);
// Lets the file be started as a program (the execute permission on POSIX; nothing on Windows,
// where an .exe needs none). 0 or -1.
int plat_make_executable(const char *path);
