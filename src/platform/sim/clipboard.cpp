/*
 * Keeps a clipboard's contents, its open state and scripted failures in one Shared record behind
 * one mutex, which the clipboard and its owner windows hold together. A writer opens, empties,
 * then stores bytes or announces a format without them, and closes. When read_as wants announced
 * text, it queues a request on the owner window and waits; the owner takes it with next_message,
 * answers with set_data, and calls next_message again, which tells the reader that the render is
 * over. Scripted delays run on the simulated clock, the wait for a render on real time.
 */
#include "platform/sim/clipboard.h"

#include <atomic>
#include <chrono>

#include "base/guarded.h"
#include "base/utf16.h"
#include "platform/sim/clock.h"

namespace zelmapp::platform::sim {
namespace {

std::unexpected<Error> not_open() { return fail("not_open", "The clipboard is not open."); }

// CF_UNICODETEXT as Windows keeps it: the units and a terminating zero.
std::vector<uint8_t> unicode_text_bytes(const std::string& text) {
    std::vector<uint8_t> out = utf16::to_le_bytes(utf16::from_utf8(text));
    out.insert(out.end(), {0, 0});
    return out;
}

}  // namespace

// Held by shared_ptr so that an owner window can still lock mu after the SimClipboard is gone. The
// clock is only a reference and must outlive its users.
struct SimClipboard::Shared {
    explicit Shared(SimClock& c) : clock(c) {}
    SimClock& clock;
    mutable std::mutex mu;
    std::condition_variable render_cv;
    bool open = false;
    WindowId opened_by = 0;
    // Another program reading: it holds the clipboard open from its first
    // ask until it has the text, a render by the owner included.
    bool reader_open = false;
    WindowId owner = 0;  // the window that owns the contents (delayed formats)
    bool busy = false;
    std::optional<MonoTime> held_until;
    std::optional<Duration> hang_next_open;
    std::optional<Duration> hang_next_set_data;
    std::map<uint32_t, std::vector<uint8_t>> data;
    std::set<uint32_t> delayed;
    bool private_entry = false;
    uint32_t sequence = 1;
    bool zero_sequence = false;
    bool fail_listing = false;
    std::set<std::string> refused_names;
    std::set<uint32_t> refused_formats;
    std::map<std::string, uint32_t, std::less<>> registered;
    uint32_t next_format = 0xC100;
    bool fail_owner = false;
    std::optional<std::string> fail_posts;
    uint64_t next_owner_id = 0x7000;
    // Plain pointers: a window removes its own entry under mu in its destructor, so a lookup under
    // mu finds live windows only.
    std::map<WindowId, SimOwnerWindow*> owners;
    // A render in progress: its format and whether the owner has finished it.
    std::optional<uint32_t> rendering;
    uint64_t render_serial = 0;
    uint64_t rendered_serial = 0;
    bool shutting_down = false;

    // Leaves out this process's own `open`, which callers test separately. A hold ends at the
    // exact moment held_until names, since the comparison is strict.
    bool held_by_other() const { return busy || reader_open || (held_until && clock.now() < *held_until); }
    void changed() { ++sequence; }

