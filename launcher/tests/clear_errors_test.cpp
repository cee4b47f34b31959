// Runs of the real program on damaged or read-only local state: each failure names its cause, and
// nothing is lost or left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_kit.h"

namespace fs = std::filesystem;

namespace {

const char k_new[] = "0.2.0";

// A fresh unzip of release 0.1.8 with an installed game, the user's files and a server that
// offers release 0.2.0 in the repository of the settings.
struct Folder {
    TempDir d;
    TestServer server;
    ToolchainRef tc = make_toolchain("tc-errors-0000000000");
    std::string dir = d.at("l");

    explicit Folder(const std::string &repo = k_repo)
    {
        UserFiles user = write_user_files(d.at("user"));
        unzip_release_into(dir, "0.1.8", tc, user, server);
        write_text(dir + "/launcher.toml", settings_text(user, server.base(), repo));
        write_text(dir + "/game/quillfen.exe", "#!/bin/sh\nexit 0\n");
        make_executable(dir + "/game/quillfen.exe");
    }
    std::string log() const { return read_text(dir + "/logs/launcher.log"); }
    std::string last_log_line() const
    {
        std::string text = log();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

TEST(ClearErrors, ASettingsFileThatIsAFolder)
{
    // Said in the log and left as it is: no launcher.toml.tmp is written beside it.
    Folder f;
    fs::remove(f.dir + "/launcher.toml");
    write_text(f.dir + "/launcher.toml/inside", "x");
    EXPECT_EQ(run_program(f.dir, {"--headless"}), 2);
    EXPECT_TRUE(contains(f.log(), "\n" + f.dir + "/launcher.toml is a folder, not a settings file: the defaults are used\n"))
        << f.log();
    EXPECT_FALSE(fs::exists(f.dir + "/launcher.toml.tmp"));
    EXPECT_EQ(read_text(f.dir + "/launcher.toml/inside"), "x");
}

TEST(ClearErrors, AReleaseArchiveWithoutASizeIsNotDownloaded)
{
    // The declared size is what stops a server that sends without end.
    const std::string name = archive_name(k_new);
    struct Case {
        const char *what;
        std::string size;  // the member as release.json has it
    };
    const Case cases[] = {{"no size", ""}, {"size 0", ", \"size\": 0"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string repo = "test/no-size-" + std::to_string(n++);
        Folder f(repo);
        std::string archive = release_archive(k_new, f.tc);
        std::string rel = std::string("{\"version\": \"") + k_new + "\", \"assets\": {\"" + name + "\": {\"sha256\": \"" +
                          sha256_of(archive) + "\"" + c.size + "}}}\n";
        serve_release(f.server, k_new, {{"release.json", rel}, {name, archive}}, true, repo);
        EXPECT_EQ(run_program(f.dir, {"--headless", "--do", "update"}), 1);
        EXPECT_EQ(f.last_log_line(), "Checking for updates: release.json of 0.2.0 gives no size for " + name +
                                         ": an archive of unknown size is not downloaded");
        EXPECT_EQ(f.server.count(asset_path(k_new, name, repo)), 0);
        EXPECT_FALSE(fs::exists(f.dir + "/downloads/" + name + ".part"));
    }
}

}  // namespace
