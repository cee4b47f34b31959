// plat_http_get against the tests' local server, on both systems: libcurl on POSIX, WinHTTP on
// Windows. Transport failures read "<what> failed: error <code> <text>" on both; only the code
// and its text differ.
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_server.h"
#include "test_util.h"

namespace {

Reply ok(const std::string &body, Reply::Mode mode = Reply::Whole)
{
    Reply r;
    r.body = body;
    r.mode = mode;
    r.headers.push_back({"Set-Cookie", "session=1"});
    return r;
}

struct Sink {
    std::string body;
    uint64_t announced = 0;
    size_t stop_after = 0;  // 0: never
};

int sink(void *ctx, const void *data, size_t len, uint64_t content_length)
{
    Sink *s = static_cast<Sink *>(ctx);
    s->body.append(static_cast<const char *>(data), len);
    s->announced = content_length;
    return s->stop_after && s->body.size() >= s->stop_after ? 1 : 0;
}

TEST(PlatHttp, GetsFromTheLocalServer)
{
    TestServer server;
    std::string big(300000, 'b');
    std::string local = "localhost:" + std::to_string(server.port());
    server.route("/ok", ok("hello"));
    server.route("/big", ok(big));
    server.route("/hop", redirect(302, "/ok"));
    server.route("/hop-localhost", redirect(302, "http://" + local + "/ok"));
    server.route("/loop", redirect(302, "/loop"));
    server.route("/away", redirect(302, "http://example.invalid/x"));
    // A body cut short of its announced length is a failure, never a short success.
    server.route("/broken", ok(std::string(100, 'c'), Reply::CutShort));
    // A body longer than announced: the announced bytes are the body.
    server.route("/overlong", ok("announcedrest", Reply::Overlong));
    // Redirects as servers send them: relative with dot segments, another letter case of the
    // scheme, scheme-relative, and a signed asset URL of several kilobytes.
    std::string long_path = "/assets/" + std::string(1500, 'n') + ".zip?X-Amz-Signature=" + std::string(2500, 's');
    server.route("/dots/a/b", redirect(302, "../c/./d/../ok"));
    server.route("/dots/c/ok", ok("dots"));
    server.route("/upper", redirect(302, "HTTP://" + local + "/ok"));
    server.route("/upper-away", redirect(302, "HTTP://example.invalid/x"));
    server.route("/scheme-relative", redirect(302, "//" + local + "/ok"));
    server.route("/long", redirect(302, long_path));
    server.route(long_path, ok("long"));
    server.route("/spaced", redirect(302, "/o k"));
    server.route("/o%20k", ok("escaped"));
    server.route("/to-ftp", redirect(302, "ftp://" + local + "/ok"));
    // A later hop that fails answers for itself, never with the redirect's 302.
    int closed_port;
    {
        TestServer gone;
        closed_port = gone.port();
    }
    std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
    server.route("/to-closed", redirect(302, closed));
    server.route("/to-broken", redirect(302, "/broken"));
    server.route("/to-big", redirect(302, "/big"));

    struct Case {
        std::string url;
        const char *accept;
        int status;
        std::string body;
        std::string msg;
        size_t stop_after = 0;
        const char *wine_note = nullptr;  // what Wine does otherwise than Windows in this case
    };
    std::string b = server.base();
    const Case cases[] = {
        {b + "/ok", "application/vnd.github+json", 200, "hello", ""},
        {b + "/big", "application/octet-stream", 200, big, ""},
        {b + "/hop", nullptr, 200, "hello", ""},
        {b + "/hop-localhost", nullptr, 200, "hello", ""},
        {b + "/missing", nullptr, 404, "", ""},
        {b + "/loop", nullptr, 302, "", ""},  // redirects are not followed for ever
        {b + "/away", nullptr, -1, "", "refusing plain HTTP to another machine: http://example.invalid/x"},
        {"http://example.invalid/x", nullptr, -1, "", "refusing plain HTTP to another machine: http://example.invalid/x"},
        {b + "/big", nullptr, -1, "", "the download was stopped", 1},
        {"not a url", nullptr, -1, "", "parsing the URL failed"},
        {b + "/broken", nullptr, -1, std::string(50, 'c'), "reading the download failed: error "},
        {b + "/overlong", nullptr, 200, "announ", "", 0, "WinHTTP reads a body past its announced length"},
        {b + "/dots/a/b", nullptr, 200, "dots", ""},
        {b + "/upper", nullptr, 200, "hello", ""},
        {b + "/upper-away", nullptr, -1, "", "refusing plain HTTP to another machine: HTTP://example.invalid/x"},
        {b + "/scheme-relative", nullptr, 200, "hello", ""},
        {b + "/long", nullptr, 200, "long", "", 0, "WinHTTP cuts header lines (the Location) at 1460 bytes"},
        {b + long_path, nullptr, 200, "long", ""},
        {b + "/spaced", nullptr, 200, "escaped", ""},
        {b + "/to-ftp", nullptr, -1, "", "parsing the URL failed"},
        {closed, nullptr, -1, "", "the request failed: error "},
        {b + "/to-closed", nullptr, -1, "", "the request failed: error "},
        {b + "/to-broken", nullptr, -1, std::string(50, 'c'), "reading the download failed: error "},
        {b + "/to-big", nullptr, -1, "", "the download was stopped", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.substr(0, 120));
        Sink s;
        s.stop_after = c.stop_after;
        char msg[512] = "";
        int status = plat_http_get(c.url.c_str(), c.accept, sink, &s, msg, sizeof msg);
        if (c.wine_note && under_wine() && (status != c.status || s.body != c.body)) {
            wine_differs(c.wine_note);
            continue;
        }
        EXPECT_EQ(status, c.status) << msg;
        if (c.stop_after == 0) {
            EXPECT_EQ(s.body, c.body);
        }
        EXPECT_EQ(std::string(msg).substr(0, c.msg.size()), c.msg) << msg;
        if (c.status == 200) {
            EXPECT_EQ(s.announced, c.body.size());
        }
    }

    std::vector<TestServer::Request> reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    // Nothing went to example.invalid: each request above that reached us is one of ours.
    const TestServer::Request &first = reqs[0];
    EXPECT_EQ(first.head.rfind("GET /ok HTTP/1.1\r\n", 0), 0u) << first.head;
    EXPECT_EQ(first.agent, "Quillfen-Launcher/0.1.8");
    EXPECT_EQ(first.accept, "application/vnd.github+json");
    for (const TestServer::Request &r : reqs) {
        EXPECT_EQ(r.head.find("Cookie:"), std::string::npos) << r.head;
        EXPECT_EQ(r.head.find("Authorization:"), std::string::npos) << r.head;
    }
}

}  // namespace