    // One field set under the lock: what the tests' knobs do.
    template <class Field, class Value>
    void store(Field Shared::* field, Value&& value) {
        std::lock_guard lock(mu);
        this->*field = std::forward<Value>(value);
    }
    // A one-shot delay taken from `hang`, so only the next call waits.
    std::optional<Duration> take(std::optional<Duration> Shared::* hang) {
        return std::exchange(this->*hang, std::nullopt);
    }
    // The text as a reader gets it, if there is any. Called with the lock held.
    std::optional<std::string> text_locked() const {
        // A format in `delayed` has no bytes here, so announced text that is not yet rendered
        // reads as none.
        auto it = data.find(CF_UNICODETEXT);
        if (it == data.end()) return std::nullopt;
        return utf16::to_utf8(utf16::from_le_bytes(it->second));
    }
    // The id of a registered format, new names numbered in turn. Called with the lock held.
    uint32_t format_id_locked(std::string_view name) {
        // New ids start at 0xC100: the first new name gets that, the second 0xC101, and a repeated
        // name gets its old id back.
        if (auto it = registered.find(name); it != registered.end()) return it->second;
        uint32_t id = next_format++;
        registered.emplace(std::string(name), id);
        return id;
    }
};

class SimOwnerWindow final : public ClipboardOwnerWindow {
public:
    SimOwnerWindow(std::shared_ptr<SimClipboard::Shared> s, WindowId id) : s_(std::move(s)), id_(id) {}
    // A window that goes away in the middle of a render ends it, so the reader stops waiting at
    // once instead of running into its time limit.
    ~SimOwnerWindow() override {
        std::lock_guard lock(s_->mu);
        s_->owners.erase(id_);
        finish_render_locked();
    }
    WindowId window() const override { return id_; }
    Status post_lane_message() override {
        std::lock_guard lock(s_->mu);
        if (s_->fail_posts) return fail(*s_->fail_posts, "PostMessage was refused.");
        queue_.push_back(OwnerMessage{});
        cv_.notify_all();
        return {};
    }
    OwnerMessage next_message() override {
        std::unique_lock lock(s_->mu);
        // Coming back for another message is the sign that the last render is finished, whether or
        // not set_data delivered anything. It must precede the wait, or the reader would stay
        // blocked while the owner sits idle.
        finish_render_locked();
        cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        // Quit overtakes queued messages and stays set, so later calls return it too.
        if (quit_) return OwnerMessage{OwnerMessage::Kind::Quit};
        OwnerMessage m = queue_.front();
        queue_.pop_front();
        if (m.kind == OwnerMessage::Kind::RenderFormat) in_render_ = m.format;
        return m;
    }
    void quit() override {
        std::lock_guard lock(s_->mu);
        quit_ = true;
        cv_.notify_all();
    }
    // Called with the clipboard's lock held: a reader asks for `format`.
    void push_render_locked(const OwnerMessage& m) {
        queue_.push_back(m);
        cv_.notify_all();
    }

private:
    // Called with the lock held. Does nothing unless next_message has handed out a render request.
    void finish_render_locked() {
        if (!in_render_) return;
        in_render_.reset();
        s_->rendered_serial = s_->render_serial;
        s_->rendering.reset();
        s_->render_cv.notify_all();
    }

