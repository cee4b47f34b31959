#include "platform/plat_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

std::string resolve(const char *base, const char *ref)
{
    char *r = url_resolve(base, ref);
    std::string s = r ? r : "<none>";
    free(r);
    return s;
}

TEST(UrlResolve, ReferenceResolutionExamples)
{
    // The normal and abnormal examples of RFC 3986, section 5.4.
    const char *base = "http://a/b/c/d;p?q";
    const struct {
        const char *ref, *target;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // Redirects as servers send them.
        {"Https://objects.example.com/x", "Https://objects.example.com/x"},
        {"HTTP://a/./b/../c", "HTTP://a/c"},
        {"//cdn.example.com/f?sig=1", "http://cdn.example.com/f?sig=1"},
        {"1x:y", "http://a/b/c/1x:y"},  // not a scheme's syntax: a relative path
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(resolve(base, c.ref), c.target);
    }
    EXPECT_EQ(resolve("http://a", "g"), "http://a/g");
    EXPECT_EQ(resolve("/relative/base", "g"), "<none>");
}

TEST(UrlResolve, LongLocationsKeepEveryByte)
{
    // A signed release-asset URL runs well past any fixed URL buffer.
    std::string query = "X-Amz-Signature=" + std::string(3000, 'f') + "&response-content-disposition=attachment";
    std::string name = std::string(400, 'n') + ".zip";
    std::string location = "https://objects.example.com/release-assets/1/" + name + "?" + query;
    EXPECT_EQ(resolve("https://github.com/o/r/releases/download/v1/a.zip", location.c_str()), location);
    EXPECT_EQ(resolve(location.c_str(), "../2/x"), "https://objects.example.com/release-assets/2/x");

    UrlParts p;
    ASSERT_EQ(url_split(location.c_str(), &p), 0);
    EXPECT_STREQ(p.host, "objects.example.com");
    EXPECT_EQ(std::string(p.target), "/release-assets/1/" + name + "?" + query);
    url_parts_free(&p);
}

TEST(UrlSplit, PartsAndPlainHttpRule)
{
    const struct {
        const char *url;
        int result;
        const char *host, *target;
        int port, https, allowed;
    } cases[] = {
        {"https://api.github.com/repos/o/r/releases/latest", 0, "api.github.com", "/repos/o/r/releases/latest", 443, 1, 1},
        {"HTTPS://api.github.com", 0, "api.github.com", "/", 443, 1, 1},
        {"http://127.0.0.1:8080/x?a=1#frag", 0, "127.0.0.1", "/x?a=1", 8080, 0, 1},
        {"http://localhost/a/./b/../c", 0, "localhost", "/a/c", 80, 0, 1},
        {"http://localhost:/x", 0, "localhost", "/x", 80, 0, 1},
        {"Http://example.com/x", 0, "example.com", "/x", 80, 0, 0},
        {"http://LOCALHOST/x", 0, "LOCALHOST", "/x", 80, 0, 0},  // only the exact names
        {"http://localhost.example.com/", 0, "localhost.example.com", "/", 80, 0, 0},
        {"http://127.0.0.1@example.com/", 0, "example.com", "/", 80, 0, 0},  // the host follows the "@"
        {"https://user:secret@example.com/x", 0, "example.com", "/x", 443, 1, 1},
        {"http://[::1]:9/x", 0, "[::1]", "/x", 9, 0, 0},
        {"http://localhost/a b\r\nX-Evil: 1", 0, "localhost", "/a%20b%0D%0AX-Evil:%201", 80, 0, 1},
        {"http://localhost/caf\xC3\xA9?q=\"x\"", 0, "localhost", "/caf%C3%A9?q=%22x%22", 80, 0, 1},
        {"ftp://example.com/x", -1, nullptr, nullptr, 0, 0, 0},
        {"/just/a/path", -1, nullptr, nullptr, 0, 0, 0},
        {"http:/x", -1, nullptr, nullptr, 0, 0, 0},
        {"http:///x", -1, nullptr, nullptr, 0, 0, 0},
        {"http://127.0.0.%31/x", -1, nullptr, nullptr, 0, 0, 0},  // escapes in a host are refused
        {"http://local host/", -1, nullptr, nullptr, 0, 0, 0},
        {"http://localhost:0/", -1, nullptr, nullptr, 0, 0, 0},
        {"http://localhost:65536/", -1, nullptr, nullptr, 0, 0, 0},
        {"http://localhost:80x/", -1, nullptr, nullptr, 0, 0, 0},
        {"http://[::1/", -1, nullptr, nullptr, 0, 0, 0},
        {"not a url", -1, nullptr, nullptr, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        UrlParts p;
        ASSERT_EQ(url_split(c.url, &p), c.result);
        EXPECT_EQ(url_allowed(&p), c.allowed);
        if (c.result == 0) {
            EXPECT_STREQ(p.host, c.host);
            EXPECT_STREQ(p.target, c.target);
            EXPECT_EQ(p.port, c.port);
            EXPECT_EQ(p.https, c.https);
        } else {
            EXPECT_EQ(p.host, nullptr);
            EXPECT_EQ(p.target, nullptr);
        }
        url_parts_free(&p);
    }
}

}  // namespace
