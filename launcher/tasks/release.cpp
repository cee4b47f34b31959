/*
 * Asks the release server for the latest version and downloads files that reach their final name
 * only after their SHA-256 matched. Both kinds of request run through plat_http_get with sink as
 * the receiver: a SinkState without an output stream gathers the answer in memory for the JSON
 * parser, one with a stream writes it to disk. The sink leaves its reason for stopping in that
 * state, and the caller reads it once the transfer is over. Settings and status are shared with
 * other threads and are touched under the g_status mutex.
 */
#include "tasks/release.h"

#include <stdio.h>
#include <string.h>

#include "tasks/journal.h"
#include "platform/plat.h"
#include "core/settings.h"
#include "core/str_printf.h"
#include "tasks/task.h"

// With api "x/", repo "a/b" and path "releases/latest" the result is
// "x/repos/a/b/releases/latest"; one trailing slash of the base is dropped.
void api_url(char *out, size_t size, const char *path)
{
    // Copies, so that the lock is not held while the address is put together.
    char api[sizeof g_settings.api], repo[sizeof g_settings.repo];
    SDL_LockMutex(g_status.mutex);
    str_copy(api, sizeof api, g_settings.api);
    str_copy(repo, sizeof repo, g_settings.repo);
    SDL_UnlockMutex(g_status.mutex);
    int len = static_cast<int>(strlen(api));
    if (len > 0 && api[len - 1] == '/')
        len--;
    str_printf(out, size, "%.*s/repos/%s/%s", len, api, repo, path);
}

// Takes one block of a body; a return of 1 refuses it. A refused block is neither hashed nor
// counted, so sha and total describe the same accepted bytes.
int sink(void *state, const void *data, size_t len, uint64_t content_length)
{
    SinkState *s = static_cast<SinkState *>(state);
    // A limit of 0 means none. The subtraction cannot wrap, since total never passes a limit that
    // is set: with limit 100 and total 90, a block of 10 is taken and one of 11 refused.
    if (s->limit && len > s->limit - s->total) {
        s->too_long = true;
        return 1;
    }
    if (!s->out) {
        buf_add(&s->body, data, len);
    } else if (SDL_WriteIO(s->out, data, len) < len) {
        s->write_failed = true;
        // Kept at once, because later SDL calls, such as closing the stream, may replace the error
        // text.
        str_copy(s->write_error, sizeof s->write_error, SDL_GetError());
        return 1;
    }
    sha256_update(&s->sha, data, len);
    s->total += len;
    if (content_length) {
        double p = static_cast<double>(s->total) / static_cast<double>(content_length);
        set_progress(p < 1 ? p : 1);
    }
    return 0;
}

void zip_progress(uint64_t done, uint64_t total)
{
    if (!total)
        return;
    double p = static_cast<double>(done) / static_cast<double>(total);
    set_progress(p < 1 ? p : 1);
}

// The caller frees the document with json_free; null means that the failure was already reported
// with fail.
JsonItem *get_json(const char *url)
{
    SinkState s = {};
    sha256_init(&s.sha);
    s.limit = JSON_ANSWER_LIMIT;
    char msg[512] = "";
    int status = plat_http_get(url, "application/vnd.github+json", sink, &s, msg, sizeof msg);
    JsonItem *doc = nullptr;
    // Comes before the status, so that an answer cut at the limit is reported as too long whatever
    // status the transfer ended with.
    if (s.too_long) {
        fail("%s answered more than %llu MiB, far more than a release description holds", url,
             static_cast<unsigned long long>(JSON_ANSWER_LIMIT >> 20));
    } else if (status == 200) {
        doc = s.body.len ? json_parse(s.body.data) : nullptr;
        if (!doc)
            fail("%s did not answer JSON", url);
    } else if (status == 404) {
        fail("not found: %s", url);
    } else if (status <= 0) {
        fail("%s", msg);
    } else {
        fail("%s answered HTTP %d", url, status);
    }
    buf_free(&s.body);
    return doc;
}

