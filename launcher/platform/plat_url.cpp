/*
 * Turns URL text into the parts a request needs and works out where a redirect leads. Both
 * url_resolve and url_split start from parse_ref, which takes any text without failing; the checks
 * on scheme, host and port come only in url_split. The text that url_resolve returns is therefore
 * unchecked, and has to go through url_split and then url_allowed before anything connects to it.
 * Nothing is kept between calls, and the strings handed out come from malloc and belong to the
 * caller.
 */
#include "platform/plat_url.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// A URI reference split into its five components; an absent component differs from an empty
// one ("http://h/p?" has an empty query, "http://h/p" none).
struct Ref {
    bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
    std::string scheme, authority, path, query, fragment;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme is the text before the first ":" when that text is a scheme's syntax and no "/",
// "?" or "#" comes before the ":"; otherwise the reference has none (a relative path such as
// "a:b" needs to be written "./a:b").
Ref parse_ref(const std::string &s)
{
    Ref r;
    size_t pos = 0;
    size_t colon = s.find_first_of(":/?#");
    if (colon != std::string::npos && colon > 0 && s[colon] == ':' && is_alpha(s[0])) {
        bool ok = true;
        for (size_t i = 1; i < colon; i++) {
            char c = s[i];
            ok = ok && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
        }
        if (ok) {
            r.has_scheme = true;
            r.scheme = s.substr(0, colon);
            pos = colon + 1;
        }
    }
    // pos may equal the length here, as for "http:"; compare accepts that position and finds no
    // match.
    if (s.compare(pos, 2, "//") == 0) {
        size_t end = s.find_first_of("/?#", pos + 2);
        if (end == std::string::npos)
            end = s.size();
        r.has_authority = true;
        r.authority = s.substr(pos + 2, end - pos - 2);
        pos = end;
    }
    // Stopping at whichever of "?" and "#" comes first keeps a "?" inside a fragment: "p#a?b" has
    // the fragment "a?b" and no query.
    size_t end = s.find_first_of("?#", pos);
    if (end == std::string::npos)
        end = s.size();
    r.path = s.substr(pos, end - pos);
    pos = end;
    if (pos < s.size() && s[pos] == '?') {
        end = s.find('#', pos);
        if (end == std::string::npos)
            end = s.size();
        r.has_query = true;
        r.query = s.substr(pos + 1, end - pos - 1);
        pos = end;
    }
    if (pos < s.size() && s[pos] == '#') {
        r.has_fragment = true;
        r.fragment = s.substr(pos + 1);
    }
    return r;
}

void drop_last_segment(std::string &out)
{
    // The slash goes with the segment, so "/a/b" becomes "/a"; text without a slash becomes empty,
    // and empty text stays empty, which is how ".." above the root is absorbed.
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
}

// at must not exceed the length of s, or compare throws; the loop below calls this only with i
// inside the path.
bool starts(const std::string &s, size_t at, const char *prefix) { return s.compare(at, strlen(prefix), prefix) == 0; }

bool rest_is(const std::string &s, size_t at, const char *text) { return s.compare(at, std::string::npos, text) == 0; }

// The loop of RFC 3986, section 5.2.4, reading the input from a moving start instead of
// cutting it.
std::string remove_dot_segments(const std::string &path)
{
    // For "/a/b/../c", out grows to "/a/b", "/../" cuts it back to "/a" and leaves "/c" to read,
    // and the result is "/a/c".
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        if (starts(path, i, "../")) {
            i += 3;
        } else if (starts(path, i, "./")) {
            i += 2;
        } else if (starts(path, i, "/./")) {
            i += 2;  // leaves "/" at the front of the input
        } else if (rest_is(path, i, "/.")) {
            out += '/';
            i = path.size();
        } else if (starts(path, i, "/../")) {
            i += 3;
            drop_last_segment(out);
        } else if (rest_is(path, i, "/..")) {
            drop_last_segment(out);
            out += '/';
            i = path.size();
        } else if (rest_is(path, i, ".") || rest_is(path, i, "..")) {
            i = path.size();
        } else {
            // Searching from i + 1 keeps a leading "/" with its segment and moves i forward on
            // each pass, so the loop ends; an empty segment, as in "//b", is copied as "/".
            size_t next = path.find('/', i + 1);
            if (next == std::string::npos)
                next = path.size();
            out.append(path, i, next - i);
            i = next;
        }
    }
    return out;
}

std::string merge(const Ref &base, const std::string &path)
{
    if (base.has_authority && base.path.empty())
        return "/" + path;
    // The base's last segment is replaced: "/a/b" with "c" gives "/a/c".
    size_t slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return path;
    return base.path.substr(0, slash + 1) + path;
}

std::string recompose(const Ref &t)
{
    // The flags decide, not emptiness, so an empty query keeps its "?".
    std::string s;
    if (t.has_scheme)
        s += t.scheme + ":";
    if (t.has_authority)
        s += "//" + t.authority;
    s += t.path;
    if (t.has_query)
        s += "?" + t.query;
    if (t.has_fragment)
        s += "#" + t.fragment;
    return s;
}

