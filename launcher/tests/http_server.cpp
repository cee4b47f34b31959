/*
 * Answers HTTP requests on a loopback port from a table of prepared replies and logs each request
 * before answering it. One thread polls the listening socket and starts a thread per accepted
 * connection, which reads one request head, looks up its path, sends the reply in the way its mode
 * asks and closes. The routes and the log are shared with the test's own thread, so both are
 * touched under one mutex. Small wrappers at the top hide the differences between Winsock and
 * POSIX from the rest.
 */
#include "http_server.h"

#include <errno.h>
#include <stdexcept>
#include <string.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <chrono>

// The few socket calls that differ: Winsock's sockets are handles, never inherited here (the
// launcher's children must not hold the test server's connections), and need Winsock started.
namespace {

#ifdef _WIN32
using sock_t = SOCKET;
const sock_t no_sock = INVALID_SOCKET;

sock_t open_socket()
{
    // A static local is initialised once even when threads race, so Winsock is started a single
    // time and a failed start is remembered for later calls.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return no_sock;
    // WSASocketW is used because plain socket() takes no flag against inheritance; the overlapped
    // flag is what socket() would set by itself.
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

sock_t accept_socket(sock_t s)
{
    sock_t c = accept(s, nullptr, nullptr);
    // Winsock's accept takes no flags, so the inheritance is switched off in a second step.
    if (c != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    return c;
}

void close_socket(sock_t s) { closesocket(s); }

int wait_readable(sock_t s, int ms)
{
    WSAPOLLFD p = {s, POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms);
}

void receive_limit(sock_t s, int seconds)
{
    // Winsock takes this limit as a DWORD of milliseconds, so 30 seconds become 30000; the POSIX
    // version fills a timeval instead.
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
}

long send_some(sock_t s, const char *data, size_t len)
{
    // The length is an int in Winsock, so it is capped before the cast; send_all loops until the
    // rest has gone out.
    return send(s, data, static_cast<int>(len > 65536 ? 65536 : len), 0);
}

long receive_some(sock_t s, char *buf, size_t len) { return recv(s, buf, static_cast<int>(len), 0); }

// Winsock does not report through errno, so no failure here counts as one to repeat.
bool interrupted() { return false; }

void end_sending(sock_t s) { shutdown(s, SD_SEND); }

int compare_nocase(const char *a, const char *b, size_t n) { return _strnicmp(a, b, n); }
#else
using sock_t = int;
const sock_t no_sock = -1;

sock_t open_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// accept4 sets close-on-exec in the call that makes the descriptor, so no child started in between
// can inherit it.
sock_t accept_socket(sock_t s) { return accept4(s, nullptr, nullptr, SOCK_CLOEXEC); }

void close_socket(sock_t s) { close(s); }

int wait_readable(sock_t s, int ms)
{
    pollfd p = {s, POLLIN, 0};
    return poll(&p, 1, ms);
}

void receive_limit(sock_t s, int seconds)
{
    timeval limit = {seconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Without MSG_NOSIGNAL a client that hangs up early would raise SIGPIPE and end the whole test
// program; with it send just fails.
long send_some(sock_t s, const char *data, size_t len) { return send(s, data, len, MSG_NOSIGNAL); }

long receive_some(sock_t s, char *buf, size_t len) { return recv(s, buf, len, 0); }

bool interrupted() { return errno == EINTR; }

void end_sending(sock_t s) { shutdown(s, SHUT_WR); }

int compare_nocase(const char *a, const char *b, size_t n) { return strncasecmp(a, b, n); }
#endif

}  // namespace

Reply redirect(int status, const std::string &location)
{
    Reply r;
    r.status = status;
    r.headers.push_back({"Location", location});
    return r;
}

TestServer::TestServer()
{
    sock_t s = open_socket();
    listen_fd_ = static_cast<uintptr_t>(s);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (s == no_sock || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        // A constructor that throws gets no destructor call, so the socket must be closed here.
        if (s != no_sock)
            close_socket(s);
        throw std::runtime_error("the test server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and port_ is set: a throw with the thread running
    // would destroy a joinable std::thread and end the process.
    thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer()
{
    stop_ = true;
    // serve() alone adds to connections_, so it must have ended before the vector is walked
    // without a lock.
    thread_.join();
    for (std::thread &t : connections_)
        t.join();
    close_socket(static_cast<sock_t>(listen_fd_));
}

std::string TestServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestServer::route(const std::string &path, const Reply &reply)
{
    // Setting a path again replaces its reply; a connection that has already copied the old one
    // finishes with that.
    std::lock_guard<std::mutex> hold(lock_);
    routes_[path] = reply;
}

std::vector<TestServer::Request> TestServer::requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

int TestServer::count(const std::string &path) const
{
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const Request &r : requests_)
        n += r.path == path;
    return n;
}

// Looks for the stop request between waits of a tenth of a second.
void TestServer::serve()
{
    sock_t s = static_cast<sock_t>(listen_fd_);
    while (!stop_) {
        int r = wait_readable(s, 100);
        // Checked right after the failed wait, while errno still belongs to it. A signal only
        // repeats the wait; another error ends the accepting for good.
        if (r < 0 && interrupted())
            continue;
        if (r < 0)
            return;
        if (r == 0)
            continue;
        sock_t fd = accept_socket(s);
        if (fd != no_sock)
            connections_.emplace_back([this, fd] { answer(static_cast<uintptr_t>(fd)); });
    }
}

static bool send_all(sock_t fd, const char *data, size_t len)
{
    while (len) {
        long n = send_some(fd, data, len);
        if (n < 0 && interrupted())
            continue;
        if (n <= 0)
            return false;
        // A send may take fewer bytes than offered, so the rest is offered again.
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Looks only after line ends, so the request line is never taken for a header. The colon must
// follow the name at once: "Accept" does not match "Accept-Encoding:". The first match wins,
// without its leading spaces; no match gives "".
static std::string header_value(const std::string &head, const char *name)
{
    size_t pos = 0;
    size_t nlen = strlen(name);
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (head.compare(pos, nlen, name) == 0 || compare_nocase(head.c_str() + pos, name, nlen) == 0) {
            if (head.size() > pos + nlen && head[pos + nlen] == ':') {
                size_t b = pos + nlen + 1;
                while (b < head.size() && head[b] == ' ')
                    b++;
                size_t e = head.find("\r\n", b);
                return head.substr(b, e - b);
            }
        }
    }
    return "";
}

void TestServer::answer(uintptr_t handle)
{
    sock_t fd = static_cast<sock_t>(handle);
    // A client that never closes must not keep the server from ending.
    receive_limit(fd, 30);
    std::string head;
    char buf[4096];
    // Ends at the blank line, at 64 KB, at the client's close, or on an error or timeout; whatever
    // came by then is still logged and answered.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        long n = receive_some(fd, buf, sizeof buf);
        if (n < 0 && interrupted())
            continue;
        if (n <= 0)
            break;
        head.append(buf, static_cast<size_t>(n));
    }
    size_t sp1 = head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives the six characters
    // "/a?b=1". Without two spaces the path stays empty.
    std::string path = sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply reply;
    {
        // Logged before a byte is sent, so a client that has its answer is already in count(). The
        // reply is copied, so a slow send does not hold the lock.
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back({path, header_value(head, "Accept"), header_value(head, "User-Agent"), head});
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            reply = it->second;
        } else {
            reply.status = 404;
            reply.body = "{\"message\": \"Not Found\"}";
        }
    }
    // A body of 10 bytes is announced as 5 when Overlong and as 10 when CutShort, which then sends
    // only 5.
    size_t announced = reply.mode == Reply::Overlong ? reply.body.size() / 2 : reply.body.size();
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nContent-Length: " +
                      std::to_string(announced) + "\r\nConnection: close\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    bool ok = send_all(fd, out.data(), out.size());
    if (ok && (reply.mode == Reply::Whole || reply.mode == Reply::Overlong)) {
        send_all(fd, reply.body.data(), reply.body.size());
    } else if (ok && reply.mode == Reply::CutShort) {
        send_all(fd, reply.body.data(), reply.body.size() / 2);
    } else if (ok && reply.mode == Reply::Slow) {
        const size_t piece = 512;
        // A body of 1 MiB goes out in 2048 pieces and so takes at least about 4 seconds; a failed
        // send ends it early.
        for (size_t at = 0; ok && at < reply.body.size(); at += piece) {
            ok = send_all(fd, reply.body.data() + at, std::min(piece, reply.body.size() - at));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Closes the sending side only: the client sees the end of the answer while its own bytes can
    // still be read.
    end_sending(fd);
    // Drain what the client still sends, so that closing does not reset the connection before
    // the client has read the answer.
    while (receive_some(fd, buf, sizeof buf) > 0) {
    }
    close_socket(fd);
}
