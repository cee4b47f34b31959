/*
 * Builds archives with make_zip, unpacks them with unzip inside a temporary folder, then checks
 * the return value (0 or -1), the message left in the caller's buffer and what lies on disk.
 * Refusals that concern the archive as a whole, such as overlapping data, a path that is too deep
 * or too little disk space, must leave the target folder unmade. A fault met in a single entry may
 * leave earlier output behind. State that outlives a call (the recorded progress calls, the
 * environment variable, the write limit) is reset or ended inside the test that uses it.
 */
#include "core/zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Pairs of (done, total) in the order they arrived. It is a global because the progress callback
// receives only the two numbers and no pointer to a caller's object.
std::vector<std::pair<uint64_t, uint64_t>> g_calls;

void record(uint64_t done, uint64_t total) { g_calls.emplace_back(done, total); }

bool exists(const std::string &path) { return path_exists(path); }

// Text that compresses but not to nothing, longer than the 64 KiB pieces.
std::string sample(size_t n)
{
    // The generator starts from a fixed seed and wraps at 32 bits, so each run gives the same text
    // and a shorter sample is a prefix of a longer one. The letter comes from bit 16 upwards,
    // since the low bits of such a generator repeat after short periods. First step: x becomes
    // 3554416254, x >> 16 is 54236, which divides by 7 without remainder, so the text starts with
    // 'a'.
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        s += static_cast<char>('a' + (x >> 16) % 7);
    }
    return s;
}

