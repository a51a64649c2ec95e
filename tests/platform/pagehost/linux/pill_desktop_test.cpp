// The whole program on a private X server and a private PulseAudio server,
// with the pill pinned: its two sound cues as they reach the sound server's
// output, the first of them promptly, and nothing with sounds off; a drag of the pill by the X server's
// own pointer saved once in settings.json; and the failure card beside the
// pill for a dictation that found no text box, pictured from the screen.
// Pictures go to ZELMAPP_SHOTS_DIR (default /tmp/overlay-shots-linux).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cue_recording.h"
#include "dictation/machine.h"
#include "main_window_drive.h"
#include "pulse_server.h"
#include "run_program.h"
#include "test_support.h"
#include "undelivered_dictation.h"
#include "xtest_pointer.h"


namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::OutputRecorder;
using test_support::read_file;
using test_support::Tone;
using test_support::tones_in;

// Counts the times settings.json is written in its folder.
class SettingsWrites {
public:
    explicit SettingsWrites(const fs::path& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~SettingsWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The writes since the last call.
    int count() {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; fd_ >= 0 && (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name) == "settings.json") ++n;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return n;
    }

private:
    int fd_ = -1;
};

// The screen as the X server holds it, and one pixel of it.
struct Screen {
    GdkPixbuf* pixels = nullptr;
    ~Screen() {
        if (pixels) g_object_unref(pixels);
    }
    std::string at(int x, int y) const {
        if (!pixels || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels) || y >= gdk_pixbuf_get_height(pixels))
            return "outside";
        const guchar* p = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) +
                          x * gdk_pixbuf_get_n_channels(pixels);
        char out[8];
        std::snprintf(out, sizeof out, "#%02x%02x%02x", p[0], p[1], p[2]);
        return out;
    }
};

