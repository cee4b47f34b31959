// Built only by the Windows cross build: a program that calls every function of the platform
// layer (and zlib), so that the link proves each Windows call resolves and shows what the
// program imports. It is never run by the tests.
#include <stdio.h>

#include <zlib.h>

#include "platform/plat.h"

static int count_bytes(void *ctx, const void *, size_t len, uint64_t)
{
    *static_cast<uint64_t *>(ctx) += len;
    return 0;
}

int main(int argc, char **argv)
{
    plat_init();
    char msg[512] = "";
    printf("pid %lu, free %llu, memory %llu of %llu\n", plat_pid(),
           static_cast<unsigned long long>(plat_free_disk(".")), static_cast<unsigned long long>(plat_avail_memory()),
           static_cast<unsigned long long>(plat_total_memory()));
    if (argc < 2)
        return 0;
    uint64_t got = 0;
    int status = plat_http_get(argv[1], "application/octet-stream", count_bytes, &got, msg, sizeof msg);
    printf("status %d, %llu bytes %s\n", status, static_cast<unsigned long long>(got), msg);
    const char *args[] = {"cmd.exe", "/c", "echo hello", ""};
    const char *env[] = {"QUILLFEN_TOOLCHAIN=C:/tc", ""};
    ChildProc *p = plat_run_piped(args, nullptr, env, msg, sizeof msg);
    if (p) {
        char buf[256];
        int n;
        while ((n = plat_proc_read(p, buf, sizeof buf)) >= 0 && !(n == 0 && plat_proc_ended(p)))
            fwrite(buf, 1, static_cast<size_t>(n), stdout);
        printf("exit %d\n", plat_proc_wait(p));
    }
    uint64_t code = 0;
    plat_spawn_detached(argv[0], nullptr, nullptr, 1, &code);
    plat_wait_pid(plat_pid() + 4, 10);
    plat_rename("a.tmp", "a");
    FILE *f = plat_fopen_shared("a.log", "a");
    if (f) {
        plat_fsync_stream(f);
        fclose(f);
    }
    printf("link %d\n", plat_is_link("a"));
    printf("lock %d\n", plat_lock_file("a.lock", 0, msg, sizeof msg));
    // zlib, which the release does not ship as a DLL, is linked in.
    printf("zlib %s\n", zlibVersion());
    plat_open_folder(".");
    return 0;
}
