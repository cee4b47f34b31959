// The file layer under the job runner: what a failed write reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AppTestKit.h"
#include "Common/Failures.h"
#include "FileIo.h"

using namespace AppTest;
using namespace Xlate;

// A full disk is reported with the system's reason, not as a bare I/O error. /dev/full fails every
// write with that reason; result files and their temporaries are written the same way.
TEST(FileIoTest, FullDeviceKeepsTheSystemsReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    try {
        WriteAllBytes("/dev/full", std::string(100000, 'x'));
        FAIL() << "the write succeeded";
    } catch (const Kestrov::IOException& e) {
        EXPECT_EQ(std::string(e.what()), "No space left on device : '/dev/full'");
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A serve session may write to any number of folders: its record of what it found in them keeps
// the folders used last (it grew by about 200 bytes for every new folder, never trimmed). A folder
// in use stays remembered, so it is not looked at again (a temporary left in it since stays until
// the next run); a forgotten one is looked at anew when it is written again, and its stale
// temporaries go then.
TEST(FileIoTest, StaleTemporariesRememberTheFoldersUsedLast) {
    ScratchDir dir;
    const std::vector<std::string> names = {"k.spv", "k.res.json"};
    std::string kept = dir.Path("kept");
    std::filesystem::create_directories(kept);
    StaleTemporaries temporaries;
    temporaries.Remove(kept, names);
    // Our own form with this process's pid and another token: what an earlier process with this
    // pid left.
    std::string name = NewTemporaryName();
    std::size_t tokenAt = name.find('.', std::string(".quillfen_xlate.").size()) + 1;
    std::string stale = name.substr(0, tokenAt + 8) + (name.substr(tokenAt + 8, 2) == "5a" ? "5b" : "5a") + ".0.tmp";
    WriteBytes(kept + "/" + stale, "torn");
    const std::size_t others = 4 * StaleTemporaries::MaxFolders;
    for (std::size_t i = 0; i < others; i++) {
        temporaries.Remove(dir.Path("f" + std::to_string(i)), names);
        if (i % (StaleTemporaries::MaxFolders / 2) == 0) temporaries.Remove(kept, names);
    }
    EXPECT_EQ(temporaries.Folders(), StaleTemporaries::MaxFolders);
    EXPECT_TRUE(std::filesystem::exists(kept + "/" + stale)) << "a folder in use was looked at again";
    for (std::size_t i = 0; i < StaleTemporaries::MaxFolders; i++) temporaries.Remove(dir.Path("g" + std::to_string(i)), names);
    temporaries.Remove(kept, names);
    EXPECT_FALSE(std::filesystem::exists(kept + "/" + stale)) << "a forgotten folder was not looked at anew";
    EXPECT_EQ(temporaries.Folders(), StaleTemporaries::MaxFolders);
}
