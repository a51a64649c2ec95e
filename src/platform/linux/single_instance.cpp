/*
 * Makes sure that one process per user and identifier listens on a Unix socket, and lets later
 * launches pass it their arguments. claim() takes a file lock, tries to hand its message to
 * whoever listens, and starts listening itself only when nobody does. In the listening process,
 * GLib sources on the given context accept connections, gather each message up to its end and call
 * the handler. That state has no lock, so the guard belongs on the thread that runs the context.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace zelmapp::platform::lnx {
namespace {

namespace fs = std::filesystem;

// The explicit length of 17 keeps the closing NUL, which a plain C string conversion would cut
// off. Both sides compare the whole marker, so changing it makes differing builds ignore each
// other's messages.
constexpr std::string_view kMarker{"zelmapp-launch/1\0", 17};
constexpr guint kConnectionTimeoutMs = 5000;

std::unexpected<Error> io_failure(std::string_view what, int err) {
    return fail("io", fmt::format("The single-instance guard failed to {}: {}.", what,
                                  std::generic_category().message(err)));
}

std::unexpected<Error> unsafe() {
    return fail("unsafe",
                "The single-instance socket path is a link or belongs to another user, so it is not used.");
}

// GLib calls an fd source's callback with the fd and condition; its API takes
// it as a plain GSourceFunc. Going through void(*)() says the cast is meant.
GSourceFunc fd_callback(GUnixFDSourceFunc fn) {
    return reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn));
}

// The path must fit with its closing NUL: sun_path has 108 bytes on Linux, so 107 characters pass
// and 108 are refused rather than cut to a different path.
bool make_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// Asks the kernel for the user id at the other end, which the peer cannot choose in its message. A
// failed query counts as a stranger.
bool peer_is_us(int fd) {
    struct ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// What is at the socket path now. Answers unsafe for a link or another user's file.
enum class PathState { Absent, Socket, Other };
// Uses lstat so that a link is seen as itself and not as its target. Only a missing path counts as
// absent; any other failure is passed on, because the path might still be in use.
Result<PathState> inspect(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return PathState::Absent;
        return io_failure("inspect its socket", errno);
    }
    if (S_ISLNK(st.st_mode) || st.st_uid != ::getuid()) return unsafe();
    return S_ISSOCK(st.st_mode) ? PathState::Socket : PathState::Other;
}

// Repeats because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished reader into
// an error return instead of a SIGPIPE that would end the process. On false, errno still holds the
// reason.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Closes its descriptor on every return path; release() hands it over unclosed to a longer-lived
// owner.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace

// The identifier becomes part of a file name, so slashes, NULs and the dot names are refused. For
// "app" and user 1000 the result is /run/user/1000/app.sock if XDG_RUNTIME_DIR is /run/user/1000,
// and /tmp/app-1000.sock if it is unset or relative. The user id is needed in /tmp because all
// users share that directory.
Result<fs::path> instance_socket_path(const std::string& identifier) {
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos ||
        identifier.find('\0') != std::string::npos)
        return fail("invalid", "The single-instance identifier is not a plain name.");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime) / (identifier + ".sock");
    return fs::path("/tmp") / fmt::format("{}-{}.sock", identifier, ::getuid());
}

// Ends each part with a NUL, including the last and any empty one. Directory /home with the
// arguments -x and an empty string gives the marker, then /home, NUL, -x, NUL, NUL.
std::string encode_handover(const std::string& cwd, const std::vector<std::string>& args) {
    std::string out(kMarker);
    out += cwd;
    out += '\0';
    for (const auto& a : args) {
        out += a;
        out += '\0';
    }
    return out;
}

// Undoes encode_handover and gives nullopt for a wrong marker or a message without its closing
// NUL. That closing NUL also guarantees that each find in the loop succeeds. At least one part
// exists afterwards, so taking the first as the directory is valid; an empty argument list is
// fine.
std::optional<std::pair<std::string, std::vector<std::string>>> decode_handover(std::string_view message) {
    if (message.substr(0, kMarker.size()) != kMarker) return std::nullopt;
    message.remove_prefix(kMarker.size());
    if (message.empty() || message.back() != '\0') return std::nullopt;
    std::vector<std::string> parts;
    while (!message.empty()) {
        size_t end = message.find('\0');
        parts.emplace_back(message.substr(0, end));
        message.remove_prefix(end + 1);
    }
    std::string cwd = std::move(parts.front());
    parts.erase(parts.begin());
    return std::make_pair(std::move(cwd), std::move(parts));
}

struct SingleInstanceGuard::Impl {
    // One launch that is still sending. The GLib sources hold its bare address, so it is kept
    // behind a unique_ptr and does not move when the map changes.
    struct Connection {
        Impl* owner = nullptr;
        int fd = -1;
        std::string received;
        GSource* reader = nullptr;
        GSource* timer = nullptr;
    };

    GMainContext* context;
    bool claimed = false;
    fs::path socket_path;
    int listen_fd = -1;
    // Device and inode of the socket file made by listen_here(), compared before the path is
    // removed.
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    GSource* listener = nullptr;
    std::map<int, std::unique_ptr<Connection>> connections;
    SecondLaunchHandler handler;

    explicit Impl(GMainContext* ctx) : context(ctx) {}

    // drop() erases from the map, so the loop takes the first entry anew each time. The socket
    // path is touched only by a guard that was listening, never by one that handed over.
    ~Impl() {
        while (!connections.empty()) drop(connections.begin()->second.get());
        if (listener) {
            g_source_destroy(listener);
            g_source_unref(listener);
        }
        if (listen_fd >= 0) {
            ::close(listen_fd);
            remove_own_socket();
        }
    }

    // Only our own socket goes: a successor may have taken the path over.
    void remove_own_socket() const {
        struct stat st{};
        if (::lstat(socket_path.c_str(), &st) == 0 && st.st_dev == socket_dev && st.st_ino == socket_ino)
            ::unlink(socket_path.c_str());
    }

    // Frees the connection, so the caller must not use the pointer afterwards. The sources are
    // destroyed before the descriptor is closed, since GLib must not poll a number that may soon
    // belong to another file.
    void drop(Connection* c) {
        if (c->reader) {
            g_source_destroy(c->reader);
            g_source_unref(c->reader);
        }
        if (c->timer) {
            g_source_destroy(c->timer);
            g_source_unref(c->timer);
        }
        ::close(c->fd);
        connections.erase(c->fd);
    }

    // Accepts everyone who is waiting, then returns to the main loop. The listening socket is
    // non-blocking, so the last accept fails instead of stalling the context.
    static gboolean on_listen(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                break;  // EAGAIN: nobody else waiting
            }
            if (!peer_is_us(c)) {
                ::close(c);
                continue;
            }
            self->watch(c);
        }
        return G_SOURCE_CONTINUE;
    }

    void watch(int fd) {
        auto conn = std::make_unique<Connection>();
        conn->owner = this;
        conn->fd = fd;
        conn->reader = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(conn->reader, fd_callback(on_readable), conn.get(), nullptr);
        g_source_attach(conn->reader, context);
        // The timer covers the whole connection and is not restarted by new data, so a peer that
        // sends slowly is dropped after five seconds too.
        conn->timer = g_timeout_source_new(kConnectionTimeoutMs);
        g_source_set_callback(conn->timer, on_timeout, conn.get(), nullptr);
        g_source_attach(conn->timer, context);
        connections.emplace(fd, std::move(conn));
    }

    static gboolean on_timeout(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        // Destroying the source we are dispatched from is fine; GLib keeps it alive until we return.
        c->owner->drop(c);
        return G_SOURCE_REMOVE;
    }

    // Called whenever data arrives, so a message may be gathered over several calls in received.
    // An empty socket keeps the source for the next call; the end of the stream leads to decoding.
    // The size is tested after each block, which bounds the memory one peer can take up.
    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        Impl* self = c->owner;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                c->received.append(buf, static_cast<size_t>(n));
                if (c->received.size() > kHandoverCap) {
                    self->drop(c);
                    return G_SOURCE_REMOVE;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            break;  // end of the message, or a failed read
        }
        // The text is moved out first because drop() frees the connection. Dropping before the
        // handler runs means that nothing of this connection is left while outside code executes.
        std::string message = std::move(c->received);
        self->drop(c);
        if (auto launch = decode_handover(message); launch && self->handler)
            self->handler(std::move(launch->second), std::move(launch->first));
        return G_SOURCE_REMOVE;
    }

    // Answers HandedOver when a live holder took the message, none when the
    // path is free (absent, or a stale socket now removed).
    Result<std::optional<InstanceClaim>> try_hand_over(const std::string& message) {
        PathState state = ZELM_TRY(inspect(socket_path));
        if (state == PathState::Absent) return std::optional<InstanceClaim>{};
        if (state == PathState::Other) {
            // A leftover of ours that is not a socket: clear it for the socket.
            if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return io_failure("clear its path", errno);
            return std::optional<InstanceClaim>{};
        }
        sockaddr_un addr;
        if (!make_address(socket_path, addr)) return fail("invalid", "The single-instance socket path is too long.");
        ScopedFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0) return io_failure("make a socket", errno);
        int rc;
        do {
            rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int err = errno;
            if (err == ECONNREFUSED || err == ENOENT) {
                // Nobody listens: the holder is gone. Take its place.
                if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return io_failure("remove a stale socket", errno);
                return std::optional<InstanceClaim>{};
            }
            return io_failure("reach the running instance", err);
        }
        // Tested before any byte is written, so the arguments and directory go only to a process
        // of the same user.
        if (!peer_is_us(s.get())) return unsafe();
        // Without a limit, a holder that has stopped reading could block this launch for good,
        // along with others waiting for the lock. The end of the sending side after the write
        // tells the reader that the message is complete.
        timeval timeout{5, 0};
        ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (!write_all(s.get(), message)) return io_failure("hand over to the running instance", errno);
        ::shutdown(s.get(), SHUT_WR);
        return std::optional<InstanceClaim>{InstanceClaim::HandedOver};
    }

    Status listen_here() {
        sockaddr_un addr;
        if (!make_address(socket_path, addr)) return fail("invalid", "The single-instance socket path is too long.");
        ScopedFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s.get() < 0) return io_failure("make a socket", errno);
        // The socket file takes its mode from the umask: owner only.
        mode_t old_mask = ::umask(0177);
        // The mask 0177 leaves at most mode 0600. It applies to the whole process, so it is put
        // back at once, with errno from bind saved before that.
        int rc = ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int err = errno;
        ::umask(old_mask);
        if (rc != 0) return io_failure("bind its socket", err);
        ::chmod(socket_path.c_str(), 0600);
        if (::listen(s.get(), 16) != 0) {
            err = errno;
            ::unlink(socket_path.c_str());
            return io_failure("listen", err);
        }
        struct stat st{};
        if (::lstat(socket_path.c_str(), &st) == 0) {
            socket_dev = st.st_dev;
            socket_ino = st.st_ino;
        }
        listen_fd = s.release();
        listener = g_unix_fd_source_new(listen_fd, G_IO_IN);
        g_source_set_callback(listener, fd_callback(on_listen), this, nullptr);
        g_source_attach(listener, context);
        return {};
    }
};

SingleInstanceGuard::SingleInstanceGuard(GMainContext* context) : impl_(std::make_unique<Impl>(context)) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

// Frees the path early while the descriptor stays open. The destructor's later attempt finds no
// file of ours and does nothing.
void SingleInstanceGuard::remove_socket() {
    if (impl_->listen_fd >= 0) impl_->remove_own_socket();
}

// Gives HandedOver when a running holder took the message and Primary when this process now
// listens; the handler is kept only in the second case. After an error claimed stays false, so the
// call may be repeated. The message is built and measured before anything on disk is touched.
Result<InstanceClaim> SingleInstanceGuard::claim(const std::string& identifier, const std::vector<std::string>& args,
                                                 const std::string& cwd, SecondLaunchHandler on_second_launch) {
    if (impl_->claimed) return fail("claimed", "The single-instance guard is already claimed.");
    impl_->socket_path = ZELM_TRY(instance_socket_path(identifier));
    std::string message = encode_handover(cwd, args);
    if (message.size() > kHandoverCap)
        return fail("too_long", "The arguments are too long to hand over to the running instance.");

    // Launches take turns: without this, two launches that both find a stale
    // socket could each remove the other's fresh one.
    fs::path lock_path = impl_->socket_path;
    lock_path += ".lock";
    // O_NOFOLLOW makes the open fail with ELOOP if the lock's name is a link. The lock lasts until
    // this object closes the descriptor at the end of claim(), after listening has begun; the file
    // itself stays for the next launch.
    ScopedFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        if (errno == ELOOP) return unsafe();
        return io_failure("open its lock", errno);
    }
    struct stat st{};
    if (::fstat(lock.get(), &st) != 0) return io_failure("open its lock", errno);
    if (st.st_uid != ::getuid()) return unsafe();
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return io_failure("take its lock", errno);
    }

    auto handed = ZELM_TRY(impl_->try_hand_over(message));
    if (handed) return *handed;
    ZELM_TRY_VOID(impl_->listen_here());
    impl_->claimed = true;
    impl_->handler = std::move(on_second_launch);
    return InstanceClaim::Primary;
}

}  // namespace zelmapp::platform::lnx
