/*
 * Starts named pthreads and keeps a record of those still running. spawn files the name under a
 * fresh id, wraps the body so the entry goes when it ends, and hands both to trampoline in a
 * heap-allocated Start. Each wrapped body shares ownership of the record, so a thread can sign off
 * after its PosixThreads is gone.
 */
#include "platform/posix_threads.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace zelmapp::platform {
namespace {

// Empty on a thread that spawn did not start, so current_name() returns an empty string there.
thread_local std::string t_thread_name;

struct Start {
    std::string name;
    std::function<void()> body;
};

void* trampoline(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    t_thread_name = start->name;
    std::string short_name = kernel_thread_name(start->name);
    ::pthread_setname_np(::pthread_self(), short_name.c_str());
    auto body = std::move(start->body);
    start.reset();
    body();
    return nullptr;
}

// A pthread may be joined or detached just once: settled_ lets the first call through and makes
// later ones, the destructor's included, do nothing.
class PosixThreadHandle final : public ThreadHandle {
public:
    PosixThreadHandle(pthread_t thread, std::string name) : thread_(thread), name_(std::move(name)) {}
    ~PosixThreadHandle() override {
        if (!settled_) ::pthread_detach(thread_);
    }
    void join() override {
        if (settled_) return;
        settled_ = true;
        ::pthread_join(thread_, nullptr);
    }
    void detach() override {
        if (settled_) return;
        settled_ = true;
        ::pthread_detach(thread_);
    }
    const std::string& name() const override { return name_; }

private:
    pthread_t thread_;
    std::string name_;
    bool settled_ = false;
};

// With 4096-byte pages and a smaller system minimum, 100000 gives 104095 / 4096 = 25 whole pages,
// so 102400 bytes.
std::size_t usable_stack_size(std::size_t requested) {
    std::size_t size = requested < static_cast<std::size_t>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : requested;
    long page = ::sysconf(_SC_PAGESIZE);
    std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

}  // namespace

std::string kernel_thread_name(const std::string& name) {
    // Linux refuses a longer name instead of cutting it. Fourteen ASCII letters and a two-byte
    // character make 16 bytes, so the cut backs off from 15 to 14.
    constexpr std::size_t kMax = 15;
    if (name.size() <= kMax) return name;
    std::size_t cut = kMax;
    // Back off over continuation bytes so no character is split.
    while (cut > 0 && !utf8::is_boundary(name, cut)) --cut;
    return name.substr(0, cut);
}

Result<std::unique_ptr<ThreadHandle>> PosixThreads::spawn(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> body) {
    pthread_attr_t attr;
    if (int err = ::pthread_attr_init(&attr); err != 0)
        return fail("spawn", fmt::format("The thread {} could not be started ({}).", name,
                                         std::generic_category().message(err)));
    if (stack_bytes > 0) ::pthread_attr_setstacksize(&attr, usable_stack_size(stack_bytes));
    uint64_t id;
    {
        // Filed before the thread exists, so that even a body that ends at once finds its entry to
        // erase.
        std::lock_guard lock(live_->mu);
        id = live_->next++;
        live_->names.emplace(id, name);
    }
    auto sign_off = [live = live_, id] {
        std::lock_guard lock(live->mu);
        live->names.erase(id);
    };
    // Signs off however the body ends, once what it captured is gone too: a
    // capture's destructor may still reach the state the end waits to free.
    auto signed_body = [body = std::move(body), sign_off]() mutable {
        struct SignOff {
            const decltype(sign_off)& f;
            ~SignOff() { f(); }
        } guard{sign_off};
        // Declared after the guard, so destroyed before it: the captures are gone by the time the
        // sign-off runs.
        auto run = std::move(body);
        run();
    };
    auto start = std::make_unique<Start>(Start{name, std::move(signed_body)});
    pthread_t thread;
    int err = ::pthread_create(&thread, &attr, trampoline, start.get());
    ::pthread_attr_destroy(&attr);
    // No thread will run the sign-off, so it is done here; start still owns the body and frees it
    // on return.
    if (err != 0) {
        sign_off();
        return fail("spawn", fmt::format("The thread {} could not be started ({}).", name,
                                         std::generic_category().message(err)));
    }
    start.release();  // the thread owns it now
    return std::unique_ptr<ThreadHandle>(std::make_unique<PosixThreadHandle>(thread, name));
}

std::string PosixThreads::current_name() const { return t_thread_name; }

std::vector<std::string> PosixThreads::live_names() const {
    std::lock_guard lock(live_->mu);
    std::vector<std::string> names;
    // Ids only grow, so the names come in spawn order.
    for (const auto& [id, name] : live_->names) names.push_back(name);
    return names;
}

}  // namespace zelmapp::platform