TEST(OverlayDesktop, TheOverlayPlaysItsCuesIsDraggedAndSavedOnceAndTheFailureCardComesUpBesideIt) {
    test_support::PrivateXServer x("1280x800x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    test_support::PrivatePulseServer pulse;  // also points HOME and XDG_RUNTIME_DIR at its folder
    ASSERT_TRUE(pulse.running()) << pulse.error();

    const fs::path data = test_support::private_data_folder("zelm-pill");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data, R"({"pill_always_on": true, "sounds_enabled": true})");
    const fs::path shots = test_support::shots_folder("/tmp/overlay-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    lib::StartupTrace trace;

    // What the X server shows, read on the main thread as GDK asks.
    const auto screen_pixels = [&] {
        return probe.on_main([] {
            GdkWindow* root_window = gdk_get_default_root_window();
            return gdk_pixbuf_get_from_window(root_window, 0, 0, gdk_window_get_width(root_window),
                                              gdk_window_get_height(root_window));
        });
    };

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        App& app = *trace.app;
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("overlay"); }) == nullptr; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.wait_loaded("overlay"));
        // Out of the pill's way: without a window manager the main window may lie over it.
        probe.on_main([&] { (void)fw.hide_window("main"); });
        EXPECT_EQ(probe.wait_for("overlay", "return document.getElementById('pill').dataset.face ?? null;", "\"rest\""),
                  "\"rest\"");
        std::this_thread::sleep_for(1s);  // the pill's first placement and its save are done

        // ---- no compositor here: the window is cut to what the page draws ----
        // X shows a see-through window's clear pixels black where no compositor
        // blends them, so the pill's large window would stand as a black box over
        // the desktop. The desktop is given a colour, and the window's clear corner
        // must show it while the pill's mark shows the pill.
        {
            ASSERT_TRUE(test_support::paint_desktop(0x3a6e9f));
            const auto at = probe.on_main([&] { return fw.outer_position("overlay"); });
            const auto size = probe.on_main([&] { return fw.outer_size("overlay"); });
            ASSERT_TRUE(at.has_value() && size.has_value());
            // A corner of the window that lies on the screen; the pill draws in none of them.
            const int w = static_cast<int>(size->width), h = static_cast<int>(size->height);
            int cx = -1, cy = -1;
            for (const auto [dx, dy] : {std::pair{2, h - 3}, std::pair{w - 3, h - 3}, std::pair{2, 2}, std::pair{w - 3, 2}})
                if (at->x + dx >= 0 && at->y + dy >= 0 && at->x + dx < 1280 && at->y + dy < 800) {
                    cx = at->x + dx, cy = at->y + dy;
                    break;
                }
            ASSERT_GE(cx, 0) << "no corner of the pill's window is on the screen";
            const std::string mark = probe.js("overlay",
                                              "const r = document.getElementById('drag-handle').getBoundingClientRect();"
                                              "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
            int mx = 0, my = 0;
            ASSERT_EQ(std::sscanf(mark.c_str(), "[%d,%d]", &mx, &my), 2) << mark;
            std::string corner, centre;
            for (int attempt = 0; attempt < 30; ++attempt) {
                Screen screen;
                screen.pixels = screen_pixels();
                corner = screen.at(cx, cy);
                centre = screen.at(at->x + mx, at->y + my);
                if (corner == "#3a6e9f" && centre != "#3a6e9f" && centre != "#000000") break;
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_EQ(corner, "#3a6e9f") << "the pill's window does not let the desktop show through its clear corner";
            EXPECT_NE(centre, "#3a6e9f") << "the pill's mark is cut away";
            EXPECT_NE(centre, "#000000") << "the pill's mark is not drawn";

            // The cut is the outline the page tells, and only that: a box told over the clear
            // corner shows the window's own clear pixels there (black, with no compositor to
            // blend them), and the outline told again without it gives the desktop back. At
            // rest and not hovered, the pill draws its capsule alone.
            const auto tell = [&](bool with_corner) {
                const std::string corner_box = "{x: " + std::to_string(cx - at->x - 4) + ", y: " +
                                               std::to_string(cy - at->y - 4) + ", width: 9, height: 9, radius: 0}";
                return probe.js("overlay",
                                "const n = document.getElementById('pill'), r = n.getBoundingClientRect(), k = devicePixelRatio;"
                                "const x = Math.round(r.x * k), y = Math.round(r.y * k);"
                                "const pill = {x, y, width: Math.round((r.x + r.width) * k) - x,"
                                " height: Math.round((r.y + r.height) * k) - y,"
                                " radius: parseFloat(getComputedStyle(n).borderTopLeftRadius) * k};"
                                "await window.__ZELMAPP__.setOutline(" +
                                    std::string(with_corner ? "[pill, " + corner_box + "]" : "[pill]") +
                                    "); return 'told';");
            };
            const auto corner_now = [&](const std::string& want) {
                std::string seen;
                for (int attempt = 0; attempt < 30 && seen != want; ++attempt) {
                    if (attempt > 0) std::this_thread::sleep_for(100ms);
                    Screen screen;
                    screen.pixels = screen_pixels();
                    seen = screen.at(cx, cy);
                }
                return seen;
            };
            EXPECT_EQ(tell(true), "\"told\"");
            EXPECT_EQ(corner_now("#000000"), "#000000") << "a box of the told outline was not cut into the window";
            EXPECT_EQ(tell(false), "\"told\"");
            EXPECT_EQ(corner_now("#3a6e9f"), "#3a6e9f") << "a box left out of the told outline stayed in the window";
        }

        // ---- the cues, as the sound server's output carries them ----
        // The first cue after the pill loads starts promptly. The recorder starts late
        // itself, so the cue is asked for once its first samples are in; the samples
        // recorded by then mark the moment of asking on the sound server's own clock
        // (a little early, as the recorder hands them over late).
        {
            OutputRecorder first(root / "first.raw");
            ASSERT_TRUE(first.running());
            const size_t asked = first.await_start();
            ASSERT_GE(asked, 4410u) << "the recorder heard nothing at all, not even silence";
            machine::emit_sound_cue(app, "done", 1);
            std::vector<Tone> tones;
            for (int i = 0; i < 200 && tones.empty(); ++i) {
                std::this_thread::sleep_for(100ms);
                tones = tones_in(first.so_far());
            }
            ASSERT_FALSE(tones.empty()) << "the first cue never reached the sound server";
            const double late_ms = (static_cast<double>(tones.front().first) - static_cast<double>(asked)) / 44.1;
            RecordProperty("first_cue_ms", std::to_string(late_ms));
            EXPECT_LE(late_ms, 300) << "the first cue came late";
            std::this_thread::sleep_for(500ms);
        }
        {
            OutputRecorder recorder(root / "cues.raw");
            ASSERT_TRUE(recorder.running());
            std::this_thread::sleep_for(700ms);
            // A cue asked for while the one before is still being fetched replaces it: the page
            // plays the latest. Each is given its time here.
            size_t asked[2] = {};
            asked[0] = recorder.so_far().size();
            machine::emit_sound_cue(app, "start", 1);
            std::this_thread::sleep_for(2s);
            asked[1] = recorder.so_far().size();
            machine::emit_sound_cue(app, "done", 1);
            std::this_thread::sleep_for(2s);
            const auto tones = tones_in(recorder.stop());
            std::string heard;
            for (size_t i = 0; i < tones.size(); ++i) {
                const auto& t = tones[i];
                heard += " " + std::to_string(t.hz) + " Hz, " + std::to_string(t.ms) + " ms, peak " +
                         std::to_string(t.peak_dbfs) + " dBFS";
                if (i < 2 && asked[i] > 0)
                    heard += ", " + std::to_string((static_cast<double>(t.first) - static_cast<double>(asked[i])) / 44.1) +
                             " ms after asking";
                heard += ";";
            }
            RecordProperty("cues_heard", heard);
            ASSERT_EQ(tones.size(), 2u) << "a cue went missing or broke up:" << heard;
            const double want_hz[] = {880, 440};
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_NEAR(tones[i].hz, want_hz[i], want_hz[i] * 0.02) << "cue " << i;
                // The file holds 120 ms, and no more may come out. The player's start can lose the
                // first buffers (10 ms at a load of 45, 33 ms at 80 on this machine), never the tone.
                EXPECT_LE(tones[i].ms, 126) << "cue " << i;
                EXPECT_GE(tones[i].ms, 60) << "cue " << i;
                EXPECT_NEAR(tones[i].peak_dbfs, -34.5, 0.5) << "cue " << i;
            }
        }
        {
            EXPECT_EQ(probe.js("main", "return await window.__ZELMAPP__.invoke('set_sounds_enabled', {enabled: false});"),
                      "null");
            OutputRecorder recorder(root / "quiet.raw");
            ASSERT_TRUE(recorder.running());
            std::this_thread::sleep_for(700ms);
            machine::emit_sound_cue(app, "start", 2);
            std::this_thread::sleep_for(900ms);
            const auto quiet = recorder.stop();
            // Half of the 1.6 s: a starved recorder still hears that much, and a dead one nothing.
            EXPECT_GT(quiet.size(), 35280u) << "the recorder heard nothing at all, not even silence";
            EXPECT_TRUE(tones_in(quiet).empty()) << "a cue played with sounds off";
        }

        // ---- a drag by the pill's mark, saved once ----
        SettingsWrites writes(data);
        (void)writes.count();
        const auto start = probe.on_main([&] { return fw.outer_position("overlay"); });
        ASSERT_TRUE(start.has_value());
        const std::string handle = probe.js("overlay",
                                            "const r = document.getElementById('drag-handle').getBoundingClientRect();"
                                            "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
        int hx = 0, hy = 0;
        ASSERT_EQ(std::sscanf(handle.c_str(), "[%d,%d]", &hx, &hy), 2) << handle;
        // The program is busy as the press comes and the pointer moves on at once, so the
        // page asks for the drag only after the pointer has gone part or all of the way (the
        // button is held a while at the end, as a hand does): the window must still end
        // where the pointer took its grip, not short of it.
        // The main thread is held inside GTK's own dispatch, where a busy page holds it, from
        // before the pointer comes: the pill's window must still take the press it brings.
        std::atomic<bool> holding{false};
        g_main_context_invoke(
            nullptr,
            +[](gpointer flag) -> gboolean {
                static_cast<std::atomic<bool>*>(flag)->store(true);
                std::this_thread::sleep_for(400ms);
                return G_SOURCE_REMOVE;
            },
            &holding);
        for (int i = 0; i < 10000 && !holding; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(holding) << "the main thread never took the hold";
        ASSERT_TRUE(test_support::xtest_drag(start->x + hx, start->y + hy, -200, 120, 10, 0, 1500));
        std::this_thread::sleep_for(1500ms);  // past the page's 400 ms wait after the last move
        // A starved program can still be moving the window then.
        auto end = probe.on_main([&] { return fw.outer_position("overlay"); });
        for (int i = 0; i < 100 && end && (end->x - start->x != -200 || end->y - start->y != 120); ++i) {
            std::this_thread::sleep_for(50ms);
            end = probe.on_main([&] { return fw.outer_position("overlay"); });
        }
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->x - start->x, -200);
        EXPECT_EQ(end->y - start->y, 120);
        // The save comes once the page's wait is over and the core has written it, which a
        // starved machine can put seconds later; a second save would follow within as long again.
        int saves = writes.count();
        for (int i = 0; i < 300 && saves == 0; ++i) {
            std::this_thread::sleep_for(50ms);
            saves += writes.count();
        }
        std::this_thread::sleep_for(1500ms);
        saves += writes.count();
        EXPECT_EQ(saves, 1) << "the drag's position was not saved exactly once";
        // The drag took the button's release; the page must not go on holding the press.
        EXPECT_EQ(probe.js("overlay", "return document.querySelector(':active')?.id ?? null;"), "null");
        // Nor the hover: once the pointer has left the pill after the drag, the resting pill
        // folds back as it does after any visit of the pointer.
        // To the screen's corner farthest from the pill, where the failure card below will not be.
        ASSERT_TRUE(test_support::xtest_move(end->x > 640 ? 5 : 1275, end->y > 400 ? 5 : 795));
        EXPECT_EQ(probe.wait_for("overlay", "return document.querySelectorAll(':hover').length;", "0", 3s), "0")
            << "the page still holds the pointer's hover after it left the dragged pill";
        // Nor a tooltip: the pointer rests on the mark as the drag ends, long enough for its
        // "Drag to move", which must go when the pointer goes.
        const auto tooltips_up = [&] {
            return probe.on_main([] {
                int up = 0;
                GList* all = gtk_window_list_toplevels();
                for (GList* l = all; l != nullptr; l = l->next)
                    if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
                        gtk_window_get_type_hint(GTK_WINDOW(l->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP)
                        ++up;
                g_list_free(all);
                return up;
            });
        };
        int tooltips = tooltips_up();
        for (int i = 0; i < 30 && tooltips != 0; ++i) {
            std::this_thread::sleep_for(100ms);
            tooltips = tooltips_up();
        }
        EXPECT_EQ(tooltips, 0) << "a tooltip stayed on screen after the pointer left the dragged pill";
        const auto saved = nlohmann::json::parse(read_file(data / "settings.json"), nullptr, false);
        // A position never saved is null there: a failure to report, not a throw that ends the run.
        const auto saved_at = [&](const char* key) {
            return saved.is_object() && saved.contains(key) && saved[key].is_number_integer() ? saved[key].get<int>() : -1;
        };
        EXPECT_EQ(saved_at("pill_x"), end->x) << saved.dump();
        // The y is kept against the pill's anchor: the window's y and the caption's 60 px headroom above it.
        EXPECT_EQ(saved_at("pill_y"), end->y + 60) << saved.dump();

        // ---- a dictation that found no text box leaves its card beside the pill ----
        // From this thread, as the dictation's worker asks for the window.
        (void)test_support::file_undelivered_dictation(app, 3, "Meet me at the north entrance at six.");
        ASSERT_EQ(probe.wait_for("failure", "return document.getElementById('card')?.hidden ?? null;", "false", 20s),
                  "false");
        EXPECT_TRUE(probe.on_main([&] { return fw.window_visible("failure").value_or(false); }));

        // The card's window takes the height its page reports, then its view draws at that
        // size; a busy machine can take seconds over both. So the card is read until it
        // stands settled (as tall as its card, beside the pill, its Copy button drawn),
        // for at most 20 s, and the last reading is judged.
        const fs::path picture = shots / "failure-beside-pill-linux.png";
        struct Reading {
            int card_x = 0, card_y = 0, card_w = 0, card_h = 0, pill_x = 0, pill_y = 0;
            std::string card_height, copy_pixel;
            bool beside() const { return pill_y < card_y || pill_y > card_y + card_h; }
            bool centred() const { return std::abs(card_x + card_w / 2 - pill_x) < 200; }
            bool settled() const {
                return beside() && centred() && std::to_string(card_h) == card_height && copy_pixel == "#b84e06";
            }
            std::string where() const {
                return "card at " + std::to_string(card_x) + "," + std::to_string(card_y) + " sized " +
                       std::to_string(card_w) + " by " + std::to_string(card_h) + ", pill's mark at " +
                       std::to_string(pill_x) + "," + std::to_string(pill_y);
            }
        };
        Reading r;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::this_thread::sleep_for(200ms);
            const auto card_at = probe.on_main([&] { return fw.outer_position("failure"); });
            const auto card_size = probe.on_main([&] { return fw.outer_size("failure"); });
            const auto pill_at = probe.on_main([&] { return fw.outer_position("overlay"); });
            ASSERT_TRUE(card_at && card_size && pill_at);
            const std::string copy = probe.js("failure",
                                              "const r = document.getElementById('copy').getBoundingClientRect();"
                                              "return [Math.round(r.x + r.width / 2), Math.round(r.y + 4)];");
            // The pill's mark, which it shows in every state: at rest and not hovered it
            // shows nothing else, and the card is centred on what it shows.
            const std::string mark = probe.js("overlay",
                                              "const r = document.getElementById('drag-handle').getBoundingClientRect();"
                                              "return [Math.floor(r.x + r.width / 2), Math.floor(r.y + r.height / 2)];");
            int cx = 0, cy = 0, mx = 0, my = 0;
            ASSERT_EQ(std::sscanf(copy.c_str(), "[%d,%d]", &cx, &cy), 2) << copy;
            ASSERT_EQ(std::sscanf(mark.c_str(), "[%d,%d]", &mx, &my), 2) << mark;
            r.card_x = card_at->x, r.card_y = card_at->y;
            r.card_w = static_cast<int>(card_size->width), r.card_h = static_cast<int>(card_size->height);
            r.pill_x = pill_at->x + mx, r.pill_y = pill_at->y + my;
            // The window is as tall as the card it holds, not the taller first frame its view drew.
            r.card_height = probe.js(
                "failure", "const c = document.getElementById('card');"
                           "return Math.round(c.scrollHeight + Math.max(0, c.offsetHeight - c.clientHeight));");
            Screen screen;
            screen.pixels = screen_pixels();
            ASSERT_NE(screen.pixels, nullptr);
            r.copy_pixel = screen.at(r.card_x + cx, r.card_y + cy);
            gdk_pixbuf_save(screen.pixels, picture.c_str(), "png", nullptr, nullptr);
            if (r.settled()) break;
        }
        // A repeat of the test draws over the picture: an unsettled card keeps its own.
        fs::path kept = picture;
        if (!r.settled()) {
            kept = shots / "failure-beside-pill-linux-unsettled.png";
            std::error_code copy_error;
            fs::copy_file(picture, kept, fs::copy_options::overwrite_existing, copy_error);
        }
        // The card's window lies against the pill, above or below it, not over it.
        EXPECT_TRUE(r.beside()) << r.where();
        EXPECT_TRUE(r.centred()) << r.where();
        EXPECT_EQ(std::to_string(r.card_h), r.card_height) << r.where();
        // The Copy button's deep saffron (white words on it at 5:1) where the card's window put
        // it. (The pill itself is translucent here, waiting for a speech model this test has none of.)
        EXPECT_EQ(r.copy_pixel, "#b84e06") << r.where() << "; see " << kept;
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive, &trace), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
