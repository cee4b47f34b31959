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