char *owned(const std::string &s)
{
    // malloc, because callers release the text with free(). Running out of memory ends the
    // process, so callers need no null check.
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (!p)
        abort();
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

bool same_lower(const std::string &s, const char *lower)
{
    // lower has to be in lower case already, since only s is folded. The folding covers ASCII
    // alone and does not depend on the locale.
    if (s.size() != strlen(lower))
        return false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// A name, an IPv4 address, or an IPv6 address in brackets. Percent escapes and the rarer
// characters that RFC 3986 allows in a name are refused, so that every transport connects to
// exactly the host that was checked.
bool valid_host(const std::string &h)
{
    if (h.empty())
        return false;
    if (h[0] == '[') {
        if (h.size() < 3 || h.back() != ']')
            return false;
        for (size_t i = 1; i + 1 < h.size(); i++) {
            char c = h[i];
            if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        }
        return true;
    }
    for (char c : h) {
        if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'))
            return false;
    }
    return true;
}

// Bytes that may not stand in a request line as they are (controls, space, non-ASCII and a few
// delimiters) become %XX; a line feed in a Location must never reach the request.
std::string escape_target(const std::string &t)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : t) {
        // Through a signed char, a byte such as 0xC3 would be negative and index hex out of
        // bounds; unsigned, it gives "%C3".
        unsigned char c = static_cast<unsigned char>(ch);
        // "%" is not in the list, so escapes already in the URL are not escaped twice. The range
        // test comes first because strchr would also match a zero byte.
        if (c <= 0x20 || c >= 0x7F || strchr("\"<>\\^`{|}", ch)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

char *url_resolve(const char *base_text, const char *ref_text)
{
    if (!base_text || !ref_text)
        return nullptr;
    Ref base = parse_ref(base_text);
    if (!base.has_scheme)
        return nullptr;
    Ref r = parse_ref(ref_text);
    Ref t;
    if (r.has_scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        if (r.has_authority) {
            t.has_authority = true;
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.has_query = r.has_query;
            t.query = r.query;
        } else {
            // A reference of "?q" keeps the base path and replaces the query; "#f" alone keeps
            // both.
            if (r.path.empty()) {
                t.path = base.path;
                t.has_query = r.has_query || base.has_query;
                t.query = r.has_query ? r.query : base.query;
            } else {
                t.path = remove_dot_segments(r.path[0] == '/' ? r.path : merge(base, r.path));
                t.has_query = r.has_query;
                t.query = r.query;
            }
            t.has_authority = base.has_authority;
            t.authority = base.authority;
        }
        t.has_scheme = true;
        t.scheme = base.scheme;
    }
    // The base's fragment is never inherited.
    t.has_fragment = r.has_fragment;
    t.fragment = r.fragment;
    return owned(recompose(t));
}

int url_split(const char *url, UrlParts *parts)
{
    // Cleared before the first return, so url_parts_free can be called on the parts after a
    // failure too.
    memset(parts, 0, sizeof *parts);
    if (!url)
        return -1;
    Ref r = parse_ref(url);
    if (!r.has_scheme || !r.has_authority)
        return -1;
    int https;
    if (same_lower(r.scheme, "https"))
        https = 1;
    else if (same_lower(r.scheme, "http"))
        https = 0;
    else
        return -1;
    // The user name and password go: the launcher switches authentication off.
    std::string hostport = r.authority;
    // The last "@" counts: "u@x@h" leaves the host "h".
    size_t at = hostport.rfind('@');
    if (at != std::string::npos)
        hostport.erase(0, at + 1);
    std::string host, port_text;
    bool has_port = false;
    // An IPv6 address contains colons itself, so the port is looked for only after the "]":
    // "[::1]:8080" gives "[::1]" and "8080".
    if (!hostport.empty() && hostport[0] == '[') {
        size_t close = hostport.find(']');
        if (close == std::string::npos)
            return -1;
        host = hostport.substr(0, close + 1);
        if (close + 1 < hostport.size()) {
            if (hostport[close + 1] != ':')
                return -1;
            has_port = true;
            port_text = hostport.substr(close + 2);
        }
    } else {
        size_t colon = hostport.find(':');
        // Without a colon the count is npos, and substr takes the whole text.
        host = hostport.substr(0, colon);
        if (colon != std::string::npos) {
            has_port = true;
            port_text = hostport.substr(colon + 1);
        }
    }
    if (!valid_host(host))
        return -1;
    unsigned port = https ? 443 : 80;
    if (has_port && !port_text.empty()) {
        // Five digits reach at most 99999, so the sum below cannot overflow before the range
        // check.
        if (port_text.size() > 5)
            return -1;
        port = 0;
        for (char c : port_text) {
            if (!is_digit(c))
                return -1;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535)
            return -1;
    }
    std::string path = remove_dot_segments(r.path);
    std::string target;
    if (path.empty() || path[0] != '/')
        target = "/";
    target += path;
    if (r.has_query) {
        target += '?';
        target += r.query;
    }
    // Allocation waits until every check has passed, so no failing return has anything to free.
    parts->host = owned(host);
    parts->target = owned(escape_target(target));
    parts->port = static_cast<uint16_t>(port);
    parts->https = https;
    return 0;
}

void url_parts_free(UrlParts *parts)
{
    free(parts->host);
    free(parts->target);
    // Clearing the pointers makes a second call harmless, as free ignores null.
    memset(parts, 0, sizeof *parts);
}

int url_allowed(const UrlParts *parts)
{
    if (!parts || !parts->host)
        return 0;
    if (parts->https)
        return 1;
    return strcmp(parts->host, "127.0.0.1") == 0 || strcmp(parts->host, "localhost") == 0 ? 1 : 0;
}
