// URL handling shared by both platform layers: resolving a redirect's Location against the URL
// that answered it (the reference resolution of RFC 3986, section 5), and splitting an absolute
// http or https URL into what a request needs. No part has a length limit: a release asset's
// signed download URL runs past a kilobyte.
#pragma once

#include <stdint.h>

// The parts of an absolute http or https URL, owned (free with url_parts_free).
struct UrlParts {
    char *host;     // as written (an IPv6 address keeps its brackets)
    char *target;   // the path without dot segments ("/" when empty), then "?" and the query when
                    // there is one; bytes that may not stand in a request line are %-escaped
    uint16_t port;  // as written, else 80 or 443
    int https;      // 1 for https, 0 for http
};

// The target URI of the reference ref taken relative to the absolute URL base, with dot
// segments removed; an owned text (free with free()), or none when base has no scheme. A ref
// with a scheme of its own (in any letter case) stands for itself.
char *url_resolve(const char *base, const char *ref);

// 0 when url is an absolute http or https URL (scheme in any letter case) with a valid host and
// port; -1 otherwise, with the parts left empty. A user name and password in the URL are dropped:
// the launcher never authenticates. The fragment is dropped.
int url_split(const char *url, UrlParts *parts);
void url_parts_free(UrlParts *parts);

// 1 when the launcher may fetch from these parts: https to any host, plain http only to
// "127.0.0.1" and "localhost"; else 0.
int url_allowed(const UrlParts *parts);
