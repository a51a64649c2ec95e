// The program's end. Whatever asks for it (SIGTERM, SIGINT or SIGHUP, Quit
// in the tray, the last window's rules) only ends the event loop; the end
// itself runs one way, in this order:
//
//  1. The end begins (begin_end, on the loop's exit event, on the main
//     thread). It is marked begun, so from here nothing more is typed or
//     pasted and every thread pausing on the end wakes; intake stops (no page
//     loads and no window events reach the core; the loop no longer runs
//     shortcuts, page commands or posted work). The session ends: a
//     recording is cancelled, its microphone let go and the quit's error row
//     filed; a decode under way stops, and its dictation files its row
//     with its recording; a dictation already typing files its own row,
//     whose delivery then says it was ended by quitting; the pending session
//     reports are drained; the user's clipboard is put back; History saved.
//  2. Every worker, keeper, timer and watcher is told to stop (end_program,
//     after the loop): the chunk worker's channel closes, the task runtime
//     takes no more work, the delivery announcer, the pill's keepers and
//     timers, the update check, the foreground watcher and any model
//     download stop, and the sound system's queries under way end (the
//     tray's microphone listing among them). Then all of them are awaited
//     together, for at most THREAD_BOUND: a thread still running then is
//     named in the log.
//  3. What must be kept is flushed: History is saved once more (the last
//     rows of a dictation that finished meanwhile), its saver and the
//     recordings writer end, the clipboard's owner thread ends; settings and
//     statistics are written as they change, so nothing of theirs is owed.
//     The log closes last (run_on closes it: the log is the process's).
//  4. The caller destroys what it made, in the reverse order of creation:
//     the App's state (the registry, latest registration first), then the
//     page host with the platform. Only when every thread has ended: when
//     one has not, nothing is destroyed and the process ends as it is, so no
//     thread ever touches freed memory.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::lib {

// How long the end waits for the program's threads, all together.
inline constexpr std::chrono::milliseconds THREAD_BOUND{1500};

// The end's beginning, as above. Idempotent; the first call does the work.
void begin_end(App& app);

// The rest of the end: the threads told to stop and awaited, then the flush
// (and first the beginning, when the loop's exit event never came). `setup_threads` are
// the handles setup kept; they are joined when every thread has ended.
// Answers the names of the threads still running at the bound, none when all
// have ended: the caller may then destroy the state and the platform.
std::vector<std::string> end_program(App& app, std::vector<std::unique_ptr<platform::ThreadHandle>>& setup_threads,
                                     std::chrono::milliseconds bound = THREAD_BOUND);

}  // namespace zelmapp::lib