TEST(Unzip, ExtractsStoredDeflatedAndFolders)
{
    TempDir dir;
    std::string big = sample(300000);
    // Method 0 stores the bytes as they are. The last names pin how path parts are read: "." is
    // dropped, so a/./b lands in a/b, while "..b" is an ordinary name because only a part that is
    // exactly ".." means the parent.
    write_text(dir.at("a.zip"), make_zip({
                                    {.name = "top.txt", .data = "hello", .method = 0},
                                    {.name = "empty/"},
                                    {.name = "sub/deeper/big.bin", .data = big},
                                    {.name = "a/./b", .data = "dot"},
                                    {.name = "a/..b", .data = "dots"},
                                    {.name = "zero", .data = ""},
                                }));
    // The list outlives a test run, so it has to be emptied before the calls are compared as a
    // whole.
    g_calls.clear();
    char msg[512] = "";
    // ASSERT rather than EXPECT: the lines below read the unpacked files, which mean nothing if
    // this call failed.
    ASSERT_EQ(unzip(dir.at("a.zip").c_str(), dir.at("out").c_str(), record, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(read_text(dir.at("out/top.txt")), "hello");
    EXPECT_EQ(read_text(dir.at("out/sub/deeper/big.bin")), big);
    EXPECT_EQ(read_text(dir.at("out/a/b")), "dot");
    EXPECT_EQ(read_text(dir.at("out/a/..b")), "dots");
    EXPECT_EQ(read_text(dir.at("out/zero")), "");
    EXPECT_TRUE(std::filesystem::is_directory(fs_path(dir.at("out/empty"))));
    // One call per file, none for the folder entry.
    uint64_t total = 5 + big.size() + 3 + 4;
    // The first number is cumulative over the archive, not per file. With 300000 bytes in big the
    // total is 300012 and the calls report 5, 300005, 300008, 300012 and 300012 again: the empty
    // file adds no bytes but still gets its call.
    std::vector<std::pair<uint64_t, uint64_t>> expect = {
        {5, total}, {5 + big.size(), total}, {8 + big.size(), total}, {total, total}, {total, total}};
    EXPECT_EQ(g_calls, expect);
}

TEST(Unzip, FindsTheEndRecordBehindTheLongestComment)
{
    TempDir dir;
    // 65535 is the most the 16-bit comment length can hold. It puts the 22-byte end record 65557
    // bytes before the end of the file, the furthest back a reader has to search.
    write_text(dir.at("c.zip"), make_zip({{.name = "f", .data = "x"}}, std::string(65535, 'c')));
    char msg[512] = "";
    EXPECT_EQ(unzip(dir.at("c.zip").c_str(), dir.at("out").c_str(), nullptr, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(read_text(dir.at("out/f")), "x");

    // An archive without entries is a success, and one that does not even create the target
    // folder.
    write_text(dir.at("empty.zip"), make_zip({}));
    EXPECT_EQ(unzip(dir.at("empty.zip").c_str(), dir.at("out2").c_str(), nullptr, msg, sizeof msg), 0) << msg;
    EXPECT_FALSE(exists(dir.at("out2")));
}

// One row of the table below: an archive that must make unzip return -1, and what must be true
// afterwards.
struct Failure {
    const char *what;
    std::string archive;     // the bytes of the archive
    // Must begin with the "A", because the test replaces just the first character with the path.
    std::string message;     // the whole message, with "A" for the archive's path
    // Only its existence is checked, not its contents. A null pointer makes no claim about
    // leftovers.
    const char *left;        // a file that stays behind (relative to the target), or none
    // False claims nothing either; it does not mean that the target folder exists.
    bool untouched = false;  // refused before the target folder was made
};

TEST(Unzip, FailsWithOneMessage)
{
    TempDir dir;
    // The patches below count back from the end. That works because this archive has no comment,
    // so its last 22 bytes are the end record, and a single entry with a one-letter name, so the
    // 47 bytes before that are its central header (46 fixed bytes and the name).
    std::string good = make_zip({{.name = "f", .data = "data"}});
    std::string zip64 = good;
    // Both bytes of the 16-bit entry count become 0xFF. A count of 65535 is the mark that the real
    // number stands in a zip64 record.
    zip64[zip64.size() - 22 + 10] = '\xFF';
    zip64[zip64.size() - 22 + 11] = '\xFF';
    std::string dir_outside = good;
    dir_outside[dir_outside.size() - 22 + 16] = '\x40';  // the directory would start past the end
    std::string dir_too_big = good;
    dir_too_big[dir_too_big.size() - 22 + 15] = '\x70';  // a size of gigabytes
    std::string bad_sig = good;
    bad_sig[good.size() - 22 - 47] = 'X';  // the central header's signature
    std::string bad_local = good;
    bad_local[0] = 'X';
    std::string big = sample(200000);
    // The genuine stream for big, cut in half below so that it begins validly and then runs out.
    std::string packed = deflate_raw(big);

    // Rows with sizes set by hand make the headers disagree with the data. A usize of 3 for four
    // stored bytes fails as too large, whereas 5 for four bytes is noticed only at the end, by the
    // CRC check. A csize of 40 for four stored bytes reaches into the next entry. The d64 row
    // shows that entries unpacked before a failure stay. Names containing NUL bytes are built with
    // an explicit length (13 for "evil.zip", the NUL and ".exe"), since a plain literal would end
    // at the NUL.
    const Failure cases[] = {
        {"tiny file", "PK", "A is not a zip archive", nullptr},
        {"end record too far back", good + std::string(70000, 'j'), "A is not a zip archive", nullptr},
        {"zip64", zip64, "A needs zip64, which the launcher does not read", nullptr},
        {"directory outside the file", dir_outside, "A: damaged central directory", nullptr},
        {"directory size that lies", dir_too_big, "A: damaged central directory", nullptr},
        {"damaged central header", bad_sig, "A: damaged central directory", nullptr},
        {"damaged local header", bad_local, "A: damaged entry f", nullptr},
        {"parent folder", make_zip({{.name = "../x", .data = "x"}}), "A: refusing entry ../x", nullptr},
        {"parent inside", make_zip({{.name = "a/../b", .data = "x"}}), "A: refusing entry a/../b", nullptr},
        {"absolute", make_zip({{.name = "/x", .data = "x"}}), "A: refusing entry /x", nullptr},
        {"drive", make_zip({{.name = "C:x", .data = "x"}}), "A: refusing entry C:x", nullptr},
        {"backslash", make_zip({{.name = "a\\b", .data = "x"}}), "A: refusing entry a\\b", nullptr},
        {"empty name", make_zip({{.name = "", .data = "x"}}), "A: refusing entry ", nullptr},
        // The refused name is shown whole, its NUL bytes escaped: "evil.zip" alone would hide the
        // rest.
        {"NUL inside a name", make_zip({{.name = std::string("evil.zip\0.exe", 13), .data = "x"}}),
         "A: refusing entry evil.zip\\x00.exe", nullptr},
        {"name of NUL bytes", make_zip({{.name = std::string(5, '\0'), .data = "x"}}),
         "A: refusing entry \\x00\\x00\\x00\\x00\\x00", nullptr},
        // Names that Windows opens as devices, wherever they stand.
        {"device", make_zip({{.name = "CON", .data = "x"}}), "A: refusing entry CON", nullptr},
        {"device with extension", make_zip({{.name = "sub/aux.py", .data = "x"}}), "A: refusing entry sub/aux.py",
         nullptr},
        {"device in a folder name", make_zip({{.name = "Nul/x", .data = "x"}}), "A: refusing entry Nul/x", nullptr},
        {"numbered device", make_zip({{.name = "com1.txt", .data = "x"}}), "A: refusing entry com1.txt", nullptr},
        {"device before spaces", make_zip({{.name = "LPT9 .log", .data = "x"}}), "A: refusing entry LPT9 .log",
         nullptr},
        {"superscript device", make_zip({{.name = "COM\xC2\xB9", .data = "x"}}), "A: refusing entry COM\xC2\xB9",
         nullptr},
        {"console device", make_zip({{.name = "conout$", .data = "x"}}), "A: refusing entry conout$", nullptr},
        // Entries that share one compressed stream: each would write the whole stream again.
        {"shared data",
         make_zip({{.name = "one", .data = std::string(100000, 'z')},
                   {.name = "two", .data = std::string(100000, 'z'), .offset = 0}}),
         "A: damaged entry two", nullptr, true},
        {"data running into the next entry",
         make_zip({{.name = "one", .data = "data", .method = 0, .csize = 40}, {.name = "two", .data = "x"}}),
         "A: damaged entry two", nullptr, true},
        {"deflate64", make_zip({{.name = "ok", .data = "1"}, {.name = "d64", .data = "x", .method = 9}}),
         "A: d64 uses compression method 9", "ok"},
        {"bad CRC", make_zip({{.name = "f", .data = "data", .crc = 1234}}), "A: f fails its CRC", "f"},
        // Control characters and DEL are refused as ':' and '\\' are. The refused name's line feed
        // stays in the message as an escape: it cannot start a line of its own.
        {"line feed in a name", make_zip({{.name = "f\nerror - forged", .data = "data"}}),
         "A: refusing entry f\\nerror - forged", nullptr},
        {"0x01 in a folder name", make_zip({{.name = "d\x01/f", .data = "x"}}), "A: refusing entry d\\x01/f", nullptr},
        {"tab in a name", make_zip({{.name = "a\tb", .data = "x"}}), "A: refusing entry a\tb", nullptr},
        {"escape in a name", make_zip({{.name = "x\x1b[2Jy", .data = "x"}}), "A: refusing entry x\\x1b[2Jy", nullptr},
        {"0x1F in a name", make_zip({{.name = "x\x1F", .data = "x"}}), "A: refusing entry x\\x1f", nullptr},
        {"DEL in a name", make_zip({{.name = "x\x7F", .data = "x"}}), "A: refusing entry x\\x7f", nullptr},
        {"stored size that lies", make_zip({{.name = "f", .data = "data", .method = 0, .usize = 3}}),
         "A: f is larger than the archive declares", nullptr},
        {"deflated size below the output", make_zip({{.name = "f", .data = big, .usize = 1000}}),
         "A: f is larger than the archive declares", nullptr},
        {"deflated size above the output", make_zip({{.name = "f", .data = "data", .usize = 5}}),
         "A: f fails its CRC", "f"},
        {"cut short", make_zip({{.name = "f", .data = big, .method = 0, .csize = 5000000}}), "A: f cut short",
         "f"},
        {"stream ends early", make_zip({{.name = "f", .data = big, .packed = packed.substr(0, packed.size() / 2)}}),
         "A: f ends early", "f"},
        {"not deflate data", make_zip({{.name = "f", .data = "data", .packed = std::string(40, '\xFF')}}),
         "A: f does not inflate", "f"},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each row, so that a file left by one failure cannot satisfy or break
        // the checks of the next.
        TempDir scratch;
        std::string archive = scratch.at("t.zip");
        write_text(archive, c.archive);
        std::string target = scratch.at("out");
        char msg[2048] = "";
        EXPECT_EQ(unzip(archive.c_str(), target.c_str(), nullptr, msg, sizeof msg), -1);
        std::string expect = c.message;
        expect.replace(0, 1, archive);
        EXPECT_EQ(std::string(msg), expect);
        if (c.left) {
            EXPECT_TRUE(exists(target + "/" + c.left));
        }
        // Unsafe names are refused before anything is written for them; shared data before
        // anything is written at all.
        EXPECT_FALSE(exists(scratch.at("x")));
        EXPECT_FALSE(exists(target + "/b"));
        if (c.untouched) {
            EXPECT_FALSE(exists(target));
        }
    }
}

TEST(Unzip, AWriteThatFailsSaysWhatTheSystemSaid)
{
    // Not every failed write is a full disk: the message is the system's reason, not a guess.
    TempDir dir;
    write_text(dir.at("a.zip"), make_zip({{.name = "f", .data = sample(300000)}}));
    char msg[512] = "";
    // Declared outside the block so that the limit ends before the result is checked. The archive
    // is written before the limit begins, so the limit applies to the unpacking alone. 100000 lies
    // well inside the 300000 bytes of output, so the failure comes partway through the file.
    int r;
    {
#ifdef _WIN32
        LockedFrom limit(dir.at("out/f"), 100000);
#else
        FileSizeLimit limit(100000);
#endif
        r = unzip(dir.at("a.zip").c_str(), dir.at("out").c_str(), nullptr, msg, sizeof msg);
    }
    // Under Wine the write may succeed despite the lock. Only that outcome is excused: if unzip
    // does fail there, the checks below still apply.
    if (r == 0 && under_wine()) {
        wine_differs(k_locked_write_went_through);
        return;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(std::string(msg), "cannot write " + dir.at("out/f") + ": write failed: " + k_write_refused);
}

// Guards against a device check that matches too much. Each name contains a device name or comes
// close to one, but its part before the first dot is not one: "com10" has a digit too many, "lpt"
// has none, and "auxiliary.py" merely starts like "aux".
TEST(Unzip, NamesCloseToDevicesAreFiles)
{
    TempDir dir;
    const char *names[] = {"CONSOLE", "com10", "xcon", "auxiliary.py", "con_x", "lpt", "nul2", "sub/prn-notes"};
    std::vector<ZipEntry> entries;
    // Each file holds its own name, so contents written to the wrong file would show up.
    for (const char *n : names)
        entries.push_back({.name = n, .data = n});
    write_text(dir.at("a.zip"), make_zip(entries));
    char msg[512] = "";
    ASSERT_EQ(unzip(dir.at("a.zip").c_str(), dir.at("out").c_str(), nullptr, msg, sizeof msg), 0) << msg;
    for (const char *n : names)
        EXPECT_EQ(read_text(dir.at("out/") + n), n);
}

TEST(Unzip, RefusesWhatTheDiskCannotHold)
{
    // Entries that declare 4 GiB each: far more in all than any disk holds. Nothing is written.
    TempDir dir;
    std::vector<ZipEntry> entries;
    // 65000 stays below 65535, the entry count that would make the archive count as zip64. The
    // entries hold no data, so the refusal can rest only on the declared sizes, whose sum needs
    // far more than 32 bits.
    for (int i = 0; i < 65000; i++)
        entries.push_back({.name = "f" + std::to_string(i), .data = "", .method = 0, .usize = 0xFFFFFFFF});
    write_text(dir.at("big.zip"), make_zip(entries));
    char msg[512] = "";
    // Neither out nor out/sub exists yet. The message is expected to name dir.path, the nearest
    // folder that does.
    EXPECT_EQ(unzip(dir.at("big.zip").c_str(), dir.at("out/sub").c_str(), nullptr, msg, sizeof msg), -1);
    // 65000 times 4 GiB less a byte, rounded up.
    std::string expect = "out of disk space: " + dir.at("big.zip") + " unpacks to 260000.0 GB and " + dir.path + " has ";
    // Compared only up to "has ", because the free space that follows differs between machines.
    EXPECT_EQ(std::string(msg).substr(0, expect.size()), expect);
    EXPECT_NE(std::string(msg).find(" GB free. Free some space and try again"), std::string::npos) << msg;
    EXPECT_FALSE(exists(dir.at("out")));
}

TEST(Unzip, SpaceFiguresOfASmallArchive)
{
    // An update of two megabytes and a byte on a drive with two megabytes free: the figures show
    // in MB, the need rounded up and the space rounded down, so that they differ as the sizes do.
    TempDir dir;
    // Stands in for the real free space: exactly 2 MB, one byte less than the entry declares. The
    // need of 2097153 bytes rounds up to 2.1 and the space rounds down to 2.0; ordinary rounding
    // would print 2.0 for both.
    setenv("QUILLFEN_TEST_FREE_DISK", "2097152", 1);
    write_text(dir.at("small.zip"), make_zip({{.name = "f", .data = "", .method = 0, .usize = 2097153}}));
    char msg[512] = "";
    int r = unzip(dir.at("small.zip").c_str(), dir.at("out").c_str(), nullptr, msg, sizeof msg);
    // The environment belongs to the whole process, so the setting is removed straight after the
    // call, before it can reach another test.
    unsetenv("QUILLFEN_TEST_FREE_DISK");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(std::string(msg), "out of disk space: " + dir.at("small.zip") + " unpacks to 2.1 MB and " + dir.path +
                                    " has 2.0 MB free. Free some space and try again");
    EXPECT_FALSE(exists(dir.at("out")));
}

TEST(Unzip, OutputThatPassesItsSizeIsNotWrittenOn)
{
    TempDir dir;
    std::string big = sample(500000);
    write_text(dir.at("a.zip"), make_zip({{.name = "f", .data = big, .usize = 1000}}));
    char msg[512];
    EXPECT_EQ(unzip(dir.at("a.zip").c_str(), dir.at("out").c_str(), nullptr, msg, sizeof msg), -1);
    // The failure table checks the message for such an entry; this checks the disk. Output must
    // stop at the declared 1000 bytes, although the stream would give 500000.
    EXPECT_LE(read_text(dir.at("out/f")).size(), 1000u);
}

TEST(Unzip, RefusesPathsTooDeepForWindowsBeforeWriting)
{
    TempDir dir;
    // Pads the target to exactly 200 characters wherever the temporary folder lies. This needs
    // dir.path to be at most 199 characters long, as the subtraction is unsigned and would wrap.
    std::string target = dir.path + "/" + std::string(200 - dir.path.size() - 1, 't');
    ASSERT_EQ(target.size(), 200u);
    // 4 + 66 = 70 characters, so the full path is 200 + 1 + 70 = 271. The entry "first" would fit
    // at 206, yet it must not be written either: all names are measured before the first file is
    // made.
    std::string name = "sub/" + std::string(66, 'n');
    write_text(dir.at("d.zip"), make_zip({{.name = "first", .data = "1"}, {.name = name, .data = "x"}}));
    char msg[1024] = "";
    EXPECT_EQ(unzip(dir.at("d.zip").c_str(), target.c_str(), nullptr, msg, sizeof msg), -1);
    std::string path = target + "/" + name;
    EXPECT_EQ(std::string(msg), "the folder is too deep for Windows: " + path +
                                    " would be 271 characters long, and Windows allows 259. Move the "
                                    "launcher's folder to a shorter path, such as C:\\Quillfen, and try again");
    EXPECT_FALSE(exists(target));

    // A short buffer gets a cut message that is still terminated: 15 characters and the NUL.
    char small[16];
    EXPECT_EQ(unzip(dir.at("d.zip").c_str(), target.c_str(), nullptr, small, sizeof small), -1);
    EXPECT_EQ(std::string(small), "the folder is t");

    // Each name is measured in UTF-16 units: the name with the most bytes (30 euro signs, 90
    // bytes) is not the deepest path, and a name of NUL bytes measures as long as it is.
    std::string euros;
    for (int i = 0; i < 30; i++)
        euros += "\xE2\x82\xAC";
    // Counted in bytes, the euro name would win with 200 + 1 + 90 = 291; in UTF-16 units it
    // reaches 231, so the path of 271 must still be the one reported. The NUL name is one that
    // would be refused anyway, so getting the depth message for it shows that depth is checked
    // first.
    for (const std::string &other : {euros, std::string(300, '\0')}) {
        SCOPED_TRACE(other.size());
        write_text(dir.at("e.zip"), make_zip({{.name = name, .data = "x"}, {.name = other, .data = "y"}}));
        EXPECT_EQ(unzip(dir.at("e.zip").c_str(), target.c_str(), nullptr, msg, sizeof msg), -1);
        // The NUL name is itself the deepest path, so for it only the start of the message is
        // compared.
        std::string expect = other[0] ? "the folder is too deep for Windows: " + path + " would be 271 characters long"
                                      : "the folder is too deep for Windows: ";
        EXPECT_EQ(std::string(msg).substr(0, expect.size()), expect);
        EXPECT_FALSE(exists(target));
    }
}

TEST(Unzip, CannotOpen)
{
    // The system's reason after the path, which the message names once.
    TempDir dir;
    write_text(dir.at("a.zip"), make_zip({{.name = "f", .data = "x"}}));
    // Makes out/f a folder, so the entry "f" has no file it can open for writing.
    write_text(dir.at("out/f/inside"), "x");
    struct Case {
        const char *what;
        const char *archive;
        std::string message;
    };
    const Case cases[] = {
        {"an archive that is not there", "none.zip", "cannot open " + dir.at("none.zip") + ": No such file or directory"},
        {"a folder where an entry goes", "a.zip", "cannot write " + dir.at("out/f") + ": " + k_folder_opened},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char msg[512] = "";
        EXPECT_EQ(unzip(dir.at(c.archive).c_str(), dir.at("out").c_str(), nullptr, msg, sizeof msg), -1);
        EXPECT_EQ(std::string(msg), c.message);
    }
    // The failed unpacking must leave what was already in the folder as it was.
    EXPECT_EQ(read_text(dir.at("out/f/inside")), "x");
}

}  // namespace
