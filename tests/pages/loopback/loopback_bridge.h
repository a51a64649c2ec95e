// A stand-in page host for Chromium, for tests only: an HTTP server on
// 127.0.0.1 that serves the core's page assets (through the simulated
// framework's asset host, so with the same policy header as the real host),
// injects a bridge script into every page, and carries the bridge's calls to
// the core as the calls of one window and the core's events back to the page.
// A page speaks for the main window unless its address names another window
// of the program ("/overlay.html?window=overlay").
//
// Every request must name the server exactly in its Host header
// ("127.0.0.1:<port>") and carry the random token: in a cookie, which the
// server sets when the first request brings the token in its query
// ("/?token=..."), and which the page's own requests then send. Anything
// else is answered 403. A connection serves one request after another for
// as long as the browser keeps it.
//
// The bridge's commands travel over one WebSocket per page
// ("/__loopback/socket?session=<id>"): a fetch costs Chromium several
// milliseconds of its own even on loopback, a socket message a tenth of that.
// The requests a page makes in one turn travel as one message, and the
// answers ready together as one (a browser spends a task on each message);
// each command is answered as soon as the core answers it, in whatever order
// the answers come. The events still come through the long poll. The bridge
// script is written into the head of each page served, as the program's own
// host injects its bridge before the page starts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/page_permissions.h"
#include "platform/sim/framework.h"

namespace zelmapp::loopback {

// One command a page sent, and how the core answered.
struct PageCall {
    std::string window;
    std::string name;
    std::string args;        // the arguments' JSON text (empty for bytes)
    std::string reply_kind;  // "success", "rejection", "bytes"; empty while the core runs it
    std::string reply;       // the reply's JSON text (empty for bytes)
};

class LoopbackBridge {
public:
    // `bridge_script` is the text of the script injected into pages.
    LoopbackBridge(platform::sim::SimFramework& framework, const PagePermissions& permissions,
                   std::string bridge_script);
    ~LoopbackBridge();
    LoopbackBridge(const LoopbackBridge&) = delete;
    LoopbackBridge& operator=(const LoopbackBridge&) = delete;

    // Listens on a random port of 127.0.0.1. False when no socket could be had.
    bool start();
    void stop();

    uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    // The address a browser opens first: it brings the token.
    std::string start_url() const;

    std::vector<PageCall> calls() const;
    std::vector<std::string> opened_links() const;
    std::vector<std::string> refused_requests() const;

private:
    struct Request {
        std::string method, target, path, query, body;
        std::map<std::string, std::string> headers;  // names in lower case
    };
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    struct Session {
        std::string window = "main";
        std::set<std::string> events;
        std::deque<nlohmann::json> queue;
        uint64_t next_listener = 1;
    };

    void accept_loop();
    void serve_connection(int fd);
    Response answer(const Request& request);
    Response serve_asset(const Request& request);
    struct Started;  // a command handed to the core, its answer to come
    Started start_invoke(const Request& request, const std::string& session);
    Response finish_invoke(Started started);
    Response invoke(const Request& request, const std::string& session);
    // The WebSocket the bridge's commands travel over; `data` holds what was
    // read past the upgrade request.
    void serve_socket(int fd, const std::string& session, std::string data);
    Response listen(const Request& request, const std::string& session);
    Response poll_events(const std::string& session);
    Response window_op(const Request& request, const std::string& session);
    std::string window_of(const std::string& session) const;
    void on_event(const platform::sim::EmittedEvent& event);
    bool authorised(const Request& request) const;

    platform::sim::SimFramework& framework_;
    const PagePermissions& permissions_;
    std::string bridge_script_;
    std::string token_;
    uint16_t port_ = 0;
    int listen_fd_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::set<int> open_fds_;  // connections being served, woken by stop()

    mutable std::mutex mu_;
    std::condition_variable events_cv_;
    bool stopping_ = false;
    std::map<std::string, Session> sessions_;
    uint64_t next_session_ = 1;
    std::vector<PageCall> calls_;
    std::vector<std::string> opened_links_;
    std::vector<std::string> refused_;
};

}  // namespace zelmapp::loopback
