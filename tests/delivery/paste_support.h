// Helpers of the paste tests: a paste driven on the simulated clock, the
// wait for the clipboard to come back, and the Notepad fixture.
#pragma once

#include "delivery/clipboard_lane.h"
#include "support.h"

namespace zelmapp::delivery_testing {

using inject::SendOutcome;
using Kind = SendOutcome::Kind;
using platform::MonoTime;
using platform::sim::SimPasteReader;

inline constexpr auto ALWAYS = [] { return true; };

struct PasteRun {
    SendOutcome outcome;
    MonoTime chord{};
};

// Runs `f` on a thread of its own and moves the clock 1 ms at a time, only
// while that thread waits on the clock and the threads the clock does not
// drive have caught up; `each_turn` runs before every move. Answers f's
// value and the simulated time it took.
template <class F, class Each>
auto on_clock(TestApp& t, F f, Each each_turn) {
    using R = std::invoke_result_t<F&>;
    std::optional<R> result;
    std::atomic<bool> done{false};
    MonoTime start = t.clock().now();
    std::thread worker([&] {
        result.emplace(f());
        done = true;
    });
    const auto id = worker.get_id();
    while (!done) {
        each_turn();
        // A real pause first: the owner thread answers lane jobs in real time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (t.clock().sleeping(id)) {
            t.settle();
            if (t.clock().sleeping(id)) t.clock().advance(1ms);
        }
    }
    worker.join();
    return std::pair{std::move(*result), t.clock().now() - start};
}

template <class F>
auto on_clock(TestApp& t, F f) {
    return on_clock(t, std::move(f), [] {});
}

// Pastes `text` into the foreground and answers the outcome and the
// moment of the chord (the V press).
inline PasteRun paste(TestApp& t, const std::string& text, inject::PasteContext ctx) {
    int before = t.keyboard().paste_chords();
    std::optional<MonoTime> chord;
    auto [out, _] = on_clock(
        t, [&] { return inject::paste_text(t.app(), text, ALWAYS, ctx); },
        [&] {
            if (!chord && t.keyboard().paste_chords() > before) chord = t.clock().now();
        });
    if (!chord && t.keyboard().paste_chords() > before) chord = t.clock().now() - 20ms;
    return PasteRun{out, chord.value_or(MonoTime{})};
}

// Steps the clock 1 ms at a time until the clipboard holds `want` again;
// answers when, or none within `limit`. Waits for the restore to end.
inline std::optional<MonoTime> until_clipboard(TestApp& t, const std::optional<std::string>& want,
                                               platform::Duration limit) {
    auto start = t.clock().now();
    std::optional<MonoTime> seen;
    while (!seen && t.clock().now() - start < limit) {
        t.clock().advance(1ms);
        // Threads woken by a notify rather than the clock get their moment.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        t.settle();
        if (t.clipboard().contents() == want) seen = t.clock().now();
    }
    for (int i = 0; i < 1000 && t.machinery().restores_running.load() > 0; ++i) std::this_thread::sleep_for(1ms);
    return seen;
}

inline long long ms(platform::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Notepad in front with its rich edit control focused; the user's own
// text on the clipboard.
struct PasteFixture : ::testing::Test {
    TestApp t;
    LogRecorder log;
    void SetUp() override {
        t.notepad();
        t.clipboard().copy_from_other_app("mine");
    }
};

}  // namespace zelmapp::delivery_testing