// On 0 the caller owns *doc; on -1 it is left untouched.
int check_latest(char version[64], JsonItem **doc)
{
    char url[1024];
    api_url(url, sizeof url, "releases/latest");
    ui_log("checking %s", url);
    JsonItem *d = get_json(url);
    if (!d)
        return -1;
    const char *tag = json_str(d, "tag_name");
    if (!tag) {
        json_free(d);
        fail("the latest release has no tag");
        return -1;
    }
    // The version names folders and files: a tag that is not a plain version could reach out
    // of them, and one cut to fit would name another release.
    const char *v = tag[0] == 'v' ? tag + 1 : tag;
    if (!plain_version(v)) {
        // Reported before the free, since tag points into the document.
        fail("the latest release's tag is not a plain version: %s", tag);
        json_free(d);
        return -1;
    }
    str_copy(version, 64, v);
    char in_use[64];
    version_in_use(in_use);
    SDL_LockMutex(g_status.mutex);
    str_copy(g_status.latest, sizeof g_status.latest, version);
    g_status.update_available = version_cmp(version, in_use) > 0 ? 1 : 0;
    SDL_UnlockMutex(g_status.mutex);
    ui_log("latest release %s, this folder %s", version, in_use);
    *doc = d;
    return 0;
}

bool file_matches(const char *path, const char *sha256, uint64_t size)
{
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path, &info) || info.type != SDL_PATHTYPE_FILE)
        return false;
    // A size of 0 means unknown; a known one spares hashing a file of the wrong length.
    if (size && info.size != size)
        return false;
    char hex[65];
    return sha256_file(path, hex) == 0 && strcmp(hex, sha256) == 0;
}

// The hash is compared as text, so sha256 must be spelled the way sha256_hex writes it.
int download(const char *url, const char *dest, const char *sha256, uint64_t size)
{
    char part[1100];
    str_printf(part, sizeof part, "%s.part", dest);
    SinkState s = {};
    sha256_init(&s.sha);
    // A body longer than the size given is refused as soon as it passes that size: nothing of a
    // hostile server's endless answer reaches the disk beyond it.
    s.limit = size;
    s.out = SDL_IOFromFile(part, "wb");
    if (!s.out) {
        fail("cannot write %s: %s", part, error_reason(part));
        return -1;
    }
    ui_log("downloading %s", url);
    char msg[512] = "";
    int status = plat_http_get(url, "application/octet-stream", sink, &s, msg, sizeof msg);
    // Closing can flush buffered data, so its failure counts as a failed write.
    bool closed = SDL_CloseIO(s.out);
    if (s.write_failed || !closed) {
        // What the system said, not a guess: a full disk, a quota, a file too large for the drive.
        char why[256];
        // Copied before the removal, which may set an error of its own.
        str_copy(why, sizeof why, s.write_failed ? s.write_error : SDL_GetError());
        SDL_RemovePath(part);
        fail("cannot write %s: %s", part, why);
        return -1;
    }
    if (s.too_long) {
        SDL_RemovePath(part);
        fail("the download of %s is longer than the %llu bytes expected", url, static_cast<unsigned long long>(size));
        return -1;
    }
    if (status != 200) {
        SDL_RemovePath(part);
        if (status <= 0)
            fail("%s", msg);
        else
            fail("%s answered HTTP %d", url, status);
        return -1;
    }
    char hex[65];
    sha256_hex(&s.sha, hex);
    // The sink stops only a body that is too long; one that is too short is caught here.
    if (strcmp(hex, sha256) != 0 || (size && size != s.total)) {
        SDL_RemovePath(part);
        fail("the download of %s does not match its SHA-256 (got %s, %llu bytes; expected %s, %llu bytes)", url, hex,
             static_cast<unsigned long long>(s.total), sha256, static_cast<unsigned long long>(size));
        return -1;
    }
    if (plat_rename(part, dest) != 0) {
        fail("cannot rename %s: %s", part, SDL_GetError());
        return -1;
    }
    ui_log("checked %s: sha256 %s", dest, hex);
    return 0;
}
