#include "http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

Reply redirect(int status, const std::string &location)
{
    Reply r;
    r.status = status;
    r.headers.push_back({"Location", location});
    return r;
}

TestServer::TestServer()
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("the test server cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer()
{
    char c = 0;
    ssize_t w = write(stop_pipe_[1], &c, 1);
    (void)w;
    thread_.join();
    for (std::thread &t : connections_)
        t.join();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

std::string TestServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestServer::route(const std::string &path, const Reply &reply)
{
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

void TestServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections_.emplace_back([this, fd] { answer(fd); });
        }
    }
}

static bool send_all(int fd, const char *data, size_t len)
{
    while (len) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

static std::string header_value(const std::string &head, const char *name)
{
    size_t pos = 0;
    size_t nlen = strlen(name);
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (head.compare(pos, nlen, name) == 0 || strncasecmp(head.c_str() + pos, name, nlen) == 0) {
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

void TestServer::answer(int fd)
{
    // A client that never closes must not keep the server from ending.
    timeval limit = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buf, static_cast<size_t>(n));
    }
    size_t sp1 = head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    std::string path = sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply reply;
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back({path, header_value(head, "Accept"), header_value(head, "User-Agent")});
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            reply = it->second;
        } else {
            reply.status = 404;
            reply.body = "{\"message\": \"Not Found\"}";
        }
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    bool ok = send_all(fd, out.data(), out.size());
    if (ok && reply.mode == Reply::Whole) {
        send_all(fd, reply.body.data(), reply.body.size());
    } else if (ok && reply.mode == Reply::CutShort) {
        send_all(fd, reply.body.data(), reply.body.size() / 2);
    } else if (ok && reply.mode == Reply::Slow) {
        const size_t piece = 512;
        for (size_t at = 0; ok && at < reply.body.size(); at += piece) {
            ok = send_all(fd, reply.body.data() + at, std::min(piece, reply.body.size() - at));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    shutdown(fd, SHUT_WR);
    // Drain what the client still sends, so that closing does not reset the connection before
    // the client has read the answer.
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
}
