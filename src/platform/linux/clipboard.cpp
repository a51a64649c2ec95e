/*
 * Gives the program a Windows-style clipboard (open, change, close, numbered formats, delayed
 * text) on top of the X11 CLIPBOARD selection. One selection thread owns the X connection; callers
 * post closures to it and wait, for a bounded time, on a Cell for the answer. Changes gather in a
 * staged copy while the clipboard is open, and close publishes that copy as an immutable snapshot
 * from which other programs are served. When another program owns the selection, open fetches its
 * target list and the text is fetched on demand. Text promised but not yet made is rendered by the
 * owner window's thread, through its message queue.
 */
#include "platform/linux/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include "base/utf16.h"
#include "base/utf8.h"
#include "platform/linux/x11.h"

// Xlib names its status type with a macro; the platform's own Status is meant below.
#undef Status

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Bounds on another program's answers.
constexpr auto TARGETS_BOUND = 1500ms;
constexpr auto TEXT_BOUND = 2s;
// 32 MiB, applied to a single property read and to the running total of an INCR transfer, so
// another program cannot make this one buffer without end.
constexpr std::size_t READ_LIMIT = 32u << 20;
// How long a reader waits for the owner window's thread to render the text.
constexpr auto RENDER_BOUND = 5s;
// An INCR transfer whose reader stops taking chunks is dropped after this.
constexpr auto INCR_IDLE = 10s;
constexpr auto HAND_OVER_BOUND = 2s;
// Bounds the wait for short jobs on the selection thread, such as taking the selection or naming
// atoms.
constexpr auto COMMAND_BOUND = 3s;

constexpr uint32_t CF_DIB = 8;     // a picture: not text
constexpr uint32_t CF_HDROP = 15;  // a list of files: not text

// A target by which clipboard managers recognise a password. It is offered whenever a privacy
// format is set, and its value is then "secret".
constexpr const char* HINT_TARGET = "x-kde-passwordManagerHint";

std::unexpected<Error> no_display() {
    return fail("unavailable", "The clipboard needs an X display, and none could be opened.");
}
std::unexpected<Error> not_open() { return fail("not_open", "The clipboard is not open."); }
std::unexpected<Error> busy() { return fail("busy", "Another program has the clipboard open."); }

bool is_privacy_name(std::string_view name) {
    return std::ranges::find(PRIVACY_FORMATS, name) != PRIVACY_FORMATS.end();
}

// Any "text/plain" variant counts, whatever its charset parameter, so "text/plain;charset=utf-16"
// is text here even though unicode_text does not ask for it by name.
bool is_text_target(std::string_view name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
           name.starts_with("text/plain");
}

// These targets steer the selection protocol and carry no contents, so formats() leaves them out.
bool is_meta_target(std::string_view name) {
    return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS" ||
           name == "DELETE" || name == "INSERT_SELECTION" || name == "INSERT_PROPERTY";
}

// Each Latin-1 byte equals its code point, so 0xE9 becomes the two bytes C3 A9. The loop variable
// must be unsigned: as a signed char the same byte would be a negative number.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) utf8::append(out, c);
    return out;
}

// Code points above 0xFF have no Latin-1 byte and become '?': "é€" gives 0xE9 followed by '?'.
std::string utf8_to_latin1(const std::string& text) {
    std::string out;
    for (char32_t cp : utf8::to_u32(text)) out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    return out;
}

// UTF-16LE bytes (up to a 0 unit) as UTF-8.
std::string bytes_to_utf8(const std::vector<uint8_t>& bytes) { return utf16::to_utf8(utf16::from_le_bytes(bytes)); }

// What this program has put on the clipboard.
struct Contents {
    std::optional<std::string> text;  // UTF-8
    // Text is promised but not made yet. While this is true `text` is empty; the text is asked for
    // when a reader wants it.
    bool text_delayed = false;
    std::set<uint32_t> privacy;  // privacy format ids set
    std::map<uint32_t, std::vector<uint8_t>> other;
    bool hint() const { return !privacy.empty(); }
};

// The answer to one fetch. Only Ok carries data, in `bytes` or `items` according to the property's
// format; Refused covers an owner that declined and a property that could not be read, and Gone
// means the selection thread ended first.
struct FetchResult {
    enum class Kind : uint8_t { Ok, Refused, NoOwner, TimedOut, TooLarge, Gone } kind = Kind::Gone;
    Atom type = None;
    std::string bytes;                // format 8
    std::vector<unsigned long> items;  // format 32
};

// A one-shot answer passed between threads. It is held by shared_ptr on both sides, so an answer
// that comes after the caller gave up still lands in live memory.
template <class T>
struct Cell {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    void set(T v) {
        std::lock_guard lock(mu);
        // The first answer wins; a later one, such as a timeout racing a real answer, is dropped.
        if (!value) value = std::move(v);
        cv.notify_all();
    }
    // Answers nothing when the bound runs out. The value is copied out, not moved, so it stays in
    // the cell.
    std::optional<T> wait(std::chrono::steady_clock::duration bound) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, bound, [&] { return value.has_value(); });
        return value;
    }
};

class LinuxOwnerWindow;
class Server;

}  // namespace

// The state shared by the clipboard, its owner window and the selection thread. `mu` guards it,
// except that `sequence` is atomic and may be read without the lock.
struct LinuxClipboard::Core {
    std::mutex mu;
    // Set at the first attempt to start the server, even a failed one, so a missing display is
    // looked for once and shut_down can bar any later start.
    bool started = false;
    std::unique_ptr<Server> server;  // none without a display

    // Format ids: CF_UNICODETEXT for text; registered names from 0xC000.
    std::map<std::string, uint32_t, std::less<>> ids;
    std::map<uint32_t, std::string> names;
    // Ids are handed out upwards from here and are never reused, so an id keeps its name for the
    // life of this object.
    uint32_t next_id = 0xC000;

    bool open = false;
    // Something was staged since the open; close publishes only then.
    bool dirty = false;
    WindowId opened_owner = 0;
    // The working copy of the open clipboard. It starts as a copy of `served`, so a change adds to
    // the program's own contents until empty() or set_text() clears them.
    Contents staged;
    std::vector<std::string> foreign_targets;  // another owner's, for this open

    // Replaced as a whole and never altered in place, because the selection thread goes on reading
    // a snapshot after it has let go of the lock.
    std::shared_ptr<const Contents> served;  // on the selection now, none when another owns it
    std::atomic<uint32_t> sequence{1};
    // While the sequence number still equals this, open answers busy at once instead of waiting
    // for the same silent owner again.
    std::optional<uint32_t> hung_at;  // the sequence number at which the owner did not answer

