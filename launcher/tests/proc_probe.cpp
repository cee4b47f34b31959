// A program for the process tests: writes what it was started with (its open descriptors, its
// ignored and blocked signals) into the file named by its first argument, before it does
// anything else that could open a descriptor or change a signal.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    std::string fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 3;
    int own = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own)
            continue;
        fds += fds.empty() ? "" : " ";
        fds += e->d_name;
    }
    closedir(dir);
    std::string ign = "?", blk = "?";
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\n")] = 0;
            if (strncmp(line, "SigIgn:\t", 8) == 0)
                ign = line + 8;
            if (strncmp(line, "SigBlk:\t", 8) == 0)
                blk = line + 8;
        }
        fclose(f);
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *out = fopen(tmp.c_str(), "w");
    if (!out)
        return 4;
    fprintf(out, "%s\n%s\n%s\n", fds.c_str(), ign.c_str(), blk.c_str());
    fclose(out);
    return rename(tmp.c_str(), argv[1]) == 0 ? 0 : 5;
}
