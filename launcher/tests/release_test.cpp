/*
 * Exercises the release code against a small HTTP server inside the test process: building request
 * addresses, fetching JSON, downloading with a size and hash check, and picking the latest
 * version. Each case makes a new ReleaseFixture, which points the launcher's global settings at
 * its own folder and server; the test then adds routes, calls one function, and compares the
 * return value with the error text in the global status. Because those globals are shared, the
 * fixture must exist before the call and the cases cannot run side by side in one process.
 * Failures are checked by their full text where possible, since that text is what the user gets to
 * see.
 */
#include "tasks/release.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "launcher_kit.h"
#include "core/settings.h"
#include "tasks/task.h"

namespace fs = std::filesystem;

namespace {

// A plain struct and not a GoogleTest fixture, so that a loop can make a new folder and server for
// every row. The members are built before the constructor's body, which already needs the server's
// address.
struct ReleaseFixture {
    TempDir dir;
    TestServer server;

    ReleaseFixture(const std::string &api = "")
    {
        use_folder(dir.path);
        // An empty api means the test server. A test that only looks at how addresses are built
        // passes its own, and nothing is sent to it.
        str_copy(g_settings.api, sizeof g_settings.api, (api.empty() ? server.base() : api).c_str());
        str_copy(g_settings.repo, sizeof g_settings.repo, k_repo);
    }
    std::string url(const std::string &path) const { return server.base() + path; }
};

// An answer with the default status. The mode picks how it is sent: whole, slowly, or cut off
// before its end.
Reply body(const std::string &text, Reply::Mode mode = Reply::Whole)
{
    Reply r;
    r.body = text;
    r.mode = mode;
    return r;
}

// The body is valid JSON on purpose: an error status must be refused for its code, not because its
// text cannot be parsed.
Reply status(int code)
{
    Reply r;
    r.status = code;
    r.body = "{\"message\": \"status\"}";
    return r;
}

TEST(ReleaseApi, UrlOfARequestPath)
{
    struct Case {
        const char *api;
        const char *url;
    };
    // One slash at the end of the setting is dropped before "/repos" is added, and no more than
    // one: "//" leaves "/", and the result has "//repos". A path in the setting, such as /api/v3,
    // is kept.
    const Case cases[] = {
        {"https://api.example.com", "https://api.example.com/repos/test/quillfen/releases/latest"},
        {"https://api.example.com/", "https://api.example.com/repos/test/quillfen/releases/latest"},
        {"https://api.example.com//", "https://api.example.com//repos/test/quillfen/releases/latest"},
        {"http://127.0.0.1:8080/api/v3", "http://127.0.0.1:8080/api/v3/repos/test/quillfen/releases/latest"},
    };
    for (const Case &c : cases) {
        ReleaseFixture f(c.api);
        char url[1024];
        api_url(url, sizeof url, "releases/latest");
        EXPECT_STREQ(url, c.url);
    }
}

TEST(ReleaseApi, GetJson)
{
    struct Case {
        const char *name;
        std::string path;
        Reply reply;
        std::string error;  // with {url} for the URL asked; empty: the document arrives
    };
    const Case cases[] = {
        {"a document", "/doc", body("{\"a\": 1}"), ""},
        {"after a relative redirect", "/moved", redirect(302, "/doc2"), ""},
        {"not JSON", "/doc", body("<html>"), "Launcher: {url} did not answer JSON"},
        {"empty", "/doc", body(""), "Launcher: {url} did not answer JSON"},
        {"not found", "/doc", status(404), "Launcher: not found: {url}"},
        {"server error", "/doc", status(500), "Launcher: {url} answered HTTP 500"},
        {"forbidden", "/doc", status(403), "Launcher: {url} answered HTTP 403"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        // Every row sets its own route and also gets "/doc2", the target of the redirect row.
        f.server.route(c.path, c.reply);
        f.server.route("/doc2", body("[1, 2]"));
        std::string url = f.url(c.path);
        JsonItem *doc = get_json(url.c_str());
        std::string error = c.error;
        // The port differs from run to run, so the address is filled in here. The 5 is the length
        // of "{url}".
        if (size_t at = error.find("{url}"); at != std::string::npos)
            error.replace(at, 5, url);
        EXPECT_EQ(doc != nullptr, c.error.empty());
        EXPECT_EQ(status_error(), error);
        json_free(doc);
        std::vector<TestServer::Request> seen = f.server.requests();
        // Stops the test before seen[0] is read from an empty list.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].accept, "application/vnd.github+json");
        EXPECT_EQ(seen[0].agent, "Quillfen-Launcher/0.1.8");
    }
}

TEST(ReleaseApi, TransportFailuresAreThePlatformMessage)
{
    ReleaseFixture f;
    // Plain HTTP to another machine is refused before any connection.
    EXPECT_EQ(get_json("http://example.invalid/x"), nullptr);
    EXPECT_EQ(status_error(), "Launcher: refusing plain HTTP to another machine: http://example.invalid/x");
    // Nothing listens on the port of a server that has ended.
    int port;
    {
        // The inner block ends this server at once, which leaves a port number on which nothing
        // listens.
        TestServer gone;
        port = gone.port();
    }
    ReleaseFixture g;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_EQ(get_json(url.c_str()), nullptr);
    // Only the beginning is compared, as the error's number and wording depend on the platform.
    EXPECT_EQ(status_error().rfind("Launcher: the request failed: error ", 0), 0u) << status_error();
    // After a redirect the failure is the later hop's own, not the redirect's status.
    ReleaseFixture h;
    // The first hop answers properly with 302 and the second cannot connect. Reporting "HTTP 302"
    // here would hide the real cause.
    h.server.route("/moved", redirect(302, url));
    std::string moved = h.url("/moved");
    EXPECT_EQ(get_json(moved.c_str()), nullptr);
    EXPECT_EQ(status_error().rfind("Launcher: the request failed: error ", 0), 0u) << status_error();
}

TEST(ReleaseApi, Downloads)
{
    const std::string data(20000, 'd');
    const std::string data_sha = sha256_of(data);
    // The path alone has 1021 characters: 4 + 900 + 17 + 100. A redirect target of that length,
    // query included, must be followed without being cut.
    const std::string long_path = "/dl/" + std::string(900, 'p') + "/asset.zip?token=" + std::string(100, 't');
    struct Case {
        const char *name;
        std::string path;  // asked for
        std::string sha;
        // 0 means that the size is not known, and then only the hash decides.
        uint64_t size;
        std::string error;  // with {url}; empty: the file arrives
    };
    const std::string got = "got " + data_sha + ", 20000 bytes; ";
    const Case cases[] = {
        {"whole", "/dl/a", data_sha, 20000, ""},
        {"any size", "/dl/a", data_sha, 0, ""},
        {"relative redirect", "/go/rel", data_sha, 20000, ""},
        {"absolute redirect", "/go/abs", data_sha, 20000, ""},
        {"redirect to a long URL", "/go/long", data_sha, 20000, ""},
        {"slow", "/dl/slow", data_sha, 20000, ""},
        {"wrong hash", "/dl/a", std::string(64, '0'), 20000,
         "Launcher: the download of {url} does not match its SHA-256 (" + got + "expected " + std::string(64, '0') +
             ", 20000 bytes)"},
        {"upper-case hash", "/dl/a", [&] {
             // The hash is compared letter by letter: the same value in capitals does not match,
             // so callers must pass it in lower case.
             std::string s = data_sha;
             for (char &c : s)
                 c = static_cast<char>(toupper(c));
             return s;
         }(),
         0, "*does not match its SHA-256"},
        {"right hash, wrong size", "/dl/a", data_sha, 20001,
         "Launcher: the download of {url} does not match its SHA-256 (" + got + "expected " + data_sha +
             ", 20001 bytes)"},
        // A body longer than its size is stopped once it passes it, not written to its end.
        {"a byte longer than its size", "/dl/a", data_sha, 19999,
         "Launcher: the download of {url} is longer than the 19999 bytes expected"},
        {"far longer than its size", "/dl/endless", data_sha, 20000,
         "Launcher: the download of {url} is longer than the 20000 bytes expected"},
        {"far longer after a redirect", "/go/endless", data_sha, 20000,
         "Launcher: the download of {url} is longer than the 20000 bytes expected"},
        {"cut short", "/dl/cut", data_sha, 20000, "*reading the download failed"},
        {"not found", "/dl/none", data_sha, 20000, "Launcher: {url} answered HTTP 404"},
        {"server error", "/dl/500", data_sha, 20000, "Launcher: {url} answered HTTP 500"},
        {"redirect to nothing", "/go/none", data_sha, 20000, "Launcher: {url} answered HTTP 404"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.server.route("/dl/a", body(data));
        f.server.route(long_path, body(data));
        f.server.route("/dl/slow", body(data, Reply::Slow));
        f.server.route("/dl/cut", body(data, Reply::CutShort));
        f.server.route("/dl/500", status(500));
        // Resolved against /go/rel, "../dl/a" gives /dl/a.
        f.server.route("/go/rel", redirect(302, "../dl/a"));
        f.server.route("/go/abs", redirect(301, f.url("/dl/a")));
        f.server.route("/go/long", redirect(307, f.url(long_path)));
        f.server.route("/go/none", redirect(302, "/dl/none"));
        // The first 20000 bytes are the right ones and 4 MiB follow, so the download must be
        // refused for its length although it begins correctly.
        f.server.route("/dl/endless", body(data + std::string(4 << 20, 'e')));
        f.server.route("/go/endless", redirect(302, "/dl/endless"));
        std::string dest = f.dir.at("downloads/x.zip");
        fs::create_directories(f.dir.at("downloads"));
        // A finished download must replace this file and a failed one must leave it untouched,
        // which is why the data goes to a ".part" file first.
        write_text(dest, "an older file");
        std::string url = f.url(c.path);
        int r = download(url.c_str(), dest.c_str(), c.sha.c_str(), c.size);
        std::string error = c.error;
        if (size_t at = error.find("{url}"); at != std::string::npos)
            error.replace(at, 5, url);
        if (error.empty()) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(status_error(), "");
            EXPECT_EQ(read_text(dest), data);
        } else {
            EXPECT_EQ(r, -1);
            if (error[0] == '*')
                EXPECT_NE(status_error().find(error.substr(1)), std::string::npos) << status_error();
            else
                EXPECT_EQ(status_error(), error);
            EXPECT_EQ(read_text(dest), "an older file");
        }
        // The partial file must be gone after a success, by its rename, and after a failure as
        // well.
        EXPECT_FALSE(fs::exists(dest + ".part"));
        // The header is checked on every request, so it has to be sent again after a redirect.
        for (const TestServer::Request &q : f.server.requests())
            EXPECT_EQ(q.accept, "application/octet-stream");
    }
}

// Feeds the receiving function directly, so that the limit is tested to the byte, which data
// arriving over a connection in pieces of unknown size would not allow.
TEST(ReleaseApi, TheSinkKeepsNothingPastItsLimit)
{
    TempDir d;
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "into a file" : "in memory");
        SinkState s = {};
        // The sink hashes while it receives, so the hash has to be set up before the first piece.
        sha256_init(&s.sha);
        s.limit = 10000;
        std::string path = d.at(to_file ? "f.part" : "unused");
        // With a file set the pieces are written there; with none they are collected in s.body.
        if (to_file)
            s.out = SDL_IOFromFile(path.c_str(), "wb");
        const std::string piece(4000, 'p');
        // 4000 + 4000 + 2000 makes exactly 10000, which is still accepted. The return value 0 asks
        // for more, and 1 ends the transfer.
        EXPECT_EQ(sink(&s, piece.data(), piece.size(), 0), 0);
        EXPECT_EQ(sink(&s, piece.data(), piece.size(), 0), 0);
        EXPECT_EQ(sink(&s, piece.data(), 2000, 0), 0);  // exactly the limit
        EXPECT_FALSE(s.too_long);
        EXPECT_EQ(sink(&s, piece.data(), 1, 0), 1);
        EXPECT_TRUE(s.too_long);
        // The byte that broke the limit is neither counted nor kept.
        EXPECT_EQ(s.total, 10000u);
        if (to_file) {
            // Closing writes out what is still buffered; read before that, the file could seem too
            // short.
            SDL_CloseIO(s.out);
            EXPECT_EQ(read_text(path).size(), 10000u);
        } else {
            EXPECT_EQ(s.body.len, 10000u);
        }
        buf_free(&s.body);
    }
}