    std::shared_ptr<SimClipboard::Shared> s_;
    WindowId id_;
    std::condition_variable cv_;
    std::deque<OwnerMessage> queue_;
    bool quit_ = false;
    std::optional<uint32_t> in_render_;
};

SimClipboard::SimClipboard(SimClock& clock) : s_(std::make_shared<Shared>(clock)) {}
SimClipboard::~SimClipboard() = default;

bool SimClipboard::held_by_other_locked() const { return s_->held_by_other(); }

Status SimClipboard::open() { return open_with_owner(0); }

Status SimClipboard::open_with_owner(WindowId owner) {
    // Taken and slept out before the lock below, so other threads can use the clipboard meanwhile,
    // and the checks judge the state after the delay.
    auto hang = Guarded(*s_).with([](Shared& s) { return s.take(&Shared::hang_next_open); });
    if (hang) s_->clock.sleep_for(*hang);
    std::lock_guard lock(s_->mu);
    if (s_->held_by_other() || s_->open) return fail("busy", "Another program has the clipboard open.");
    s_->open = true;
    s_->opened_by = owner;
    return {};
}

void SimClipboard::close() { s_->store(&Shared::open, false); }

Status SimClipboard::empty() {
    std::lock_guard lock(s_->mu);
    if (!s_->open) return not_open();
    s_->data.clear();
    s_->delayed.clear();
    // After a plain open() this is 0, which matches no owner window, as their ids start at 0x7000.
    s_->owner = s_->opened_by;
    s_->private_entry = false;
    s_->changed();
    return {};
}

// Has three outcomes: an error when not open, an empty optional when there is no text, and the
// text otherwise. unicode_text takes the lock, so it must not be held here.
Result<std::optional<std::string>> SimClipboard::text() {
    auto units = unicode_text();
    if (!units) return std::unexpected(units.error());
    if (!*units) return std::optional<std::string>{};
    return std::optional<std::string>(utf16::to_utf8(**units));
}

Status SimClipboard::set_text(const std::string& text, bool private_entry) {
    std::lock_guard lock(s_->mu);
    if (!s_->open) return not_open();
    s_->data.clear();
    s_->delayed.clear();
    s_->data[CF_UNICODETEXT] = unicode_text_bytes(text);
    s_->private_entry = private_entry;
    s_->changed();
    return {};
}

uint32_t SimClipboard::sequence_number() const {
    std::lock_guard lock(s_->mu);
    // Only the reading is masked; the count goes on underneath and shows again when the switch is
    // turned off.
    return s_->zero_sequence ? 0 : s_->sequence;
}

Result<uint32_t> SimClipboard::register_format(std::string_view name) {
    std::lock_guard lock(s_->mu);
    if (s_->refused_names.contains(std::string(name))) return fail("1400", "RegisterClipboardFormat failed.");
    return s_->format_id_locked(name);
}

// Skips refused_names, so a test can get the id even of a name that register_format refuses.
uint32_t SimClipboard::format_id(std::string_view name) {
    return Guarded(*s_).with([&](Shared& s) { return s.format_id_locked(name); });
}

Result<std::vector<uint32_t>> SimClipboard::formats() {
    std::lock_guard lock(s_->mu);
    if (!s_->open) return not_open();
    if (s_->fail_listing) return fail("5", "EnumClipboardFormats failed.");
    std::set<uint32_t> all(s_->delayed);
    for (const auto& [f, _] : s_->data) all.insert(f);
    return std::vector<uint32_t>(all.begin(), all.end());
}

Status SimClipboard::set_data(uint32_t format, std::vector<uint8_t> bytes) {
    // A render answers at once: only a plain write can be made to hang.
    auto hang = Guarded(*s_).with([](Shared& s) {
        // The delay is left in place during a render and hits the next plain write instead.
        return s.rendering ? std::nullopt : s.take(&Shared::hang_next_set_data);
    });
    if (hang) s_->clock.sleep_for(*hang);
    std::lock_guard lock(s_->mu);
    if (s_->refused_formats.contains(format)) return fail("5", "Access is denied.");
    // The owner answers a render while the reader has the clipboard, so `open` is not required.
    // The sequence number stays as it is: the contents were counted when they were announced.
    if (s_->rendering && *s_->rendering == format) {
        s_->data[format] = std::move(bytes);
        return {};
    }
    if (!s_->open) return fail("1418", "Thread does not have a clipboard open.");
    s_->data[format] = std::move(bytes);
    s_->delayed.erase(format);
    if (format == CF_UNICODETEXT) s_->private_entry = true;
    s_->changed();
    return {};
}

Status SimClipboard::set_delayed(uint32_t format) {
    std::lock_guard lock(s_->mu);
    if (!s_->open) return fail("1418", "Thread does not have a clipboard open.");
    if (s_->refused_formats.contains(format)) return fail("5", "Access is denied.");
    s_->delayed.insert(format);
    // Old bytes left here would be served by read_as, which asks the owner only when no text is
    // stored.
    s_->data.erase(format);
    s_->owner = s_->opened_by;
    s_->private_entry = true;
    s_->changed();
    return {};
}

Result<std::optional<std::u16string>> SimClipboard::unicode_text() {
    std::lock_guard lock(s_->mu);
    if (!s_->open) return not_open();
    auto it = s_->data.find(CF_UNICODETEXT);
    if (it == s_->data.end()) return std::optional<std::u16string>{};
    return std::optional<std::u16string>(utf16::from_le_bytes(it->second));
}

Result<std::unique_ptr<ClipboardOwnerWindow>> SimClipboard::create_owner_window() {
    std::lock_guard lock(s_->mu);
    if (s_->fail_owner) return fail("1407", "Cannot find window class.");
    WindowId id = s_->next_owner_id++;
    auto owner = std::make_unique<SimOwnerWindow>(s_, id);
    s_->owners[id] = owner.get();
    return std::unique_ptr<ClipboardOwnerWindow>(std::move(owner));
}

std::optional<std::string> SimClipboard::read_as(WindowId window, uint32_t pid) {
    std::unique_lock lock(s_->mu);
    if (s_->held_by_other() || s_->open) return std::nullopt;
    // Needed because the wait below releases mu: until the read ends, open() answers busy.
    s_->reader_open = true;
    // Declared after `lock`, so it is destroyed first and clears the flag with mu still held, on
    // every return path.
    struct Closed {
        Shared& s;
        ~Closed() { s.reader_open = false; }
    } closed{*s_};
    if (!s_->data.contains(CF_UNICODETEXT) && s_->delayed.contains(CF_UNICODETEXT)) {
        auto owner = s_->owners.find(s_->owner);
        if (owner == s_->owners.end()) return std::nullopt;
        // Lets set_data tell the owner's answer from a plain write, which would need an open
        // clipboard.
        s_->rendering = CF_UNICODETEXT;
        uint64_t serial = ++s_->render_serial;
        owner->second->push_render_locked(
            OwnerMessage{OwnerMessage::Kind::RenderFormat, CF_UNICODETEXT, window, pid});
        // Windows waits for the owner's window procedure; a dead owner gives nothing.
        s_->render_cv.wait_for(lock, std::chrono::seconds(5), [&] { return s_->rendered_serial >= serial; });
        s_->rendering.reset();
        // Without an answer the format stays announced, and the next read asks again.
        if (auto it = s_->data.find(CF_UNICODETEXT); it != s_->data.end()) s_->delayed.erase(CF_UNICODETEXT);
    }
    return s_->text_locked();
}

void SimClipboard::set_busy(bool busy) { s_->store(&Shared::busy, busy); }

void SimClipboard::hold_until(MonoTime until) { s_->store(&Shared::held_until, until); }

void SimClipboard::hold_for(Duration how_long) { hold_until(s_->clock.now() + how_long); }

void SimClipboard::hang_open_for(Duration how_long) { s_->store(&Shared::hang_next_open, how_long); }

void SimClipboard::hang_set_data_for(Duration how_long) { s_->store(&Shared::hang_next_set_data, how_long); }

void SimClipboard::copy_from_other_app(std::optional<std::string> text) {
    copy_formats_from_other_app(std::move(text), {});
}

// Needs no open and ignores set_busy and holds. Text and extra formats together raise the sequence
// number by one; without text, the old text is gone as well.
void SimClipboard::copy_formats_from_other_app(std::optional<std::string> text, std::vector<uint32_t> formats) {
    std::lock_guard lock(s_->mu);
    s_->data.clear();
    s_->delayed.clear();
    s_->owner = 0;
    if (text) s_->data[CF_UNICODETEXT] = unicode_text_bytes(*text);
    for (uint32_t f : formats) s_->data[f] = {1, 2, 3, 4};
    s_->private_entry = false;
    s_->changed();
}

void SimClipboard::fail_register(std::string name) {
    std::lock_guard lock(s_->mu);
    s_->refused_names.insert(std::move(name));
}

void SimClipboard::fail_set_data(uint32_t format) {
    std::lock_guard lock(s_->mu);
    s_->refused_formats.insert(format);
}

void SimClipboard::fail_listing(bool fail) { s_->store(&Shared::fail_listing, fail); }

void SimClipboard::zero_sequence(bool zero) { s_->store(&Shared::zero_sequence, zero); }

void SimClipboard::fail_owner_window(bool fail) { s_->store(&Shared::fail_owner, fail); }

void SimClipboard::fail_owner_posts(std::optional<std::string> code) { s_->store(&Shared::fail_posts, std::move(code)); }

std::optional<std::string> SimClipboard::contents() const {
    return Guarded(*s_).with([](const Shared& s) { return s.text_locked(); });
}

bool SimClipboard::last_write_private() const { return Guarded(*s_).read(&Shared::private_entry); }

bool SimClipboard::is_open() const { return Guarded(*s_).read(&Shared::open); }

// True for an announced format too, even before its bytes exist.
bool SimClipboard::has_format(uint32_t format) const {
    std::lock_guard lock(s_->mu);
    return s_->data.contains(format) || s_->delayed.contains(format);
}

}  // namespace zelmapp::platform::sim