    // Not owned. The window's destructor clears it under the lock, so it may be used only with the
    // lock held.
    LinuxOwnerWindow* owner = nullptr;
    // True from the moment a RenderFormat message is handed out until the owner thread asks for
    // its next message. Meanwhile set_data takes text without the clipboard being open.
    bool rendering = false;
    std::optional<std::vector<uint8_t>> rendered;

    // Needs the lock. A known name gets its old id back; a new one gets the next free id and is
    // entered in both maps, which must stay in step.
    uint32_t id_for_locked(std::string_view name) {
        if (auto it = ids.find(name); it != ids.end()) return it->second;
        uint32_t id = next_id++;
        ids.emplace(std::string(name), id);
        names.emplace(id, std::string(name));
        return id;
    }
    void changed() { sequence.fetch_add(1); }
    Server* ensure_server();
};

namespace {

// The message queue of the thread that renders delayed text. It has no X window of its own: the id
// is the server's hidden window. Waiting, queue and flags all use the core's lock, so a render
// request and the state it refers to change together.
class LinuxOwnerWindow final : public ClipboardOwnerWindow {
public:
    LinuxOwnerWindow(std::shared_ptr<LinuxClipboard::Core> core, WindowId id) : core_(std::move(core)), id_(id) {}
    ~LinuxOwnerWindow() override;
    WindowId window() const override { return id_; }
    Status post_lane_message() override {
        std::lock_guard lock(core_->mu);
        queue_.push_back(OwnerMessage{});
        cv_.notify_all();
        return {};
    }
    OwnerMessage next_message() override;
    // Quitting is lasting: every later next_message answers Quit, even with messages still queued.
    void quit() override {
        std::lock_guard lock(core_->mu);
        quit_ = true;
        cv_.notify_all();
    }

    // With the core's lock held (the selection thread).
    void ask_render_locked(WindowId reader, uint32_t pid) {
        queue_.push_back(OwnerMessage{OwnerMessage::Kind::RenderFormat, CF_UNICODETEXT, reader, pid});
        cv_.notify_all();
    }
    // Takes back requests not yet handed out. A render already under way goes on, and
    // finish_render_locked decides whether its text can still be used.
    void drop_render_locked() {
        std::erase_if(queue_, [](const OwnerMessage& m) { return m.kind == OwnerMessage::Kind::RenderFormat; });
    }

private:
    // Commits what the render set; answers whether a render was in progress.
    bool finish_render_locked();

    // Shared ownership keeps the lock and the state alive even when this window outlives the
    // clipboard object.
    std::shared_ptr<LinuxClipboard::Core> core_;
    WindowId id_;
    std::condition_variable cv_;
    std::deque<OwnerMessage> queue_;
    bool quit_ = false;
    bool in_render_ = false;
};

// The selection thread and its X connection.
class Server {
public:
    explicit Server(LinuxClipboard::Core& core) : core_(core) {}
    ~Server() { stop(); }

    // Opens the display, creates the hidden window and starts the thread. The thread comes last,
    // so it finds every atom and the pipe ready, and from then until stop has joined it the X
    // connection is used on that thread alone.
    bool start() {
        dpy_ = x11::open_display();
        if (!dpy_) return false;
        int fixes_error = 0;
        // Without the XFixes extension, -1 keeps handle from mistaking another event for an owner
        // change; changes by other programs are then not counted in the sequence number.
        if (!XFixesQueryExtension(dpy_, &fixes_event_, &fixes_error)) fixes_event_ = -1;
        Window root = DefaultRootWindow(dpy_);
        XSetWindowAttributes attrs{};
        // Property events on this window carry both the server time and the arriving chunks of an
        // INCR transfer.
        attrs.event_mask = PropertyChangeMask;
        win_ = XCreateWindow(dpy_, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attrs);
        auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        incr_ = atom("INCR");
        utf8_ = atom("UTF8_STRING");
        text_ = atom("TEXT");
        plain_utf8_ = atom("text/plain;charset=utf-8");
        plain_ = atom("text/plain");
        hint_ = atom(HINT_TARGET);
        manager_ = atom("CLIPBOARD_MANAGER");
        save_targets_ = atom("SAVE_TARGETS");
        multiple_ = atom("MULTIPLE");
        atom_pair_ = atom("ATOM_PAIR");
        save_prop_ = atom("ZELMAPP_SAVE");
        time_prop_ = atom("ZELMAPP_TIME");
        // Four properties are used in turn, so a late answer to a fetch given up earlier lands in
        // a different property from the one now awaited.
        for (int i = 0; i < 4; ++i) fetch_props_[i] = atom(("ZELMAPP_SELECTION_" + std::to_string(i)).c_str());
        long max_request = XExtendedMaxRequestSize(dpy_) ? XExtendedMaxRequestSize(dpy_) : XMaxRequestSize(dpy_);
        // The request limit counts 4-byte units, and 256 bytes are left for the request's own
        // header. With 65535 units this is 262140 - 256 = 261884 bytes, just under the cap of
        // 262144.
        incr_above_ = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 256, 256u << 10);
        if (fixes_event_ >= 0) {
            XFixesSelectSelectionInput(dpy_, root, clipboard_,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        }
        XSync(dpy_, False);
        int fds[2];
        // Both ends must not block: the loop empties the pipe by reading until a read fails, and a
        // caller must not hang on a full pipe.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            x11::close_display(dpy_);
            dpy_ = nullptr;
            return false;
        }
        wake_read_ = fds[0];
        wake_write_ = fds[1];
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "zelmapp-x-clipb");
            loop();
        });
        return true;
    }

    WindowId window() const { return win_; }

    // Runs `f` on the selection thread.
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(cmd_mu_);
            commands_.push_back(std::move(f));
        }
        // The byte follows the queued command, so a thread woken by it finds the command. If the
        // pipe is full the write fails harmlessly, as the bytes already in it wake the thread.
        char c = 1;
        (void)!::write(wake_write_, &c, 1);
    }

    // Takes the selection for `contents`; false when another program kept it.
    bool publish(std::shared_ptr<const Contents> contents) {
        auto cell = std::make_shared<Cell<bool>>();
        post([this, contents, cell] { cell->set(take_selection(contents)); });
        // No answer within the bound also counts as false.
        return cell->wait(COMMAND_BOUND).value_or(false);
    }

    // Another owner's answer for `target`, waiting at most `bound`.
    FetchResult fetch(const std::string& target, std::chrono::steady_clock::duration bound) {
        auto cell = std::make_shared<Cell<FetchResult>>();
        // The deadline runs from the call, not from the start of the conversion, so time spent
        // queued behind another fetch counts against it.
        SteadyTime deadline = std::chrono::steady_clock::now() + bound;
        post([this, target, cell, deadline] {
            fetches_.push_back(Fetch{XInternAtom(dpy_, target.c_str(), False), deadline, cell});
            // One conversion runs at a time. A fetch that finds others queued is started by
            // finish_fetch when its turn comes.
            if (fetches_.size() == 1) start_fetch();
        });
        // The extra 500 ms lets the selection thread's own deadline fire and answer first: a bound
        // of 2 s waits here for at most 2.5 s.
        return cell->wait(bound + 500ms).value_or(FetchResult{FetchResult::Kind::TimedOut});
    }

    // The atom names of a fetched TARGETS answer.
    std::vector<std::string> atom_names(const std::vector<unsigned long>& atoms) {
        auto cell = std::make_shared<Cell<std::vector<std::string>>>();
        post([this, atoms, cell] {
            std::vector<std::string> out;
            for (unsigned long a : atoms) {
                // The X protocol keeps the top three bits of an atom zero, so anything larger is
                // no atom, and asking for its name would raise an X error.
                if (a == None || a > 0x1FFFFFFF) continue;
                char* name = XGetAtomName(dpy_, static_cast<Atom>(a));
                if (name) {
                    out.emplace_back(name);
                    XFree(name);
                }
            }
            cell->set(std::move(out));
        });
        return cell->wait(COMMAND_BOUND).value_or(std::vector<std::string>{});
    }

    // May be called with the core's lock held: it takes only the command lock, and the loop never
    // holds that one while it runs a command.
    void render_done() {
        post([this] { answer_renders(); });
    }

    // Blocks the caller until the clipboard manager has answered or the bound is past. The
    // selection thread keeps serving meanwhile, which it must, since the manager fetches the text
    // from it.
    void hand_over() {
        auto cell = std::make_shared<Cell<bool>>();
        post([this, cell] { begin_hand_over(cell); });
        (void)cell->wait(HAND_OVER_BOUND + 500ms);
    }

    // Does nothing when the thread never started or was already joined. The window, display and
    // pipe are released only after the join, because the thread uses them to its last step.
    void stop() {
        if (!thread_.joinable()) return;
        // The flag is set on the selection thread itself, so it needs no lock, and the command's
        // byte wakes the thread from its poll.
        post([this] { stopping_ = true; });
        thread_.join();
        XDestroyWindow(dpy_, win_);
        x11::close_display(dpy_);
        ::close(wake_read_);
        ::close(wake_write_);
        dpy_ = nullptr;
    }

