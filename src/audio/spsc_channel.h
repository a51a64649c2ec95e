// A bounded single-producer single-consumer channel that never locks,
// waits or allocates on either side's try operations, so the capture
// callback can use it on the audio system's real-time thread.
//
// The receiving side can also wait for a value through platform::Clock. A
// sender never notifies (notifying a condition variable takes a lock), so
// the wait looks again every POLL; on the simulated clock each such look is
// one deadline that the test's advance passes.
//
// Dropping either end closes the channel. Values already sent are still
// received after the sender is gone; only then does the receiver see Closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace zelmapp::audio {

enum class SendResult { Sent, Full, Closed };
enum class RecvResult { Value, Empty, Closed };

namespace detail {

template <class T>
struct SpscCore {
    explicit SpscCore(std::size_t capacity) : slots(capacity + 1) {}
    std::vector<T> slots;                 // one slot stays free to tell full from empty
    std::atomic<std::size_t> head{0};     // next slot to read (consumer)
    std::atomic<std::size_t> tail{0};     // next slot to write (producer)
    std::atomic<bool> sender_gone{false};
    std::atomic<bool> receiver_gone{false};
};

// What both ends share: the core, and the flag `Gone` that says this end
// is gone, raised when it closes, is dropped or is moved onto.
template <class T, std::atomic<bool> SpscCore<T>::* Gone>
class SpscEnd {
public:
    SpscEnd() = default;
    explicit SpscEnd(std::shared_ptr<SpscCore<T>> core) : core_(std::move(core)) {}
    SpscEnd(SpscEnd&&) noexcept = default;
    SpscEnd& operator=(SpscEnd&& other) noexcept {
        close();
        core_ = std::move(other.core_);
        return *this;
    }
    ~SpscEnd() { close(); }

    void close() {
        if (core_) ((*core_).*Gone).store(true, std::memory_order_release);
        core_.reset();
    }

protected:
    std::shared_ptr<SpscCore<T>> core_;
};

}  // namespace detail

template <class T>
class SpscSender : public detail::SpscEnd<T, &detail::SpscCore<T>::sender_gone> {
    using End = detail::SpscEnd<T, &detail::SpscCore<T>::sender_gone>;
    using End::core_;

public:
    using End::End;

    // Moves `value` into the channel when there is room; on Full or Closed
    // `value` is left as it was.
    SendResult try_send(T& value) {
        if (!core_ || core_->receiver_gone.load(std::memory_order_acquire)) return SendResult::Closed;
        const std::size_t tail = core_->tail.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) % core_->slots.size();
        if (next == core_->head.load(std::memory_order_acquire)) return SendResult::Full;
        core_->slots[tail] = std::move(value);
        core_->tail.store(next, std::memory_order_release);
        return SendResult::Sent;
    }

    bool connected() const { return core_ && !core_->receiver_gone.load(std::memory_order_acquire); }
};

template <class T>
class SpscReceiver : public detail::SpscEnd<T, &detail::SpscCore<T>::receiver_gone> {
    using End = detail::SpscEnd<T, &detail::SpscCore<T>::receiver_gone>;
    using End::core_;

public:
    static constexpr std::chrono::milliseconds POLL{5};

    using End::End;

    // Takes the oldest value into `out`; Empty when none waits, Closed when
    // none waits and the sender is gone.
    RecvResult try_recv(T& out) {
        if (!core_) return RecvResult::Closed;
        // The sender's flag is read before the slots, so a value sent just
        // before it closed is never missed.
        const bool gone = core_->sender_gone.load(std::memory_order_acquire);
        const std::size_t head = core_->head.load(std::memory_order_relaxed);
        if (head == core_->tail.load(std::memory_order_acquire)) return gone ? RecvResult::Closed : RecvResult::Empty;
        out = std::move(core_->slots[head]);
        core_->head.store((head + 1) % core_->slots.size(), std::memory_order_release);
        return RecvResult::Value;
    }

    // Waits up to `timeout` (on `clock`) for a value, looking again every
    // `poll`. Empty means the time ran out. Not for the real-time thread.
    RecvResult recv_for(platform::Clock& clock, platform::Duration timeout, T& out, platform::Duration poll = POLL) {
        const platform::MonoTime deadline = clock.now() + timeout;
        for (;;) {
            const RecvResult r = try_recv(out);
            if (r != RecvResult::Empty) return r;
            const platform::MonoTime now = clock.now();
            if (now >= deadline) return RecvResult::Empty;
            if (!waiter_) waiter_ = std::make_unique<Waiter>();
            std::unique_lock lock(waiter_->mu);
            clock.wait_until(lock, waiter_->cv, std::min<platform::MonoTime>(deadline, now + poll),
                             [] { return false; });
        }
    }

private:
    // Only for timed waits: nobody notifies it.
    struct Waiter {
        std::mutex mu;
        std::condition_variable_any cv;
    };
    std::unique_ptr<Waiter> waiter_;
};

template <class T>
struct SpscChannel {
    SpscSender<T> sender;
    SpscReceiver<T> receiver;
};

template <class T>
SpscChannel<T> make_spsc_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::SpscCore<T>>(capacity);
    return {SpscSender<T>(core), SpscReceiver<T>(core)};
}

}  // namespace zelmapp::audio
