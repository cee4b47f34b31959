#include "core/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include "platform/sdl2_glue.h"
#endif

namespace {

bool exists(const std::string &path) { return path_exists(path); }

TEST(Strings, PathJoinAndCopy)
{
    struct Case {
        const char *a, *b, *joined;
    };
    const Case cases[] = {
        {"dir", "f", "dir/f"},
        {"dir/", "f", "dir/f"},
        {"C:\\dir\\", "f", "C:\\dir\\f"},
        {"", "f", "/f"},
        {"dir", "", "dir/"},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(path_join(out, sizeof out, c.a, c.b), 0);
        EXPECT_STREQ(out, c.joined) << c.a << " + " << c.b;
    }
    // A path that does not fit is a failure and leaves nothing: cut, it would name another file.
    char small[8];
    EXPECT_EQ(path_join(small, sizeof small, "abc", "def"), 0);
    EXPECT_STREQ(small, "abc/def");
    EXPECT_EQ(path_join(small, sizeof small, "abc", "defg"), -1);
    EXPECT_STREQ(small, "");

    char dst[4];
    EXPECT_EQ(str_copy(dst, sizeof dst, "abcdef"), 3u);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(str_copy(dst, sizeof dst, "ab"), 2u);
    EXPECT_STREQ(dst, "ab");
}

TEST(Strings, Utf16Length)
{
    EXPECT_EQ(utf16_len(""), 0u);
    EXPECT_EQ(utf16_len("abc"), 3u);
    EXPECT_EQ(utf16_len("\xC3\xA9"), 1u);           // é
    EXPECT_EQ(utf16_len("\xE2\x82\xAC"), 1u);       // €
    EXPECT_EQ(utf16_len("\xF0\x9F\x98\x80"), 2u);   // an emoji takes a surrogate pair
    EXPECT_EQ(utf16_len("a\xC3\xA9\xF0\x9F\x98\x80z"), 5u);
}

TEST(Strings, EscapesWhatCouldForgeALine)
{
    struct Case {
        std::string in;
        std::string out;
        size_t size = 64;
    };
    const Case cases[] = {
        {"v1.0 plain, with a tab\tand \xC3\xA9", "v1.0 plain, with a tab\tand \xC3\xA9"},
        {"v1\nerror: forged", "v1\\nerror: forged"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2Kgone\x7f", "\\x1b[2Kgone\\x7f"},
        // C1 controls (NEL among them) and the Unicode line and paragraph separators end lines too.
        {"a\xC2\x85" "b\xC2\x9B" "c", "a\\xc2\\x85" "b\\xc2\\x9b" "c"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA6", "a\\xe2\\x80\\xa8" "b\\xe2\\x80\\xa9" "c\xE2\x80\xA6"},
        // Cut to the buffer, never inside an escape.
        {"abc\ndef", "abc", 5},
        {"abc\ndef", "abc\\n", 6},
    };
    for (const Case &c : cases) {
        std::vector<char> out(c.size);
        size_t n = esc_bytes(out.data(), out.size(), c.in.data(), c.in.size());
        EXPECT_EQ(std::string(out.data()), c.out) << c.in;
        EXPECT_EQ(n, c.out.size());
    }
    char out[16];
    esc_text(out, sizeof out, "x\ny");
    EXPECT_STREQ(out, "x\\ny");
}

TEST(Strings, SizesForMessages)
{
    struct Case {
        uint64_t bytes;
        bool up;
        const char *text;
    };
    const uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
    const Case cases[] = {
        {20 * GiB, false, "20.0 GB"},
        {20 * GiB - 1, false, "19.9 GB"},
        {20 * GiB - 1, true, "20.0 GB"},
        {20 * GiB + 1, true, "20.1 GB"},
        {GiB, false, "1.0 GB"},
        {GiB - 1, false, "1023.9 MB"},
        {2 * MiB + 1, true, "2.1 MB"},
        {2 * MiB + 1, false, "2.0 MB"},
        {0, false, "0.0 MB"},
        {1, true, "0.1 MB"},
        {65000 * (4 * GiB - 1), true, "260000.0 GB"},
    };
    for (const Case &c : cases) {
        char text[32];
        size_text(text, sizeof text, c.bytes, c.up);
        EXPECT_STREQ(text, c.text) << c.bytes << (c.up ? " up" : " down");
    }
}

TEST(Strings, VersionCompare)
{
    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {
        {"0.1.9", "0.1.10", -1}, {"1.0", "1.0.0", 0},   {"v1.0", "1.0", 0},     {"1.0-beta", "1.0", 1},
        {"0.1.8", "0.1.8", 0},   {"2", "10", -1},       {"v0.2.0", "v0.10", -1}, {"1.0-alpha", "1.0-beta", -1},
        {"", "0", 0},
    };
    for (const Case &c : cases) {
        int r = version_cmp(c.a, c.b);
        int back = version_cmp(c.b, c.a);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(Buffers, GrowAndFormat)
{
    ByteBuf b = {};
    buf_add(&b, "ab", 2);
    EXPECT_EQ(b.cap, 256u);
    std::string big(300, 'x');
    buf_add(&b, big.data(), big.size());
    EXPECT_EQ(b.len, 302u);
    EXPECT_EQ(b.cap, 512u);
    EXPECT_EQ(b.data[b.len], 0);
    buf_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);

    buf_printf(&b, "%s", std::string(5000, 'y').c_str());
    EXPECT_EQ(b.len, 4095u);
    buf_printf(&b, "%s", "");
    EXPECT_EQ(b.len, 4095u);
    buf_printf(&b, "%d", 42);
    EXPECT_EQ(std::string(b.data + 4095), "42");
    buf_free(&b);
}

TEST(Files, ReadWriteAndAtomicWrite)
{
    TempDir dir;
    std::string f = dir.at("a.txt");
    ASSERT_EQ(write_file(f.c_str(), "one", 3), 0);
    uint64_t size = 99;
    char *text = read_file(f.c_str(), &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(text, "one");
    SDL_free(text);
    EXPECT_EQ(read_file(dir.at("none").c_str(), nullptr), nullptr);

    // A tail is the whole of a short file and the last bytes of a long one.
    std::string long_text(100000, 'x');
    long_text += "end";
    write_text(dir.at("long"), long_text);
    write_text(dir.at("empty"), "");
    struct TailCase {
        const char *file;
        uint64_t max;
        std::string expected;
    };
    const TailCase tails[] = {
        {"a.txt", 64, "one"},
        {"a.txt", 3, "one"},
        {"a.txt", 2, "ne"},
        {"long", 5, "xxend"},
        {"long", 200000, long_text},
        // An empty file has an empty tail: it is there, and shows as empty.
        {"empty", 64, ""},
    };
    for (const TailCase &t : tails) {
        SCOPED_TRACE(std::string(t.file) + " " + std::to_string(t.max));
        char *tail = read_file_tail(dir.at(t.file).c_str(), t.max, &size);
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(std::string(tail, size), t.expected);
        EXPECT_EQ(tail[size], 0);
        SDL_free(tail);
    }
    EXPECT_EQ(read_file_tail(dir.at("none").c_str(), 10, nullptr), nullptr);

    ASSERT_EQ(write_file_atomic(f.c_str(), "two!", 4), 0);
    EXPECT_EQ(read_text(f), "two!");
    EXPECT_FALSE(exists(f + ".tmp"));
    ASSERT_EQ(write_file_atomic(f.c_str(), "", 0), 0);
    EXPECT_EQ(read_text(f), "");

    // A folder that is missing fails and leaves nothing behind.
    EXPECT_EQ(write_file_atomic(dir.at("no/such/x").c_str(), "x", 1), -1);
    EXPECT_EQ(write_file(dir.at("no/such/x").c_str(), "x", 1), -1);
    EXPECT_FALSE(exists(dir.at("no")));

    // When the rename cannot happen the target keeps its old contents.
    write_text(dir.at("keep"), "old");
    ASSERT_EQ(mkdirs(dir.at("blocked").c_str()), 0);
    write_text(dir.at("blocked/inside"), "x");
    EXPECT_EQ(write_file_atomic(dir.at("blocked").c_str(), "new", 3), -1);
    EXPECT_EQ(read_text(dir.at("blocked/inside")), "x");
    // ...and the temporary that was written for it goes too.
    EXPECT_FALSE(exists(dir.at("blocked.tmp")));
}

TEST(Files, KindsAndFolders)
{
    TempDir dir;
    write_text(dir.at("f"), "x");
    EXPECT_EQ(file_exists(dir.at("f").c_str()), 1);
    EXPECT_EQ(dir_exists(dir.at("f").c_str()), 0);
    EXPECT_EQ(file_exists(dir.path.c_str()), 0);
    EXPECT_EQ(dir_exists(dir.path.c_str()), 1);
    EXPECT_EQ(file_exists(dir.at("none").c_str()), 0);

    EXPECT_EQ(mkdirs(dir.at("a/b/c").c_str()), 0);
    EXPECT_EQ(dir_exists(dir.at("a/b/c").c_str()), 1);
    EXPECT_EQ(mkdirs(dir.at("a/b/c").c_str()), 0);
    EXPECT_EQ(mkdirs(dir.at("f/sub").c_str()), -1);
    EXPECT_EQ(mkdirs(dir.at("f").c_str()), -1);

    ASSERT_EQ(copy_file(dir.at("f").c_str(), dir.at("new/deep/g").c_str()), 0);
    EXPECT_EQ(read_text(dir.at("new/deep/g")), "x");
}

// Execute permissions are POSIX's (plat_make_executable does nothing on Windows).
#ifndef _WIN32
TEST(Files, CopiesKeepTheExecuteBit)
{
    // A copied tool must still start: by copy_file, and by the mirror into work/src.
    TempDir dir;
    write_text(dir.at("src/tool.sh"), "#!/bin/sh\necho ran\n");
    write_text(dir.at("src/data.txt"), "d");
    ASSERT_EQ(chmod(dir.at("src/tool.sh").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.at("src/data.txt").c_str(), 0600), 0);
    write_text(dir.at("old/tool.sh"), "stale");  // an older copy without the bit is replaced
    ASSERT_EQ(copy_file(dir.at("src/tool.sh").c_str(), dir.at("copy/tool.sh").c_str()), 0);
    int count = 0;
    ASSERT_EQ(sync_tree(dir.at("src").c_str(), dir.at("old").c_str(), &count), 0) << SDL_GetError();
    for (const char *rel : {"copy/tool.sh", "old/tool.sh", "old/data.txt"}) {
        SCOPED_TRACE(rel);
        struct stat st;
        ASSERT_EQ(stat(dir.at(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, std::string(rel) == "old/data.txt" ? 0600u : 0755u);
    }
    EXPECT_EQ(system((dir.at("old/tool.sh") + " > " + dir.at("out")).c_str()), 0);
    EXPECT_EQ(read_text(dir.at("out")), "ran\n");
}

#endif

TEST(Files, CopyRetryGivesUp)
{
    // A destination that stays unwritable (a folder is in its place): six attempts, then false.
    TempDir dir;
    write_text(dir.at("src"), "x");
    ASSERT_EQ(mkdirs(dir.at("dst").c_str()), 0);
    EXPECT_FALSE(copy_retry(dir.at("src").c_str(), dir.at("dst").c_str()));
    EXPECT_TRUE(copy_retry(dir.at("src").c_str(), dir.at("ok").c_str()));
    EXPECT_EQ(read_text(dir.at("ok")), "x");
}

// Links need a privilege on Windows that a test cannot count on; Windows' own links are
// recognised by plat_is_link (see plat_win32_test.cpp).
#ifndef _WIN32
TEST(Files, RemoveTreeRemovesLinksNotWhatTheyPointTo)
{
    TempDir dir;
    write_text(dir.at("outside/keep.txt"), "precious");
    write_text(dir.at("tree/a/b/c.txt"), "x");
    write_text(dir.at("tree/top.txt"), "x");
    ASSERT_EQ(symlink(dir.at("outside").c_str(), dir.at("tree/a/link").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("nowhere").c_str(), dir.at("tree/dangling").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("outside").c_str(), dir.at("toplink").c_str()), 0);

    EXPECT_EQ(remove_tree(dir.at("tree").c_str()), 0);
    EXPECT_FALSE(exists(dir.at("tree")));
    EXPECT_EQ(read_text(dir.at("outside/keep.txt")), "precious");

    // A link given directly is removed itself.
    EXPECT_EQ(remove_tree(dir.at("toplink").c_str()), 0);
    EXPECT_FALSE(exists(dir.at("toplink")));
    EXPECT_EQ(read_text(dir.at("outside/keep.txt")), "precious");

    EXPECT_EQ(remove_tree(dir.at("never").c_str()), 0);
    write_text(dir.at("single"), "x");
    EXPECT_EQ(remove_tree(dir.at("single").c_str()), 0);
    EXPECT_FALSE(exists(dir.at("single")));
}

TEST(Files, SyncTreeReplacesLinksInTheMirrorNotWhatTheyPointTo)
{
    // Links where the mirror has a file, a folder or itself: followed, the copies would write
    // over the files they point to and the mirror's deletions would empty their folders.
    TempDir dir;
    std::string src = dir.at("src"), dst = dir.at("dst");
    write_text(src + "/a.py", "new a");
    write_text(src + "/tools/b.py", "new b");
    write_text(dir.at("outside/victim.txt"), "the user's");
    write_text(dir.at("outside/dir/b.py"), "the user's b");
    write_text(dir.at("outside/dir/extra.txt"), "the user's extra");
    write_text(dir.at("outside/whole/keep.txt"), "the user's");
    mkdirs(dst.c_str());
    ASSERT_EQ(symlink(dir.at("outside/victim.txt").c_str(), (dst + "/a.py").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("outside/dir").c_str(), (dst + "/tools").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("outside/whole").c_str(), dir.at("linked").c_str()), 0);
    int count = 0;
    ASSERT_EQ(sync_tree(src.c_str(), dst.c_str(), &count), 0) << SDL_GetError();
    ASSERT_EQ(sync_tree(src.c_str(), dir.at("linked").c_str(), &count), 0) << SDL_GetError();
    for (const std::string &mirror : {dst, dir.at("linked")}) {
        EXPECT_FALSE(std::filesystem::is_symlink(mirror)) << mirror;
        EXPECT_FALSE(std::filesystem::is_symlink(mirror + "/a.py")) << mirror;
        EXPECT_FALSE(std::filesystem::is_symlink(mirror + "/tools")) << mirror;
        EXPECT_EQ(read_text(mirror + "/a.py"), "new a");
        EXPECT_EQ(read_text(mirror + "/tools/b.py"), "new b");
    }
    EXPECT_EQ(read_text(dir.at("outside/victim.txt")), "the user's");
    EXPECT_EQ(read_text(dir.at("outside/dir/b.py")), "the user's b");
    EXPECT_EQ(read_text(dir.at("outside/dir/extra.txt")), "the user's extra");
    EXPECT_EQ(read_text(dir.at("outside/whole/keep.txt")), "the user's");
}

#endif

// Paths of 1023 bytes and more: a cut path could name the folder itself (remove_tree would
// recurse for ever) or another file, so every service refuses it.
TEST(Files, PathsThatDoNotFitAreRefused)
{
    TempDir dir;
    // A folder whose path is 1022 bytes: "<folder>/x" needs 1024 and would be cut to "<folder>/".
    std::string deep = dir.path;
    while (deep.size() < 1022) {
        size_t room = 1022 - deep.size() - 1;
        deep += "/" + std::string(room < 200 ? room : 200, 'd');
    }
    ASSERT_EQ(deep.size(), 1022u);
    ASSERT_EQ(SDL_CreateDirectory(deep.c_str()), true) << SDL_GetError();
    write_text(deep + "/x", "x");

    std::string top = dir.path + "/" + std::string(200, 'd');
    EXPECT_EQ(remove_tree(top.c_str()), -1);
    EXPECT_EQ(read_text(deep + "/x"), "x");

    // The temporary "<path>.tmp" would not fit its buffer.
    EXPECT_EQ(write_file_atomic((deep + "/" + std::string(80, 't')).c_str(), "x", 1), -1);
    write_text(dir.at("src/x"), "new");
    EXPECT_EQ(copy_file(dir.at("src/x").c_str(), (deep + "/c").c_str()), -1);
    EXPECT_FALSE(exists(deep + "/c"));

    int count = 0;
    EXPECT_EQ(sync_tree(dir.at("src").c_str(), deep.c_str(), &count), -1);
    std::string err = SDL_GetError();
    EXPECT_EQ(err.rfind("the path is too long: " + deep.substr(0, 500), 0), 0u) << err;
    EXPECT_EQ(read_text(deep + "/x"), "x");

    // Without the file the folder can go, from the bottom up.
    std::filesystem::remove(deep + "/x");
    EXPECT_EQ(remove_tree(top.c_str()), 0);
    EXPECT_FALSE(exists(top));
}

TEST(Files, SyncTreeMirrorsAndCounts)
{
    TempDir dir;
    std::string src = dir.at("src"), dst = dir.at("dst");
    write_text(src + "/a.py", "print(1)");
    write_text(src + "/tools/b.py", "bbb");
    write_text(src + "/tools/deep/c.txt", "c");
    mkdirs((src + "/emptydir").c_str());
    int count = -1;

    ASSERT_EQ(sync_tree(src.c_str(), dst.c_str(), &count), 0) << SDL_GetError();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(read_text(dst + "/tools/deep/c.txt"), "c");
    EXPECT_EQ(dir_exists((dst + "/emptydir").c_str()), 1);

    ASSERT_EQ(sync_tree(src.c_str(), dst.c_str(), &count), 0);
    EXPECT_EQ(count, 0);

    // Same size, other contents; a file gone from the source; a cache only the mirror has;
    // a file that became a folder and a folder that became a file.
    write_text(src + "/tools/b.py", "BBB");
    remove_tree((src + "/a.py").c_str());
    write_text(dst + "/__pycache__/x.pyc", "cache");
    write_text(dst + "/extra/old.txt", "old");
    remove_tree((src + "/emptydir").c_str());
    write_text(src + "/emptydir", "now a file");
    remove_tree((src + "/tools/deep").c_str());
    write_text(src + "/tools/deep/inner/f", "folder again");
    remove_tree((dst + "/tools/deep").c_str());
    write_text(dst + "/tools/deep", "a file in the mirror");

    ASSERT_EQ(sync_tree(src.c_str(), dst.c_str(), &count), 0) << SDL_GetError();
    EXPECT_EQ(read_text(dst + "/tools/b.py"), "BBB");
    EXPECT_FALSE(exists(dst + "/a.py"));
    EXPECT_FALSE(exists(dst + "/extra"));
    EXPECT_EQ(read_text(dst + "/__pycache__/x.pyc"), "cache");
    EXPECT_EQ(read_text(dst + "/emptydir"), "now a file");
    EXPECT_EQ(read_text(dst + "/tools/deep/inner/f"), "folder again");
    // b.py, emptydir and deep/inner/f copied; a.py and extra removed.
    EXPECT_EQ(count, 5);

    EXPECT_EQ(copy_tree(src.c_str(), dir.at("copy").c_str()), 0);
    EXPECT_EQ(read_text(dir.at("copy/tools/b.py")), "BBB");
}

TEST(Files, SyncTreeReportsWhatFailed)
{
    TempDir dir;
    int count = 0;
    EXPECT_EQ(sync_tree(dir.at("missing").c_str(), dir.at("dst").c_str(), &count), -1);
    std::string err = SDL_GetError();
    EXPECT_EQ(err.rfind("cannot read " + dir.at("missing") + ": ", 0), 0u) << err;
}

// A write or a folder that fails leaves its reason in the error text, for the message that names
// the file; a reason that names the path already is not given it a second time.
TEST(Files, AFailureLeavesItsReason)
{
    TempDir dir;
    const std::string d = dir.path;
    write_text(dir.at("file"), "x");
    write_text(dir.at("folder/inside"), "x");
    write_text(dir.at("src/a"), "a");
    const std::string hundred(100, 'h');
    int count = 0;
#ifdef _WIN32
    const std::string below_a_file = "error 3 " + system_text(ERROR_PATH_NOT_FOUND);
    const std::string renamed_onto_folder = system_text(ERROR_ACCESS_DENIED);
#else
    const std::string below_a_file = "Not a directory";
    const std::string renamed_onto_folder = "Is a directory";
#endif
    struct Case {
        const char *what;
        std::function<int()> call;
        std::string error;
    };
    const Case cases[] = {
        {"a file in a folder that is not there", [&] { return write_file(dir.at("no/x").c_str(), "x", 1); },
         "cannot open " + d + "/no/x: No such file or directory"},
        {"a file where a folder is", [&] { return write_file(dir.at("folder").c_str(), "x", 1); },
         "cannot open " + d + "/folder: " + k_folder_opened},
        // The removal of a temporary that was never made does not speak over the reason.
        {"a file replaced in a folder that is not there", [&] { return write_file_atomic(dir.at("no/x").c_str(), "x", 1); },
         "cannot open " + d + "/no/x.tmp: No such file or directory"},
        {"a folder replaced by a file", [&] { return write_file_atomic(dir.at("folder").c_str(), "x", 1); },
         "cannot rename " + d + "/folder.tmp: " + renamed_onto_folder},
        {"a folder below a file", [&] { return mkdirs(dir.at("file/sub").c_str()); },
         "cannot create " + d + "/file/sub: " + below_a_file},
        {"a folder where a file is", [&] { return mkdirs(dir.at("file").c_str()); },
         "cannot create " + d + "/file: a file is in the way"},
        {"a mirror below a file", [&] { return sync_tree(dir.at("src").c_str(), dir.at("file/mirror").c_str(), &count); },
         "cannot create " + d + "/file/mirror: " + below_a_file},
#ifndef _WIN32
        // Short writes: the first step that fails says why, not the ones that fail after it.
        {"a file past the size limit",
         [&] {
             FileSizeLimit limit(10);
             return write_file(dir.at("big").c_str(), hundred.data(), hundred.size());
         },
         "flush failed: File too large"},
        {"a file replaced past the size limit",
         [&] {
             FileSizeLimit limit(10);
             return write_file_atomic(dir.at("big").c_str(), hundred.data(), hundred.size());
         },
         "cannot write " + d + "/big.tmp: File too large"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SDL_ClearError();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(std::string(SDL_GetError()), c.error);
    }
    EXPECT_FALSE(exists(dir.at("folder.tmp")));
    EXPECT_FALSE(exists(dir.at("big.tmp")));
    EXPECT_EQ(read_text(dir.at("folder/inside")), "x");
}

// The Linux build's own layer in place of SDL3 (the Windows release links the real library).
#ifndef _WIN32
TEST(SdlLayer, EnumerateAndGlob)
{
    TempDir dir;
    write_text(dir.at("a.old.exe"), "");
    write_text(dir.at("b.txt"), "");
    write_text(dir.at("sub/c.old.txt"), "");
    write_text(dir.at("sub/D.OLD.TXT"), "");

    NameList names = {};
    ASSERT_TRUE(SDL_EnumerateDirectory(dir.path.c_str(), collect, &names));
    std::vector<std::string> got;
    for (int i = 0; i < names.count; i++)
        got.push_back(names.data[i]);
    names_free(&names);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.old.exe", "b.txt", "sub"}));
    EXPECT_FALSE(SDL_EnumerateDirectory(dir.at("none").c_str(), collect, &names));

    struct Case {
        const char *pattern;
        SDL_GlobFlags flags;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"*.old*", 0, {"a.old.exe"}},  // "*" does not cross "/"
        {"*/*.old*", 0, {"sub/c.old.txt"}},
        {"*/*.old*", SDL_GLOB_CASEINSENSITIVE, {"sub/D.OLD.TXT", "sub/c.old.txt"}},
        {nullptr, 0, {"a.old.exe", "b.txt", "sub", "sub/D.OLD.TXT", "sub/c.old.txt"}},
    };
    for (const Case &c : cases) {
        int count = -1;
        char **list = SDL_GlobDirectory(dir.path.c_str(), c.pattern, c.flags, &count);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> found(list, list + count);
        EXPECT_EQ(list[count], nullptr);
        SDL_free(list);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << (c.pattern ? c.pattern : "(all)");
    }
}

TEST(SdlLayer, GlobListsOnlyFoldersThatCanHoldAMatch)
{
    TempDir dir;
    write_text(dir.at("a.old"), "");
    write_text(dir.at("sub/b.old"), "");
    write_text(dir.at("sub/deeper/c.old"), "");
    write_text(dir.at("data/d.old"), "");
    const std::vector<std::string> folders = {"sub", "sub/deeper", "data"};
    // Listing a folder moves its access time; one set far in the past tells whether the glob
    // listed it. Where the file system keeps no access times the test cannot tell.
    const time_t past = 1000000000;
    auto age = [&] {
        for (const std::string &f : folders) {
            struct timespec t[2] = {{past, 0}, {0, UTIME_OMIT}};
            utimensat(AT_FDCWD, dir.at(f).c_str(), t, 0);
        }
    };
    auto listed = [&] {
        std::vector<std::string> out;
        for (const std::string &f : folders) {
            struct stat st;
            if (stat(dir.at(f).c_str(), &st) == 0 && st.st_atim.tv_sec != past)
                out.push_back(f);
        }
        return out;
    };
    age();
    NameList probe = {};
    SDL_EnumerateDirectory(dir.at("data").c_str(), collect, &probe);
    names_free(&probe);
    if (listed() != std::vector<std::string>{"data"})
        GTEST_SKIP() << "this file system does not record when a folder is listed";

    struct Case {
        const char *pattern;
        std::vector<std::string> found, listed;
    };
    const Case cases[] = {
        {"*.old", {"a.old"}, {}},
        {"sub/*.old", {"sub/b.old"}, {"sub"}},
        {"*/*.old", {"data/d.old", "sub/b.old"}, {"sub", "data"}},
        {"s*/d*/*.old", {"sub/deeper/c.old"}, {"sub", "sub/deeper"}},
        {"*/", {}, {"sub", "data"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        age();
        int count = 0;
        char **list = SDL_GlobDirectory(dir.path.c_str(), c.pattern, 0, &count);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> found(list, list + count);
        SDL_free(list);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(listed(), c.listed);
    }
}

}  // namespace

namespace {

// Ticks are the elapsed counts floored to whole milliseconds: never ahead of the time that passed,
// so that two readings differ by at least the whole milliseconds between them.
TEST(SdlLayer, TicksFloorTheElapsedTime)
{
    struct Case {
        unsigned long long elapsed, frequency, ms;
    };
    const Case cases[] = {
        {0, 1000000000, 0},
        {999999, 1000000000, 0},
        {1000000, 1000000000, 1},
        {999999999, 1000000000, 999},
        {1000000000, 1000000000, 1000},
        {1999999999, 1000000000, 1999},
        {2, 3, 666},                                     // a frequency that is no multiple of 1000
        {9223372036854775807ull, 1000000000, 9223372036854ull},  // no overflow far out
        {18446744073709551615ull, 1000, 18446744073709551615ull},
    };
    for (const Case &c : cases)
        EXPECT_EQ(glue_ms_from_counter(c.elapsed, c.frequency), c.ms) << c.elapsed << " / " << c.frequency;
}

TEST(SdlLayer, StreamsEnvironmentTimeAndErrors)
{
    TempDir dir;
    std::string f = dir.at("s.bin");
    SDL_IOStream *io = SDL_IOFromFile(f.c_str(), "wb");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(SDL_WriteIO(io, "0123456789", 10), 10u);
    EXPECT_TRUE(SDL_FlushIO(io));
    EXPECT_EQ(SDL_GetIOSize(io), 10);
    EXPECT_TRUE(SDL_CloseIO(io));

    io = SDL_IOFromFile(f.c_str(), "rb");
    ASSERT_NE(io, nullptr);
    char buf[8] = {};
    EXPECT_EQ(SDL_SeekIO(io, -3, SDL_IO_SEEK_END), 7);
    EXPECT_EQ(SDL_ReadIO(io, buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "789");
    EXPECT_EQ(SDL_TellIO(io), 10);
    EXPECT_TRUE(SDL_CloseIO(io));

    SDL_PathInfo info;
    ASSERT_TRUE(SDL_GetPathInfo(f.c_str(), &info));
    EXPECT_EQ(info.type, SDL_PATHTYPE_FILE);
    EXPECT_EQ(info.size, 10u);
    EXPECT_FALSE(SDL_GetPathInfo(dir.at("none").c_str(), &info));
    EXPECT_EQ(info.type, SDL_PATHTYPE_NONE);

    EXPECT_EQ(SDL_IOFromFile(dir.at("none").c_str(), "rb"), nullptr);
    EXPECT_NE(std::string(SDL_GetError()).find(dir.at("none")), std::string::npos) << SDL_GetError();
    EXPECT_FALSE(SDL_SetError("%s and %d", "text", 7));
    EXPECT_STREQ(SDL_GetError(), "text and 7");
    SDL_ClearError();
    EXPECT_STREQ(SDL_GetError(), "");

    setenv("QUILLFEN_LAYER_TEST", "value", 1);
    EXPECT_STREQ(SDL_getenv("QUILLFEN_LAYER_TEST"), "value");
    unsetenv("QUILLFEN_LAYER_TEST");
    EXPECT_EQ(SDL_getenv("QUILLFEN_LAYER_TEST"), nullptr);

    Uint64 before = SDL_GetTicks();
    SDL_Delay(20);
    EXPECT_GE(SDL_GetTicks(), before + 20);

    const char *base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    std::string b = base;
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back(), '/');
    EXPECT_TRUE(exists(b + "launcher_tests"));

    SDL_Mutex *m = SDL_CreateMutex();
    ASSERT_NE(m, nullptr);
    SDL_LockMutex(m);
    SDL_LockMutex(m);  // recursive
    SDL_UnlockMutex(m);
    SDL_UnlockMutex(m);
    SDL_DestroyMutex(m);
    SDL_LockMutex(nullptr);
}

#endif

}  // namespace