private:
    // One conversion asked of another owner. `started` is set once the request is sent, and
    // `incremental` once the owner has announced that the value comes in chunks.
    struct Fetch {
        Atom target;
        SteadyTime deadline;
        std::shared_ptr<Cell<FetchResult>> cell;
        bool started = false;
        bool incremental = false;
        Atom property = None;
        Atom type = None;
        std::string bytes;
    };
    struct Request {
        Window requestor;
        Atom selection, target, property;
        Time time;
    };
    // A value being sent to a reader in chunks. The bytes are a copy of their own, so the transfer
    // survives a change of the clipboard's contents.
    struct Outgoing {
        Window requestor;
        Atom property, type;
        std::string bytes;
        std::size_t offset = 0;
        bool finished = false;
        SteadyTime idle_until;
    };

    void loop() {
        int xfd = ConnectionNumber(dpy_);
        while (!stopping_) {
            std::deque<std::function<void()>> run;
            {
                std::lock_guard lock(cmd_mu_);
                // The commands are taken out in one go and run without the lock, so a command may
                // itself post, and callers are not held up.
                run.swap(commands_);
            }
            for (auto& f : run) f();
            while (!stopping_ && XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                handle(ev);
            }
            // Comes after the events, so an answer that has already arrived wins over a deadline
            // that has just passed.
            expire();
            XFlush(dpy_);
            if (stopping_) break;
            // Events Xlib read while flushing are in its queue, not on the socket.
            if (XEventsQueued(dpy_, QueuedAlready) > 0) continue;
            // Asleep until X or a caller has something, or the nearest bound
            // runs out; with nothing pending, no bound at all.
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            ::poll(fds, 2, poll_timeout_ms());
            // Empties the pipe, as many wake-ups may have piled up; one pass of the loop takes all
            // queued commands anyway.
            char buf[64];
            while (::read(wake_read_, buf, sizeof buf) > 0) {
            }
        }
        // Whatever still waits is answered, so no caller waits out its bound.
        for (auto& f : fetches_) f.cell->set(FetchResult{FetchResult::Kind::Gone});
        fetches_.clear();
        if (hand_over_cell_) hand_over_cell_->set(false);
        std::lock_guard lock(cmd_mu_);
        commands_.clear();
    }

    // The X server's current time, needed for a valid claim to the selection. Appending zero bytes
    // leaves the property as it is but still raises a PropertyNotify stamped with that time.
    Time server_time() {
        XChangeProperty(dpy_, win_, time_prop_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent ev;
        struct Want {
            Window w;
            Atom a;
        } want{win_, time_prop_};
        // Blocks until the matching notice arrives. Other events met on the way stay queued in
        // order for the loop.
        XIfEvent(
            dpy_, &ev,
            [](Display*, XEvent* e, XPointer p) -> Bool {
                auto* w = reinterpret_cast<Want*>(p);
                return e->type == PropertyNotify && e->xproperty.window == w->w && e->xproperty.atom == w->a;
            },
            reinterpret_cast<XPointer>(&want));
        return ev.xproperty.time;
    }

    bool take_selection(std::shared_ptr<const Contents> contents) {
        // Waiting readers asked for the previous contents, so they are refused before the new ones
        // take their place.
        refuse_renders();
        owned_since_ = server_time();
        XSetSelectionOwner(dpy_, clipboard_, win_, owned_since_);
        // Setting the owner reports no failure, as the server silently ignores a claim older than
        // the current one. Asking who owns the selection is the only way to know.
        bool owned = XGetSelectionOwner(dpy_, clipboard_) == win_;
        std::lock_guard lock(core_.mu);
        core_.served = owned ? std::move(contents) : nullptr;
        return owned;
    }

    void handle(XEvent& ev) {
        if (fixes_event_ >= 0 && ev.type == fixes_event_ + XFixesSelectionNotify) {
            auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
            // This program's own claims are left out, because the methods that staged the change
            // have already counted it.
            if (n.selection == clipboard_ && n.owner != win_) core_.changed();
            return;
        }
        switch (ev.type) {
            case SelectionRequest: serve(ev.xselectionrequest); break;
            case SelectionClear:
                // A notice queued before this program took the selection back is stale.
                if (ev.xselectionclear.selection == clipboard_ && XGetSelectionOwner(dpy_, clipboard_) != win_) {
                    refuse_renders();
                    std::lock_guard lock(core_.mu);
                    core_.served = nullptr;
                }
                break;
            case SelectionNotify:
                // Two kinds of answer arrive here: the clipboard manager's reply to the save at
                // exit, and another owner's reply to a fetch. The selection atom tells them apart.
                if (ev.xselection.selection == manager_) {
                    // A manager that refused the save says so with no property.
                    if (hand_over_cell_) hand_over_cell_->set(ev.xselection.property != None);
                    hand_over_cell_.reset();
                } else {
                    fetch_answered(ev.xselection);
                }
                break;
            case PropertyNotify: property_changed(ev.xproperty); break;
            default: break;
        }
    }

    // ---- serving other programs ----

    void notify(const Request& r, Atom property) {
        // Inside a MULTIPLE request the answer is only noted, since the requestor expects one
        // notice for the whole request.
        if (collected_) {
            collected_->push_back(property);
            return;
        }
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.requestor = r.requestor;
        ev.xselection.selection = r.selection;
        ev.xselection.target = r.target;
        ev.xselection.property = property;
        ev.xselection.time = r.time;
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &ev);
    }

    // Writes the value to the reader's property and then sends the notice, in that order, because
    // the reader looks at the property as soon as it is told. A value above the limit is sent by
    // INCR: the property first holds just the size, and each time the reader deletes it
    // property_changed writes the next chunk.
    void send_bytes(const Request& r, Atom type, std::string bytes) {
        if (bytes.size() > incr_above_) {
            // Deleting the property is how the reader asks for more, and without this selection no
            // such event would come.
            XSelectInput(dpy_, r.requestor, PropertyChangeMask);
            long size = static_cast<long>(bytes.size());
            XChangeProperty(dpy_, r.requestor, r.property, incr_, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            outgoing_.push_back(Outgoing{r.requestor, r.property, type, std::move(bytes), 0, false,
                                         std::chrono::steady_clock::now() + INCR_IDLE});
        } else {
            XChangeProperty(dpy_, r.requestor, r.property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        }
        notify(r, r.property);
    }

    void send_text(const Request& r, const std::string& text) {
        // Plain STRING and "text/plain" readers get Latin-1, with '?' for what does not fit. The
        // others get UTF-8, and a reader that asked for TEXT is told the type is UTF8_STRING.
        if (r.target == XA_STRING || r.target == plain_) send_bytes(r, XA_STRING, utf8_to_latin1(text));
        else send_bytes(r, r.target == plain_utf8_ ? plain_utf8_ : utf8_, text);
    }

    // The target list for one snapshot. Delayed text is offered like finished text, as a reader's
    // request is what sets off the render. Privacy formats are not listed by name; they show only
    // as the hint.
    std::vector<Atom> targets_of(const Contents& c) {
        std::vector<Atom> out{targets_, timestamp_, multiple_};
        if (c.hint()) out.push_back(hint_);
        if (c.text || c.text_delayed) {
            for (Atom a : {utf8_, plain_utf8_, XA_STRING, text_, plain_}) out.push_back(a);
        }
        // The lock is for the name table; the snapshot itself needs none. The caller must not hold
        // it already.
        std::lock_guard lock(core_.mu);
        for (const auto& [id, _] : c.other) {
            if (auto it = core_.names.find(id); it != core_.names.end())
                out.push_back(XInternAtom(dpy_, it->second.c_str(), False));
        }
        return out;
    }

    void serve(const XSelectionRequestEvent& e) {
        // Older clients may leave the property out; the ICCCM then has the owner use the target
        // atom as the property.
        Request r{e.requestor, e.selection, e.target, e.property ? e.property : e.target, e.time};
        std::shared_ptr<const Contents> c;
        {
            std::lock_guard lock(core_.mu);
            c = core_.served;
        }
        // A refusal is still an answer: without a notice the reader would wait for its own
        // timeout.
        if (e.selection != clipboard_ || e.owner != win_ || !c) return notify(r, None);
        if (r.target == multiple_) return serve_multiple(r, *c, e.property != None);
        serve_one(r, *c, true);
    }

    // Several conversions in one request, as clipboard managers ask when
    // they take the text over: the requestor's property holds pairs of
    // target and property; each pair is answered in place (its property set
    // to None when refused) and one notice answers them all.
    void serve_multiple(const Request& r, const Contents& c, bool has_property) {
        if (!has_property) return notify(r, None);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads up to 65536 items, which is 32768 pairs. Xlib delivers format 32 items as unsigned
        // longs, so the data is read through that type, not as 32-bit integers.
        if (XGetWindowProperty(dpy_, r.requestor, r.property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success ||
            !data || format != 32 || count % 2 != 0) {
            if (data) XFree(data);
            return notify(r, None);
        }
        std::vector<Atom> pairs(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        XFree(data);
        std::vector<Atom> answers;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            // Comparing the count before and after shows whether this pair got any answer at all;
            // a skipped pair adds none and is marked as refused, like one answered with None.
            const std::size_t before = answers.size();
            collected_ = &answers;
            // A nested MULTIPLE, or a text not rendered yet, is refused here:
            // its answer could only come later, outside this one notice.
            if (pairs[i] != multiple_ && pairs[i + 1] != None)
                serve_one(Request{r.requestor, r.selection, pairs[i], pairs[i + 1], r.time}, c, false);
            collected_ = nullptr;
            if (answers.size() == before || answers.back() == None) pairs[i + 1] = None;
        }
        XChangeProperty(dpy_, r.requestor, r.property, atom_pair_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        notify(r, r.property);
    }

    // Answers a single target. `may_render` is false within MULTIPLE, and delayed text is then
    // refused rather than asked for.
    void serve_one(const Request& r, const Contents& c0, bool may_render) {
        const Contents* c = &c0;
        if (r.target == targets_) {
            auto atoms = targets_of(*c);
            XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return notify(r, r.property);
        }
        if (r.target == timestamp_) {
            // Format 32 data is passed to Xlib as an array of longs, hence the widening to long.
            long t = static_cast<long>(owned_since_);
            XChangeProperty(dpy_, r.requestor, r.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
            return notify(r, r.property);
        }
        if (r.target == hint_ && c->hint()) return send_bytes(r, hint_, "secret");
        if (r.target == utf8_ || r.target == plain_utf8_ || r.target == XA_STRING || r.target == text_ ||
            r.target == plain_) {
            if (c->text) return send_text(r, *c->text);
            if (c->text_delayed && may_render) return ask_render(r);
            return notify(r, None);
        }
        // Any other target is looked up by name among the registered formats. It must be known and
        // also have bytes in this snapshot, otherwise the reader is refused.
        std::string name;
        if (char* n = XGetAtomName(dpy_, r.target)) {
            name = n;
            XFree(n);
        }
        std::lock_guard lock(core_.mu);
        auto id = core_.ids.find(name);
        if (id != core_.ids.end()) {
            if (auto it = c->other.find(id->second); it != c->other.end()) {
                std::string bytes(it->second.begin(), it->second.end());
                return send_bytes(r, r.target, std::move(bytes));
            }
        }
        notify(r, None);
    }

    // Queues the reader and, for the first one, sets the deadline and asks the owner thread to
    // render. Readers that come during the render join the queue and share its deadline and
    // result, so one render serves them all.
    void ask_render(const Request& r) {
        renders_.push_back(r);
        if (renders_.size() > 1) return;
        render_deadline_ = std::chrono::steady_clock::now() + RENDER_BOUND;
        // Finds the reading process for the render message; 0 stands for unknown. The lookup talks
        // to the X server, so it is done before the lock is taken.
        uint32_t pid = x11::client_pid(dpy_, r.requestor).value_or(0);
        if (!pid) pid = x11::wm_pid(dpy_, r.requestor).value_or(0);
        std::lock_guard lock(core_.mu);
        if (!core_.owner) {
            // With no owner window there is nobody to render. The queue must be emptied, or later
            // readers would join it and never cause a new request.
            renders_.clear();
            return notify(r, None);
        }
        core_.owner->ask_render_locked(r.requestor, pid);
    }

    // The owner window's thread has rendered (or declined): every waiting reader gets the answer.
    void answer_renders() {
        std::shared_ptr<const Contents> c;
        {
            std::lock_guard lock(core_.mu);
            c = core_.served;
        }
        // The queue is emptied first, so the next request for delayed text counts as the first
        // again and starts a render.
        auto waiting = std::exchange(renders_, {});
        for (const auto& r : waiting) {
            if (c && c->text) send_text(r, *c->text);
            else notify(r, None);
        }
    }

    // Refuses all waiting readers: at the render deadline, when the selection is lost, and before
    // new contents are published.
    void refuse_renders() {
        if (renders_.empty()) return;
        {
            std::lock_guard lock(core_.mu);
            // Also withdraws the request if the owner thread has not picked it up, so no text is
            // rendered for readers that are gone.
            if (core_.owner) core_.owner->drop_render_locked();
        }
        for (const auto& r : std::exchange(renders_, {})) notify(r, None);
    }

    void property_changed(const XPropertyEvent& e) {
        if (e.window == win_) {
            // Deletions on this window are this program's own doing; only a new value can be a
            // chunk.
            if (e.state != PropertyNewValue) return;
            bool active = !fetches_.empty() && fetches_.front().started && fetches_.front().property == e.atom;
            if (active && fetches_.front().incremental) return read_chunk(fetches_.front());
            // A chunk of a transfer given up earlier: take it so its owner can finish.
            if (!active && std::ranges::find(fetch_props_, e.atom) != std::end(fetch_props_))
                XDeleteProperty(dpy_, win_, e.atom);
            return;
        }
        if (e.state != PropertyDelete) return;
        // A reader has deleted its property and so asks for more. With a limit of 261884, a text
        // of 600000 bytes goes out as 261884, 261884, 76232 and finally 0 bytes.
        for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
            if (it->requestor != e.window || it->property != e.atom) continue;
            std::size_t n = std::min(incr_above_, it->bytes.size() - it->offset);
            XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->bytes.data() + it->offset), static_cast<int>(n));
            it->offset += n;
            // Each chunk taken renews the idle time, so a slow reader is dropped only when it
            // stops, however long the whole transfer lasts.
            it->idle_until = std::chrono::steady_clock::now() + INCR_IDLE;
            // The zero-length chunk ends the transfer.
            if (n == 0) outgoing_.erase(it);
            return;
        }
    }

    // ---- reading another owner ----

    void start_fetch() {
        // Loops because a fetch that finds no owner is answered at once, and the next in the queue
        // must then get its turn.
        while (!fetches_.empty()) {
            Fetch& f = fetches_.front();
            if (XGetSelectionOwner(dpy_, clipboard_) == None) {
                f.cell->set(FetchResult{FetchResult::Kind::NoOwner});
                fetches_.pop_front();
                continue;
            }
            f.property = fetch_props_[next_prop_++ % 4];
            // Clears what an abandoned transfer may have left there, so that a value found later
            // belongs to this fetch.
            XDeleteProperty(dpy_, win_, f.property);
            XConvertSelection(dpy_, clipboard_, f.target, f.property, win_, CurrentTime);
            f.started = true;
            return;
        }
    }

    // Answers the front fetch, removes it and starts the next. This destroys the Fetch the caller
    // may hold a reference to, so callers must return straight after it.
    void finish_fetch(FetchResult result) {
        if (fetches_.empty()) return;
        fetches_.front().cell->set(std::move(result));
        fetches_.pop_front();
        start_fetch();
    }

    // The fetch property's value, read and deleted (the delete also asks an INCR owner for more).
    struct Taken {
        Atom type = None;
        unsigned long after = 0;
        std::string bytes;                 // format 8
        std::vector<unsigned long> items;  // format 32
    };
    std::optional<Taken> take_property(Atom property) {
        int format = 0;
        unsigned long count = 0;
        unsigned char* data = nullptr;
        Taken t;
        // The length is given in 4-byte units, 8388608 of them for 32 MiB. The server deletes the
        // property only if the whole value was read; otherwise `after` tells how much is left.
        if (XGetWindowProperty(dpy_, win_, property, 0, static_cast<long>(READ_LIMIT / 4), True, AnyPropertyType,
                               &t.type, &format, &count, &t.after, &data) != Success) {
            return std::nullopt;
        }
        if (data && format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            t.items.assign(items, items + count);
        } else if (data && format == 8) {
            t.bytes.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) XFree(data);
        return t;
    }

    void fetch_answered(const XSelectionEvent& e) {
        if (fetches_.empty() || e.requestor != win_ || e.selection != clipboard_) return;
        Fetch& f = fetches_.front();
        // Checks that the answer fits the fetch in progress; during an INCR transfer the chunks
        // are announced by property events instead.
        if (!f.started || f.incremental || e.target != f.target) return;
        // An answer naming another property is a late one, to a fetch of the
        // same target that was given up: reading ours now would find nothing.
        if (e.property != None && e.property != f.property) return;
        if (e.property == None) return finish_fetch(FetchResult{FetchResult::Kind::Refused});
        auto taken = take_property(f.property);
        if (!taken) return finish_fetch(FetchResult{FetchResult::Kind::Refused});
        if (taken->type == incr_) {
            // The property held only the announcement of an INCR transfer. Reading it also deleted
            // it, which tells the owner to send the first chunk; read_chunk takes over from here.
            f.incremental = true;
            f.deadline = std::max(f.deadline, std::chrono::steady_clock::now() + TEXT_BOUND);
            return;
        }
        if (taken->after > 0) return finish_fetch(FetchResult{FetchResult::Kind::TooLarge});
        finish_fetch(FetchResult{FetchResult::Kind::Ok, taken->type, std::move(taken->bytes), std::move(taken->items)});
    }

    void read_chunk(Fetch& f) {
        auto taken = take_property(f.property);
        if (!taken) return finish_fetch(FetchResult{FetchResult::Kind::Refused});
        if (taken->type != None) f.type = taken->type;
        f.bytes += taken->bytes;
        // The total is checked after every chunk, because the single read limit says nothing about
        // how many chunks follow.
        if (f.bytes.size() > READ_LIMIT) return finish_fetch(FetchResult{FetchResult::Kind::TooLarge});
        // The zero-length chunk ends the transfer.
        if (taken->bytes.empty() && taken->items.empty()) {
            // The closing chunk is empty, so the collected bytes and the type kept from the chunks
            // are what is answered.
            FetchResult r{FetchResult::Kind::Ok, f.type};
            r.bytes = std::move(f.bytes);
            finish_fetch(std::move(r));
        }
    }

    // ---- at exit ----

    void begin_hand_over(const std::shared_ptr<Cell<bool>>& cell) {
        std::shared_ptr<const Contents> c;
        {
            std::lock_guard lock(core_.mu);
            c = core_.served;
        }
        // Only finished text can be handed over: delayed text would need the owner thread at a
        // time when the program is ending. Without a manager the caller is answered at once and
        // does not wait.
        if (!c || !c->text || XGetSelectionOwner(dpy_, manager_) == None) return cell->set(false);
        // Kept until the manager's SelectionNotify or the deadline answers it; meanwhile the
        // manager's own requests are served by the loop as usual.
        hand_over_cell_ = cell;
        hand_over_deadline_ = std::chrono::steady_clock::now() + HAND_OVER_BOUND;
        XConvertSelection(dpy_, manager_, save_targets_, save_prop_, win_, CurrentTime);
    }

    // Milliseconds to the nearest deadline of what is pending, rounded up;
    // -1 when nothing is.
    int poll_timeout_ms() const {
        std::optional<SteadyTime> nearest;
        auto consider = [&](SteadyTime t) {
            if (!nearest || t < *nearest) nearest = t;
        };
        if (!fetches_.empty()) consider(fetches_.front().deadline);
        if (!renders_.empty()) consider(render_deadline_);
        for (const auto& o : outgoing_) consider(o.idle_until);
        if (hand_over_cell_) consider(hand_over_deadline_);
        if (!nearest) return -1;
        // Rounding down would turn the last 0.4 ms into a timeout of 0 and make the loop spin
        // until the deadline; rounding up sleeps 1 ms. A deadline already past is clamped to 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*nearest - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    }

    void expire() {
        auto now = std::chrono::steady_clock::now();
        // Only the front fetch is checked. One queued behind it that has run out of time is
        // answered once it reaches the front.
        if (!fetches_.empty() && fetches_.front().started && now >= fetches_.front().deadline)
            finish_fetch(FetchResult{FetchResult::Kind::TimedOut});
        if (!renders_.empty() && now >= render_deadline_) refuse_renders();
        // Frees the copy held for a reader that has stopped taking chunks or has gone away.
        std::erase_if(outgoing_, [&](const Outgoing& o) { return now >= o.idle_until; });
        if (hand_over_cell_ && now >= hand_over_deadline_) {
            hand_over_cell_->set(false);
            hand_over_cell_.reset();
        }
    }

    LinuxClipboard::Core& core_;
    Display* dpy_ = nullptr;
    Window win_ = None;
    int fixes_event_ = -1;
    Atom clipboard_{}, targets_{}, timestamp_{}, incr_{}, utf8_{}, text_{}, plain_utf8_{}, plain_{}, hint_{};
    Atom manager_{}, save_targets_{}, save_prop_{}, time_prop_{};
    Atom multiple_ = None, atom_pair_ = None;
    // While a MULTIPLE request is served, each conversion's answer is kept here, not sent.
    std::vector<Atom>* collected_ = nullptr;
    Atom fetch_props_[4]{};
    unsigned next_prop_ = 0;
    std::size_t incr_above_ = 256u << 10;
    // The server time of the last claim, which is what readers asking for TIMESTAMP are told.
    Time owned_since_ = CurrentTime;
    int wake_read_ = -1, wake_write_ = -1;
    std::thread thread_;
    // Set and read on the selection thread only, which is why it is a plain bool.
    bool stopping_ = false;
    // Guards `commands_` alone. It may be taken while the core's lock is held, so the reverse
    // order must not be introduced.
    std::mutex cmd_mu_;
    std::deque<std::function<void()>> commands_;
    // The front one is in progress and the rest wait their turn.
    std::deque<Fetch> fetches_;
    std::vector<Request> renders_;
    SteadyTime render_deadline_{};
    std::vector<Outgoing> outgoing_;
    std::shared_ptr<Cell<bool>> hand_over_cell_;
    SteadyTime hand_over_deadline_{};
};

LinuxOwnerWindow::~LinuxOwnerWindow() {
    bool rendered;
    {
        std::lock_guard lock(core_->mu);
        rendered = finish_render_locked();
        // A newer owner window may have taken this one's place, and its registration must stay.
        if (core_->owner == this) core_->owner = nullptr;
    }
    // Readers still waiting on a render this window had begun are answered now, as no further
    // next_message call will do it.
    if (rendered && core_->server) core_->server->render_done();
}

// Ends the render in progress, if there is one. The text set during it is kept only if the program
// still owns the selection and its text is still owed. True is answered even when nothing was
// rendered, so that the waiting readers are released with a refusal.
bool LinuxOwnerWindow::finish_render_locked() {
    if (!in_render_) return false;
    in_render_ = false;
    core_->rendering = false;
    if (auto bytes = std::exchange(core_->rendered, std::nullopt); bytes && core_->served && core_->served->text_delayed) {
        // A changed copy replaces the snapshot, since the selection thread may be reading the old
        // one without the lock.
        auto next = std::make_shared<Contents>(*core_->served);
        next->text = bytes_to_utf8(*bytes);
        next->text_delayed = false;
        core_->served = std::move(next);
    }
    return true;
}

OwnerMessage LinuxOwnerWindow::next_message() {
    std::unique_lock lock(core_->mu);
    // Asking for the next message is the sign that the previous one has been dealt with, so a
    // render is committed here, before the wait. A thread that renders must therefore come back to
    // this call for its readers to be answered.
    if (finish_render_locked() && core_->server) core_->server->render_done();
    cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (quit_) return OwnerMessage{OwnerMessage::Kind::Quit};
    OwnerMessage m = queue_.front();
    queue_.pop_front();
    if (m.kind == OwnerMessage::Kind::RenderFormat) {
        in_render_ = true;
        core_->rendering = true;
        // Clears the slot, so bytes from an earlier render cannot pass for the answer to this one.
        core_->rendered.reset();
    }
    return m;
}

}  // namespace

// Starts the server on first use and answers null without a display. The lock is held throughout,
// so two first callers cannot start two servers.
Server* LinuxClipboard::Core::ensure_server() {
    std::lock_guard lock(mu);
    if (!started) {
        started = true;
        auto s = std::make_unique<Server>(*this);
        if (s->start()) server = std::move(s);
    }
    return server.get();
}

LinuxClipboard::LinuxClipboard() : core_(std::make_shared<Core>()) {}

LinuxClipboard::~LinuxClipboard() { shut_down(); }

// The handover comes first because it needs the running thread. Calling this again, as the
// destructor does after an explicit call, finds no server and does nothing.
void LinuxClipboard::shut_down() {
    hand_over_to_manager();
    std::unique_ptr<Server> server;
    {
        std::lock_guard lock(core_->mu);
        core_->started = true;  // never started again
        server = std::move(core_->server);
    }
    // Stopped outside the lock: the join waits for the selection thread, which may itself need the
    // lock to finish its current command.
    if (server) server->stop();
}

void LinuxClipboard::hand_over_to_manager() {
    Server* server;
    {
        std::lock_guard lock(core_->mu);
        server = core_->server.get();
    }
    if (server) server->hand_over();
}

Status LinuxClipboard::open() { return open_with_owner(0); }

// Opens the clipboard for one user at a time. If this program owns the selection, its contents are
// staged and no other program is asked; otherwise the owner's target list is fetched before the
// call returns.
Status LinuxClipboard::open_with_owner(WindowId owner) {
    Server* server = core_->ensure_server();
    if (!server) return no_display();
    bool foreign;
    {
        std::lock_guard lock(core_->mu);
        if (core_->open) return busy();
        if (!core_->served && core_->hung_at == core_->sequence.load()) return busy();
        // Marked open before the lock is released, so a second caller gets busy during the fetch,
        // which may take a while.
        core_->open = true;
        core_->dirty = false;
        core_->opened_owner = owner;
        core_->foreign_targets.clear();
        foreign = !core_->served;
        core_->staged = core_->served ? *core_->served : Contents{};
    }
    if (!foreign) return {};
    // Taken before the wait: if the selection changes hands meanwhile, the number moves on and the
    // new owner is not held to be the silent one.
    uint32_t seq = core_->sequence.load();
    FetchResult listed = server->fetch("TARGETS", TARGETS_BOUND);
    if (listed.kind == FetchResult::Kind::TimedOut) {
        std::lock_guard lock(core_->mu);
        core_->open = false;
        core_->hung_at = seq;
        return busy();
    }
    std::vector<std::string> names;
    // A refusal or a missing owner leaves the list empty, and the open still succeeds.
    if (listed.kind == FetchResult::Kind::Ok) names = server->atom_names(listed.items);
    std::lock_guard lock(core_->mu);
    core_->foreign_targets = std::move(names);
    return {};
}

void LinuxClipboard::close() {
    std::shared_ptr<const Contents> snapshot;
    Server* server;
    {
        std::lock_guard lock(core_->mu);
        if (!core_->open) return;
        // Without a change nothing is published, so merely reading never takes the selection from
        // another program.
        if (core_->dirty) snapshot = std::make_shared<Contents>(core_->staged);
        server = core_->server.get();
    }
    // The contents change on close, as other programs see them.
    if (snapshot && server) (void)server->publish(snapshot);
    // The clipboard stays open until publishing is over, so nobody can open it and copy contents
    // that are just being replaced.
    std::lock_guard lock(core_->mu);
    core_->open = false;
    core_->dirty = false;
}

Status LinuxClipboard::empty() {
    std::lock_guard lock(core_->mu);
    if (!core_->open) return not_open();
    // Empty contents are still contents: close will claim the selection with them, and other
    // programs then find neither text nor other data.
    core_->staged = Contents{};
    core_->dirty = true;
    core_->changed();
    return {};
}

Status LinuxClipboard::set_text(const std::string& text, bool private_entry) {
    Result<uint32_t> privacy = 0u;
    // Done before locking, as register_format takes the same lock and the mutex is not recursive.
    if (private_entry) privacy = register_format(PRIVACY_FORMATS[0]);
    std::lock_guard lock(core_->mu);
    if (!core_->open) return not_open();
    // Everything staged is dropped first, so no format or privacy mark of the previous entry stays
    // beside the new text.
    core_->staged = Contents{};
    core_->staged.text = text;
    if (private_entry && privacy) core_->staged.privacy.insert(*privacy);
    core_->dirty = true;
    core_->changed();
    return {};
}

uint32_t LinuxClipboard::sequence_number() const {
    // 0 means there is no display; the count itself starts at 1.
    if (!core_->ensure_server()) return 0;
    return core_->sequence.load();
}

Result<uint32_t> LinuxClipboard::register_format(std::string_view name) {
    if (name.empty()) return fail("87", "The format name is empty.");
    std::lock_guard lock(core_->mu);
    return core_->id_for_locked(name);
}

// Lists the formats as ids in ascending order without duplicates. The staged contents count once
// something was changed or when this program owns the selection; otherwise the other owner's
// targets are translated.
Result<std::vector<uint32_t>> LinuxClipboard::formats() {
    std::lock_guard lock(core_->mu);
    if (!core_->open) return not_open();
    std::set<uint32_t> all;
    if (core_->dirty || core_->served) {
        const Contents& c = core_->staged;
        if (c.text || c.text_delayed) all.insert(CF_UNICODETEXT);
        all.insert(c.privacy.begin(), c.privacy.end());
        for (const auto& [id, _] : c.other) all.insert(id);
    } else {
        for (const auto& name : core_->foreign_targets) {
            if (is_meta_target(name)) continue;
            // Several targets can fold into one id: UTF8_STRING, STRING and "text/plain" together
            // give a single CF_UNICODETEXT, and "image/png" with "image/bmp" a single CF_DIB.
            if (is_text_target(name)) all.insert(CF_UNICODETEXT);
            else if (name == "text/uri-list" || name == "x-special/gnome-copied-files") all.insert(CF_HDROP);
            else if (name.starts_with("image/")) all.insert(CF_DIB);
            else all.insert(core_->id_for_locked(name));
        }
    }
    return std::vector<uint32_t>(all.begin(), all.end());
}

Status LinuxClipboard::set_data(uint32_t format, std::vector<uint8_t> bytes) {
    std::lock_guard lock(core_->mu);
    // The answer to a render request. It needs no open clipboard and is only put aside here;
    // finish_render_locked commits it when the owner thread asks for its next message.
    if (core_->rendering && format == CF_UNICODETEXT) {
        core_->rendered = std::move(bytes);
        return {};
    }
    if (!core_->open) return fail("1418", "Thread does not have a clipboard open.");
    Contents& c = core_->staged;
    if (format == CF_UNICODETEXT) {
        c.text = bytes_to_utf8(bytes);
        // For a privacy format its presence is the whole message, so the id is kept and the bytes
        // are dropped.
        c.text_delayed = false;
    } else if (auto name = core_->names.find(format); name != core_->names.end() && is_privacy_name(name->second)) {
        c.privacy.insert(format);
    } else if (core_->names.contains(format)) {
        c.other[format] = std::move(bytes);
    } else {
        return fail("87", "The clipboard format is not one this program registered.");
    }
    core_->dirty = true;
    core_->changed();
    return {};
}

Status LinuxClipboard::set_delayed(uint32_t format) {
    std::lock_guard lock(core_->mu);
    if (!core_->open) return fail("1418", "Thread does not have a clipboard open.");
    if (format != CF_UNICODETEXT) return fail("87", "Only text can be rendered on request here.");
    // A promise replaces any text staged before, so that readers are not given the old text.
    core_->staged.text.reset();
    core_->staged.text_delayed = true;
    core_->dirty = true;
    core_->changed();
    return {};
}

Result<std::optional<std::u16string>> LinuxClipboard::unicode_text() {
    std::vector<std::string> listed;
    {
        std::lock_guard lock(core_->mu);
        if (!core_->open) return not_open();
        if (core_->dirty || core_->served) {
            // Text of the program's own that is still only promised reads as no text; no render is
            // started from here.
            if (!core_->staged.text) return std::optional<std::u16string>{};
            return std::optional<std::u16string>(utf16::from_utf8(*core_->staged.text));
        }
        listed = core_->foreign_targets;
    }
    auto has = [&](std::string_view n) { return std::ranges::find(listed, n) != listed.end(); };
    // A list that names no text settles the matter without a request. An empty list does not,
    // since the owner may just have failed to answer it, so the text is then asked for anyway.
    if (!listed.empty() && std::ranges::none_of(listed, [](const std::string& n) { return is_text_target(n); }))
        return std::optional<std::u16string>{};
    // UTF-8 is preferred over Latin-1. An owner that lists only, say, COMPOUND_TEXT is asked for
    // UTF8_STRING all the same, and may refuse.
    std::string target = has("UTF8_STRING")                ? "UTF8_STRING"
                         : has("text/plain;charset=utf-8") ? "text/plain;charset=utf-8"
                         : has("STRING")                   ? "STRING"
                                                           : "UTF8_STRING";
    Server* server = core_->server.get();
    uint32_t seq = core_->sequence.load();
    FetchResult got = server->fetch(target, TEXT_BOUND);
    switch (got.kind) {
        case FetchResult::Kind::Ok: break;
        case FetchResult::Kind::TimedOut: {
            std::lock_guard lock(core_->mu);
            // Makes the next open fail at once while this owner keeps the selection, instead of
            // waiting through another bound.
            core_->hung_at = seq;
            return fail(DESKTOP_TIMEOUT, "The program that holds the clipboard did not answer.");
        }
        case FetchResult::Kind::TooLarge: return fail("8", "The clipboard's text is too large to read.");
        // An owner that refused or vanished counts as a clipboard without text, not as an error.
        default: return std::optional<std::u16string>{};
    }
    // Only STRING is decoded as Latin-1. Trailing zero bytes, which some programs send along with
    // the text, are cut off below.
    std::string text = target == "STRING" ? latin1_to_utf8(got.bytes) : got.bytes;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return std::optional<std::u16string>(utf16::from_utf8(text));
}

Result<std::optional<std::string>> LinuxClipboard::text() {
    auto units = unicode_text();
    if (!units) return std::unexpected(units.error());
    if (!*units) return std::optional<std::string>{};
    return std::optional<std::string>(utf16::to_utf8(**units));
}

Result<std::unique_ptr<ClipboardOwnerWindow>> LinuxClipboard::create_owner_window() {
    Server* server = core_->ensure_server();
    if (!server) return no_display();
    auto window = std::make_unique<LinuxOwnerWindow>(core_, server->window());
    std::lock_guard lock(core_->mu);
    // The newest window receives the render requests from now on; an earlier one still gets its
    // lane messages but is no longer asked to render.
    core_->owner = window.get();
    return std::unique_ptr<ClipboardOwnerWindow>(std::move(window));
}

}  // namespace zelmapp::platform::lnx
