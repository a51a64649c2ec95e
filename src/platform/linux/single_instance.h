// The single-instance guard on Linux: a per-user Unix-domain socket.
//
// The first instance binds and listens on the socket; a later launch
// connects, sends its working folder and arguments, and exits. A socket file
// that nobody answers (the holder died) is removed and taken over. A lock
// file beside the socket keeps two launches from taking over at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework.h"

typedef struct _GMainContext GMainContext;

namespace zelmapp::platform::lnx {

// Largest hand-over message accepted; a larger launch fails to hand over.
inline constexpr std::size_t kHandoverCap = 64 * 1024;

// $XDG_RUNTIME_DIR/<identifier>.sock, or /tmp/<identifier>-<uid>.sock when
// XDG_RUNTIME_DIR is unset or not absolute. Fails with code "invalid" for an
// identifier that is empty or names a folder.
Result<std::filesystem::path> instance_socket_path(const std::string& identifier);

// The hand-over message: a marker, the working folder and each argument, each ending in NUL.
std::string encode_handover(const std::string& cwd, const std::vector<std::string>& args);
// None for a message that does not have that form.
std::optional<std::pair<std::string, std::vector<std::string>>> decode_handover(std::string_view message);

class SingleInstanceGuard {
public:
    // Connections are accepted and read by sources attached to `context`, so
    // the handler runs on the thread that runs that context's loop.
    explicit SingleInstanceGuard(GMainContext* context);
    // Stops listening and removes the socket file, if it is still the one we made.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Primary: we listen now, and `on_second_launch` gets each later launch
    // whose peer runs as our user. HandedOver: a running instance took
    // `cwd` and `args`. Errors: "invalid" (identifier), "unsafe" (the socket
    // or lock path is a link or belongs to another user), "too_long" (the
    // message passes kHandoverCap), "io" (a socket call failed), "claimed"
    // (this guard already holds a claim).
    Result<InstanceClaim> claim(const std::string& identifier, const std::vector<std::string>& args,
                                const std::string& cwd, SecondLaunchHandler on_second_launch);

    // Removes the socket file now, if it is still ours, and leaves the rest
    // as it is: for a process that ends without destroying its state.
    void remove_socket();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelmapp::platform::lnx
