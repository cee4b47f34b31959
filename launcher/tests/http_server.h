// A small HTTP server on 127.0.0.1 (a free port) for the launcher's tests: each path answers with
// a reply that a test sets, among them redirects, slow and cut-short bodies and error statuses.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct Reply {
    enum Mode {
        Whole,     // the body at once
        Slow,      // the body in small pieces with pauses between them
        CutShort,  // announces the whole body, sends half of it and closes
        Overlong,  // announces half the body and sends all of it
    };
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Mode mode = Whole;
};

Reply redirect(int status, const std::string &location);

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base() const;
    // The reply for one path (with its query, as requested); unknown paths answer 404.
    void route(const std::string &path, const Reply &reply);

    struct Request {
        std::string path;
        std::string accept;
        std::string agent;
        std::string head;  // the request line and headers as they came
    };
    std::vector<Request> requests() const;
    int count(const std::string &path) const;

private:
    void serve();

    void answer(uintptr_t fd);

    uintptr_t listen_fd_;  // a descriptor, or a Winsock socket
    std::atomic<bool> stop_{false};
    int port_ = 0;
    mutable std::mutex lock_;
    std::map<std::string, Reply> routes_;
    std::vector<Request> requests_;
    std::thread thread_;
    std::vector<std::thread> connections_;
};