TEST(ReleaseApi, AnAnswerTooLargeForAReleaseIsRefused)
{
    // A document that parses, with notes of 5 MiB: far more than a release list holds.
    const std::string huge = "{\"tag_name\": \"v0.2.0\", \"body\": \"" + std::string(5 << 20, 'n') + "\"}";
    // Up to the limit an answer is read as usual.
    const std::string fits = "{\"tag_name\": \"v0.2.0\", \"body\": \"" +
                             std::string(JSON_ANSWER_LIMIT - 40, 'n') + "\"}";
    // The JSON around the notes takes 34 characters and the notes take the limit less 40, so the
    // document ends 6 bytes below the limit. The assertion guards this if the text around them is
    // changed.
    ASSERT_LE(fits.size(), JSON_ANSWER_LIMIT);
    struct Case {
        const char *name;
        std::string doc;
        std::string error;  // with {url}
    };
    const Case cases[] = {
        {"over the limit", huge, "Launcher: {url} answered more than 4 MiB, far more than a release description holds"},
        {"at the limit", fits, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.server.route(std::string("/repos/") + k_repo + "/releases/latest", body(c.doc));
        char version[64] = "";
        JsonItem *doc = nullptr;
        std::string error = c.error;
        std::string url = f.url(std::string("/repos/") + k_repo + "/releases/latest");
        if (size_t at = error.find("{url}"); at != std::string::npos)
            error.replace(at, 5, url);
        EXPECT_EQ(check_latest(version, &doc), error.empty() ? 0 : -1);
        EXPECT_EQ(status_error(), error);
        json_free(doc);
    }
}

TEST(ReleaseApi, ADownloadThatCannotBeKeptSaysWhy)
{
    // The system's reason after the path, which the message names once.
#ifdef _WIN32
    const std::string renamed_onto_folder = system_text(ERROR_ACCESS_DENIED);
#else
    const std::string renamed_onto_folder = "Is a directory";
#endif
    struct Case {
        const char *what;
        const char *dest;
        const char *made;  // a file made first, or none
        std::string error;  // after the destination's path
        // A missing folder is noticed when the ".part" file is opened, before anything is sent,
        // hence 0. A folder in the destination's place shows only at the final rename, after one
        // complete request.
        size_t requests;
    };
    const Case cases[] = {
        {"into a folder that is not there", "missing/x.zip", nullptr, ".part: No such file or directory", 0},
        {"where a folder is", "x.zip", "x.zip/inside", ".part: " + renamed_onto_folder, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseFixture f;
        f.server.route("/dl/a", body("x"));
        // Making "x.zip/inside" turns x.zip into a folder that is not empty, onto which a file
        // cannot be renamed.
        if (c.made)
            write_text(f.dir.at(c.made), "x");
        std::string dest = f.dir.at(c.dest);
        std::string url = f.url("/dl/a");
        EXPECT_EQ(download(url.c_str(), dest.c_str(), sha256_of("x").c_str(), 1), -1);
        // Each row's error text begins with ".part", so the full message names the partial file
        // right after the destination's path.
        EXPECT_EQ(status_error(), std::string("Launcher: cannot ") + (c.made ? "rename " : "write ") + dest + c.error);
        EXPECT_EQ(f.server.requests().size(), c.requests);
    }
}

TEST(ReleaseApi, AWriteThatFailsSaysWhatTheSystemSaid)
{
    // A file too large for the drive, or a part of the file that another program has locked, is
    // not a full disk: the message gives the system's reason.
    ReleaseFixture f;
    // Three times the 100000 bytes that can be written, so the failure comes in the middle of the
    // download, after some of it was stored.
    const std::string data(300000, 'd');
    f.server.route("/dl/a", body(data));
    std::string dest = f.dir.at("x.zip");
    std::string url = f.url("/dl/a");
    int r;
    {
#ifdef _WIN32
        LockedFrom limit(dest + ".part", 100000);
#else
        FileSizeLimit limit(100000);
#endif
        // The restriction ends with this block. The log and the checks below must be able to use
        // files normally again.
        r = download(url.c_str(), dest.c_str(), sha256_of(data).c_str(), data.size());
    }
    // Under Wine the locked part of the file may accept the write. The download then succeeds and
    // there is no failure to check.
    if (r == 0 && under_wine()) {
        wine_differs(k_locked_write_went_through);
        return;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(status_error(), "Launcher: cannot write " + dest + ".part: write failed: " + k_write_refused);
    EXPECT_FALSE(fs::exists(dest + ".part"));
}

TEST(ReleaseApi, DownloadProgress)
{
    ReleaseFixture f;
    f.server.route("/dl/a", body(std::string(5000, 'd')));
    std::string dest = f.dir.at("x.zip");
    std::string url = f.url("/dl/a");
    // Starts from a value other than the expected one, so that the 1.0 below must come from the
    // download.
    set_progress(-1);
    // The size passed is 0, so progress has to reach its end without the caller's figure.
    ASSERT_EQ(download(url.c_str(), dest.c_str(), sha256_of(std::string(5000, 'd')).c_str(), 0), 0);
    EXPECT_FLOAT_EQ(g_status.progress, 1.0f);
}

TEST(ReleaseApi, LatestRelease)
{
    struct Case {
        const char *name;
        std::string doc;
        std::string version;  // empty: fails
        // Judged against the launcher's own 0.1.8: an older tag is a valid answer that offers no
        // update, and "0.1.8-hotfix_2" counts as newer than "0.1.8".
        int update_available;
        std::string error;
    };
    const Case cases[] = {
        {"newer with v", "{\"tag_name\": \"v0.2.0\"}", "0.2.0", 1, ""},
        {"newer without v", "{\"tag_name\": \"0.2.0\"}", "0.2.0", 1, ""},
        {"same", "{\"tag_name\": \"v0.1.8\"}", "0.1.8", 0, ""},
        {"older", "{\"tag_name\": \"v0.1.7\"}", "0.1.7", 0, ""},
        {"a later build of the same", "{\"tag_name\": \"v0.1.8-hotfix_2\"}", "0.1.8-hotfix_2", 1, ""},
        {"no tag", "{\"name\": \"v0.2.0\"}", "", 0, "Launcher: the latest release has no tag"},
        {"tag not a string", "{\"tag_name\": 2}", "", 0, "Launcher: the latest release has no tag"},
        {"a path for a tag", "{\"tag_name\": \"v../../x\"}", "", 0,
         "Launcher: the latest release's tag is not a plain version: v../../x"},
        {"a folder in the tag", "{\"tag_name\": \"v0.2/../../x\"}", "", 0,
         "Launcher: the latest release's tag is not a plain version: v0.2/../../x"},
        {"a backslash in the tag", "{\"tag_name\": \"v0.2\\\\x\"}", "", 0,
         "Launcher: the latest release's tag is not a plain version: v0.2\\x"},
        {"an empty tag", "{\"tag_name\": \"v\"}", "", 0, "Launcher: the latest release's tag is not a plain version: v"},
        {"a tag of 63 characters", "{\"tag_name\": \"v1." + std::string(61, '0') + "\"}", "1." + std::string(61, '0'), 1,
         ""},
        // Cut to fit, it would name another release: check would show it, update find no such tag.
        {"a tag of 64 characters", "{\"tag_name\": \"v1." + std::string(62, '0') + "\"}", "", 0,
         "Launcher: the latest release's tag is not a plain version: v1." + std::string(62, '0')},
        // The tag's line feed is shown escaped: no line of its own in the window or the logs.
        {"a line feed in the tag", "{\"tag_name\": \"v1\\nerror: forged\"}", "", 0,
         "Launcher: the latest release's tag is not a plain version: v1\\nerror: forged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.server.route(std::string("/repos/") + k_repo + "/releases/latest", body(c.doc));
        // 64 places hold 63 characters and the ending zero. "1." with 61 zeros fills it exactly;
        // with 62 zeros the tag is refused.
        char version[64] = "";
        JsonItem *doc = nullptr;
        int r = check_latest(version, &doc);
        EXPECT_EQ(r, c.version.empty() ? -1 : 0);
        EXPECT_EQ(status_error(), c.error);
        if (r == 0) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(std::string(g_status.latest), c.version);
            EXPECT_EQ(g_status.update_available, c.update_available);
            EXPECT_NE(doc, nullptr);
        } else {
            // A failure hands nothing over, even when the document itself was parsed and only its
            // tag was refused.
            EXPECT_EQ(doc, nullptr);
            // Earlier rows set this field, so it must have been emptied since: a failed check may
            // not go on showing the version found before.
            EXPECT_EQ(g_status.latest[0], 0);
        }
        for (const std::string &line : status_lines())
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // On success the document belongs to the caller, who has to free it.
        json_free(doc);
    }
}

TEST(ReleaseApi, LatestReleaseNotFound)
{
    ReleaseFixture f;
    char version[64];
    JsonItem *doc = nullptr;
    // No route is set, so the server answers "not found". The message must give the full address,
    // since a misspelt repo in the settings is then easy to spot.
    EXPECT_EQ(check_latest(version, &doc), -1);
    EXPECT_EQ(status_error(), "Launcher: not found: " + f.url(std::string("/repos/") + k_repo + "/releases/latest"));
}

}  // namespace
