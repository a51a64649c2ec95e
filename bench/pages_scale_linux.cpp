// History and the ZelmPad tab at scale in the real program on the Linux
// desktop (GTK and WebKitGTK on a private X server): 20,000 History rows with
// a recording on most of them and 5,000 notes, against a reference of 2,000
// rows and 500 notes started in the same run. For each tab it prints the first
// paint (the main window's page loaded again onto the tab, from the start of
// that load to the first frame with its rows), the search repaints, the frames
// of a scroll to the last row, and the document's elements and the memory of
// the window's web process at first paint and at the end.
//
// Each measurement is a program of its own, this executable started again
// with --one; the runs alternate reference and full size, and the figures are
// given as min / median / max over the runs. Exit 1 when a goal is missed.
//
//   cmake --build build --target pages_scale_linux && build/pages_scale_linux [RUNS] [history|zelmpad]
//   build/pages_scale_linux --one full|reference OUT.json [PROBE.js]
//
// With a tab named, only that tab is measured (ZelmPad's runs take a minute,
// History's many); ZELM_SCALE_TAB carries the choice to each run. Each run
// starts the program 2.5 s after it wrote the notes, as old as a vault's files
// are; with ZELM_SCALE_FRESH_NOTES=1 at once, so every listing reads them all.
//
// Each memory reading is taken twice: as it stands, and after a full
// collection of the page's script heap with the freed pages handed back to the
// system (a web process extension of the bench's own, loaded into the
// program's web context by the bench alone, runs it on a message). The memory
// goal is judged on the reading after the collection, as the Chromium scale
// test judges it: what the page keeps, not the garbage the collector has not
// reached yet, which depends on when it last ran. The reading as taken is
// printed beside it, and the script heap's own size after the collection.
// Each reading also splits the web process's resident memory (heap,
// files mapped in, memory shared with the compositor) in the raw figures,
// with what the C library's allocator has handed out after the collection:
// every allocation of the engine's when Malloc=1 in the environment puts it
// on that allocator, which tells memory held from memory the allocators keep.
// ZELM_SCALE_DETAIL=1 reads it after the searches too, at the end once more
// after the engine dropped its caches as it does under memory pressure (what
// is left is what the page holds), and after a second scroll to the end (what
// a second pass adds is kept per pass, not per row first drawn); ZELM_SCALE_SETTLE_S=N once more N s after
// the end. A probe (--one ... PROBE.js) asks for a reading by setting
// window.__benchAsk to a label and waiting until it is null again, and for a
// picture of the window by setting window.__benchShot to a PNG's path.
//
// The window opens at the program's own size on a 1280x860 screen.
// ZELM_SCALE_WINDOW=WxH opens it at that size instead, on a screen large
// enough for it: e.g. 1920x1048 for a window maximised on a full HD screen,
// where History's list is twice the area it is at the default size and each
// scroll frame paints as much more.
#include <dirent.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/file_format.h"
#include "history/history_pages/linux/seeded_history.h"
#include "history_rows.h"
#include "main_window_drive.h"
#include "pill/route.h"
#include "shell/app.h"
#include "shell/state.h"

extern char** environ;

using namespace zelmapp;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Size {
    int rows;
    int notes;
};

constexpr Size FULL{20000, 5000};
constexpr Size REFERENCE{2000, 500};

// ---- the data folder ----

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool seed(const fs::path& data, Size size) {
    fs::create_directories(data / "recordings" / "history");
    fs::create_directories(data / "notes");
    const std::string clip = test_support::tone_wav(100);
    std::vector<HistoryEntry> rows;
    rows.reserve(static_cast<size_t>(size.rows));
    for (int i = 0; i < size.rows; ++i) {
        rows.push_back(fixtures::realistic_row(i));
        if (rows.back().audio && !write_file(data / "recordings" / "history" / (*rows.back().audio + ".wav"), clip))
            return false;
    }
    if (!write_file(data / "history.json", history::serialize_rows(rows))) return false;
    test_support::write_current_settings(data, R"({"history_unlimited": true})");
    const char* words[] = {"dentist", "groceries", "launch", "Thursday", "café", "draft", "numbers", "garden"};
    const time_t base = 1767225600;  // 2026-01-01
    for (int i = 0; i < size.notes; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Note %04d.md", i);
        const fs::path file = data / "notes" / name;
        if (!write_file(file, std::string(words[i % 8]) + " plans for week " + std::to_string(i) + "\nA second line about " +
                                  words[(i * 3) % 8] + ".\n"))
            return false;
        const utimbuf at{base + i * 60, base + i * 60};
        ::utime(file.c_str(), &at);
    }
    return true;
}

// ---- the web processes ----

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

pid_t parent_of(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// Resident kibibytes of each WebKit web process this program started.
std::vector<std::pair<pid_t, long>> web_processes() {
    std::vector<std::pair<pid_t, long>> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        if (read_text("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
        bool ours = false;
        for (pid_t p = pid, hops = 0; p > 1 && hops < 16; p = parent_of(p), ++hops)
            if (p == self) ours = true;
        if (!ours) continue;
        std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) out.emplace_back(pid, std::atol(line.c_str() + 6));
    }
    ::closedir(dir);
    return out;
}

// ---- in the page ----

// Runs the async function `body` in the main window's page without the
// probe's 30 s bound on one call: started, then polled until it settles.
json run_long(test_support::WebViewProbe& probe, const std::string& body, std::chrono::seconds limit,
              const std::function<void()>& between_polls = {}) {
    probe.js("main", "window.__benchJob = null; (async () => {" + body +
                         "})().then((v) => { window.__benchJob = { v }; }, (e) => { window.__benchJob = { e: String(e) }; });"
                         " return 1;");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string got = probe.js("main", "return window.__benchJob;");
        if (got != "null" && got.rfind("error", 0) != 0) {
            json job = json::parse(got, nullptr, false);
            if (job.is_object() && job.contains("v")) return job["v"];
            std::fprintf(stderr, "pages_scale_linux: the page's job failed: %s\n", got.c_str());
            return nullptr;
        }
        if (between_polls) between_polls();
        std::this_thread::sleep_for(200ms);
    }
    std::fprintf(stderr, "pages_scale_linux: the page's job did not end in %lld s\n", static_cast<long long>(limit.count()));
    return nullptr;
}

struct Tab {
    const char* route;
    const char* page;    // the tab page's element
    const char* list;    // the list's element
    const char* search;  // the search box
    const char* item;    // a drawn row's class
    int count;           // rows in all
};

Tab history_tab(Size size) { return {"history", "history-page", "history-list", "history-search", "history-item", size.rows}; }
Tab notes_tab(Size size) { return {"zelmpad", "zelmpad-page", "zelmpad-card-list", "zelmpad-search", "zelmpad-card", size.notes}; }

// For a probe: every command the page sends, every long answer it reads and
// how long reading it took (and the head of each shorter one over 2,000 characters), and every stretch of more than 50 ms between two frames, from the start of the load.
constexpr const char* TRACE_SCRIPT = R"JS((() => {
  const trace = window.__benchTrace = { ipc: [], gaps: [] };
  // The bridge sends each command as JSON text and reads each answer from it.
  const stringify = JSON.stringify, parse = JSON.parse;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && value.kind === "invoke") trace.ipc.push(["send", value.cmd, Math.round(performance.now())]);
    return stringify.call(this, value, ...rest);
  };
  JSON.parse = function (text, ...rest) {
    const t = performance.now();
    const out = parse.call(this, text, ...rest);
    if (typeof text === "string" && text.length > 50000) trace.ipc.push(["answer", text.length, Math.round(t), Math.round(performance.now() - t)]);
    else if (typeof text === "string" && text.length > 2000) trace.ipc.push(["read", text.length, Math.round(t), text.slice(0, 60)]);
    return out;
  };
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - last > 50) trace.gaps.push([Math.round(last), Math.round(now - last)]);
    last = now;
    if (now < 20000) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();)JS";

// The page loaded again onto the tab: the time from the start of that load to
// the frame after the one in which the tab first showed its rows (a frame
// late at most), and whether the empty line showed before them.
json first_paint(test_support::WebViewProbe& probe, platform::lnx::LinuxFramework& fw, App& app, const Tab& tab) {
    probe.js("main", "window.__benchOld = 1; return 1;");
    probe.on_main([&] {
        {
            auto& pending = app.get<PendingRoute>();
            std::lock_guard lock(pending.mu);
            pending.code = *route::route_code(tab.route);
        }
        webkit_web_view_reload(static_cast<WebKitWebView*>(fw.web_view("main")));
    });
    const std::string ready = std::string("const page = document.getElementById('") + tab.page +
                              "'); const list = document.getElementById('" + tab.list +
                              "'); const first = list?.querySelector('." + tab.item +
                              "'); return page?.classList.contains('active') === true && first != null &&"
                              " (first.getAttribute('aria-setsize') ?? '" + std::to_string(tab.count) + "') === '" +
                              std::to_string(tab.count) + "';";
    const std::string install =
        "if (window.__benchOld) return 'old';"
        "if (!window.__benchPaint) {"
        "  const fp = window.__benchPaint = { drawn: null, painted: null, emptyShown: false, watchedFrom: performance.now() };"
        "  const ready = () => { " + ready + " };"
        "  const tick = () => {"
        "    if (ready()) { fp.drawn = performance.now(); requestAnimationFrame(() => { fp.painted = performance.now(); }); return; }"
        "    if (/No transcriptions yet|No notes yet/.test(document.getElementById('" + tab.list + "')?.textContent ?? '')) fp.emptyShown = true;"
        "    requestAnimationFrame(tick);"
        "  };"
        "  tick();"
        "}"
        "return window.__benchPaint.painted === null ? 'wait' : window.__benchPaint;";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        got = probe.js("main", install);
        if (!got.empty() && got.front() == '{') return json::parse(got);
        std::this_thread::sleep_for(2ms);
    }
    std::fprintf(stderr, "pages_scale_linux: %s never showed its rows; last seen: %s, the page on %s\n", tab.route, got.c_str(),
                 probe.js("main", "return document.querySelector('.tab-page.active')?.id ?? null;").c_str());
    return nullptr;
}

// The resident memory of the window's web process (the largest of the
// program's, found at the first reading), of all of them, and where the
// page's is: the heap, files mapped in, memory shared with the compositor.
json resident(pid_t& page_pid) {
    const auto processes = web_processes();
    if (page_pid == 0 && !processes.empty())
        page_pid = std::max_element(processes.begin(), processes.end(), [](auto a, auto b) { return a.second < b.second; })->first;
    long rss = 0, all = 0;
    for (auto [pid, kib] : processes) {
        all += kib;
        if (pid == page_pid) rss = kib;
    }
    json out = {{"rss_kib", rss}, {"all_web_kib", all}, {"web_processes", processes.size()}};
    std::istringstream rollup(read_text("/proc/" + std::to_string(page_pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
        for (const char* key : {"Rss:", "Anonymous:", "Shared_Clean:", "Private_Dirty:", "Pss_Shmem:", "Pss_File:", "LazyFree:"})
            if (line.rfind(key, 0) == 0) out["smaps"][std::string(key, std::strlen(key) - 1)] = std::atol(line.c_str() + std::strlen(key));
    // With ZELM_SCALE_DETAIL=1, the anonymous memory by the kind and size of the mapping holding it
    // (with how many such mappings), so two readings tell which kind grew: the allocators' large
    // reservations, malloc's own mappings for single large blocks, compiled code, the break heap.
    if (const char* detail = std::getenv("ZELM_SCALE_DETAIL"); detail != nullptr && std::string(detail) == "1") {
        std::istringstream maps(read_text("/proc/" + std::to_string(page_pid) + "/smaps"));
        std::string head;
        long size = 0;
        for (std::string line; std::getline(maps, line);) {
            if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
                line.find(':') > line.find(' ')) {
                head = line;
            } else if (line.rfind("Size:", 0) == 0) {
                size = std::atol(line.c_str() + 5);
            } else if (line.rfind("Anonymous:", 0) == 0) {
                const long anon = std::atol(line.c_str() + 10);
                if (anon == 0) continue;
                std::istringstream fields(head);
                std::string range, perms, offset, device, inode, name;
                fields >> range >> perms >> offset >> device >> inode >> name;
                std::string kind = !name.empty() ? (name == "[heap]" ? "brk" : name[0] == '[' ? name : "file " + perms)
                                                 : perms.find('x') != std::string::npos ? "code" : "anon";
                const char* bucket = size < 256 ? "<256K" : size < 4096 ? "<4M" : size < 65536 ? "<64M" : ">=64M";
                if (kind == "anon") kind += std::string(" ") + bucket;
                if (kind == "anon <256K" && out["small_maps"].size() < 12) out["small_maps"].push_back(head + " anon " + std::to_string(anon));
                json& slot = out["regions"][kind];
                if (slot.is_null()) slot = {{"anon_kib", 0L}, {"maps", 0L}};
                slot["anon_kib"] = slot["anon_kib"].get<long>() + anon;
                slot["maps"] = slot["maps"].get<long>() + 1;
            }
        }
    }
    return out;
}

// The bench's web process extension: WebKit loads every module of the folder
// it is given for the context's web processes. The hook runs before any
// handler the program connects and before the context reads the folder.
gboolean on_initialize_web_extensions(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    if (n > 0) webkit_web_context_set_web_extensions_directory(WEBKIT_WEB_CONTEXT(g_value_get_object(&params[0])),
                                                               ZELM_SCALE_EXTENSION_DIR);
    return TRUE;
}

void load_collector_into_web_processes() {
    g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT);
    const guint signal = g_signal_lookup("initialize-web-extensions", WEBKIT_TYPE_WEB_CONTEXT);
    g_signal_add_emission_hook(signal, 0, on_initialize_web_extensions, nullptr, nullptr);
}

// Asks the page's web process for a full collection (and the freed pages given
// back); the script heap's figures after it, or null when it did not answer.
json collect(test_support::WebViewProbe& probe, platform::lnx::LinuxFramework& fw, const char* ask = "bench-collect") {
    auto answer = std::make_shared<std::promise<json>>();
    auto future = answer->get_future();
    probe.on_main([&] {
        auto* view = static_cast<WebKitWebView*>(fw.web_view("main"));
        webkit_web_view_send_message_to_page(
            view, webkit_user_message_new(ask, nullptr), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<json>>> slot(static_cast<std::shared_ptr<std::promise<json>>*>(data));
                GError* error = nullptr;
                WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
                GVariant* figures = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
                if (figures == nullptr || !g_variant_is_of_type(figures, G_VARIANT_TYPE("(ddddddd)"))) {
                    std::fprintf(stderr, "pages_scale_linux: no collection: %s\n", error != nullptr ? error->message : "no figures");
                    (*slot)->set_value(nullptr);
                } else {
                    double heap = 0, extra = 0, objects = 0, gc_ms = 0, scavenge_ms = 0, malloc_used = 0, malloc_free = 0;
                    g_variant_get(figures, "(ddddddd)", &heap, &extra, &objects, &gc_ms, &scavenge_ms, &malloc_used, &malloc_free);
                    (*slot)->set_value({{"js_heap_kib", heap / 1024}, {"js_extra_kib", extra / 1024}, {"js_objects", objects},
                                        {"collect_ms", gc_ms}, {"give_back_ms", scavenge_ms},
                                        {"malloc_used_kib", malloc_used / 1024}, {"malloc_free_kib", malloc_free / 1024}});
                }
                if (error != nullptr) g_error_free(error);
                if (reply != nullptr) g_object_unref(reply);
            },
            new std::shared_ptr<std::promise<json>>(answer));
    });
    if (future.wait_for(60s) != std::future_status::ready) return nullptr;
    return future.get();
}

// Elements in the document and the resident memory of the window's web
// process, as it stands after a few quiet seconds and after a collection.
json footprint(test_support::WebViewProbe& probe, platform::lnx::LinuxFramework& fw, pid_t& page_pid) {
    std::this_thread::sleep_for(3s);
    json out = resident(page_pid);
    out["elements"] = std::atol(probe.js("main", "return document.getElementsByTagName('*').length;").c_str());
    json heap = collect(probe, fw);
    if (!heap.is_null()) {
        std::this_thread::sleep_for(500ms);
        json after = resident(page_pid);
        after.update(heap);
        out["after_collection"] = after;
    }
    return out;
}

// The same after the engine dropped its caches as under memory pressure: what
// is left is what the page holds.
json held(test_support::WebViewProbe& probe, platform::lnx::LinuxFramework& fw, pid_t& page_pid) {
    json heap = collect(probe, fw, "bench-release");
    if (heap.is_null()) return nullptr;
    std::this_thread::sleep_for(500ms);
    json out = resident(page_pid);
    out.update(heap);
    return out;
}

// Each query's repaint: the box's wait timed from its end (the work the
// pause hands on, with the layout it leaves), and from the keystroke to the
// frame after it.
json searches(test_support::WebViewProbe& probe, const Tab& tab) {
    return run_long(probe,
                    std::string("const box = document.getElementById('") + tab.search +
                        "'); const list = document.getElementById('" + tab.list +
                        "'); const out = [];"
                        "const one = async (q) => {"
                        "  const real = window.setTimeout; let started = null, ended = null;"
                        "  window.setTimeout = (fn, ms, ...rest) => real(() => { started = performance.now(); fn(); void list.offsetHeight; ended = performance.now(); }, ms, ...rest);"
                        "  box.value = q; const t0 = performance.now();"
                        "  try { box.dispatchEvent(new Event('input', { bubbles: true })); } finally { window.setTimeout = real; }"
                        "  while (ended === null) await new Promise((r) => real(r, 2));"
                        "  await new Promise((r) => requestAnimationFrame(r));"
                        "  return { repaint: ended - started, total: performance.now() - t0 };"
                        "};"
                        "for (const q of ['dentist', 'numbers', 'café', 'zzz', 'Thursday', 'good', 'draft', 'the']) out.push(await one(q));"
                        "await one('');"
                        "return out;",
                    300s);
}

// A fling by 1,000 px a frame to the end of the list, every frame's length kept.
json scroll_to_end(test_support::WebViewProbe& probe, const Tab& tab) {
    return run_long(probe,
                    std::string("const list = document.getElementById('") + tab.list +
                        "'); let scroller = list;"
                        "while (scroller !== null && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;"
                        "const frames = [], handlers = [], layouts = []; let maxDrawn = 0;"
                        // Where a frame goes: the page's scroll handlers (from a capturing
                        // listener, which runs first, to one of the scroller's own added last)
                        // and the layout the new position needs before them.
                        "let from = null, to = null;"
                        "const first = () => { from = performance.now(); }, lastOne = () => { to = performance.now(); };"
                        "window.addEventListener('scroll', first, true); scroller.addEventListener('scroll', lastOne);"
                        "let last = await new Promise((r) => requestAnimationFrame(r));"
                        "for (let i = 0; i < 30000; i += 1) {"
                        "  const atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;"
                        "  const spacer = list.querySelector(':scope > [class$=\"spacer\"]:last-child');"
                        "  if (atEnd && (spacer === null || spacer.style.height === '' || spacer.style.height === '0px')) break;"
                        "  const t = performance.now(); scroller.scrollTop += 1000; void scroller.scrollHeight; layouts.push(performance.now() - t);"
                        "  from = to = null;"
                        "  const now = await new Promise((r) => requestAnimationFrame(r));"
                        "  frames.push(now - last); last = now; handlers.push(from !== null && to !== null ? to - from : 0);"
                        "  maxDrawn = Math.max(maxDrawn, list.querySelectorAll('." + tab.item + "').length);"
                        "}"
                        "for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));"
                        "const items = list.querySelectorAll('." + tab.item + "');"
                        "window.removeEventListener('scroll', first, true); scroller.removeEventListener('scroll', lastOne);"
                        "return { frames, handlers, layouts, maxDrawn, lastPlace: items[items.length - 1]?.getAttribute('aria-posinset') ?? null };",
                    900s);
}

json measure_tab(test_support::WebViewProbe& probe, platform::lnx::LinuxFramework& fw, App& app, const Tab& tab) {
    json out;
    out["first_paint"] = first_paint(probe, fw, app, tab);
    if (out["first_paint"].is_null()) return out;
    std::this_thread::sleep_for(1s);
    pid_t page_pid = 0;
    out["first"] = footprint(probe, fw, page_pid);
    out["searches"] = searches(probe, tab);
    // ZELM_SCALE_DETAIL=1 also reads the footprint between the searches and the scroll (3 s more
    // before the scroll, so not for comparing against runs without it); ZELM_SCALE_SETTLE_S=N once
    // more N s after the end.
    const char* detail = std::getenv("ZELM_SCALE_DETAIL");
    if (detail != nullptr && std::string(detail) == "1") out["after_search"] = footprint(probe, fw, page_pid);
    out["scroll"] = scroll_to_end(probe, tab);
    out["end"] = footprint(probe, fw, page_pid);
    if (detail != nullptr && std::string(detail) == "1") {
        out["end_released"] = held(probe, fw, page_pid);
        // The same rows once more: what a second pass adds is kept per pass, not per row first drawn.
        probe.js("main", std::string("document.getElementById('") + tab.list + "').scrollTop = 0; return 1;");
        std::this_thread::sleep_for(1s);
        (void)scroll_to_end(probe, tab);
        out["again"] = footprint(probe, fw, page_pid);
    }
    if (const char* settle = std::getenv("ZELM_SCALE_SETTLE_S"); settle != nullptr && std::atoi(settle) > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(settle)));
        out["settled"] = footprint(probe, fw, page_pid);
    }
    return out;
}

// One program over one size; its figures as JSON in `out_file`. With a
// `probe`, the body of an async function, only that runs in the main
// window's page once it is up, and what it returns is written instead: the
// way to look into where a figure's time goes.
// The window's size asked for by ZELM_SCALE_WINDOW=WxH, or none.
std::optional<std::pair<int, int>> window_size() {
    const char* asked = std::getenv("ZELM_SCALE_WINDOW");
    int w = 0, h = 0;
    if (asked == nullptr || std::sscanf(asked, "%dx%d", &w, &h) != 2 || w < 400 || h < 300) return std::nullopt;
    return std::pair{w, h};
}

int run_one(Size size, const fs::path& out_file, const std::string& probe_body = {}) {
    const auto window = window_size();
    std::optional<test_support::PrivateXServer> x;
    x.emplace(window ? std::to_string(std::max(window->first, 1280)) + "x" + std::to_string(std::max(window->second + 32, 860)) + "x24"
                     : std::string("1280x860x24"));
    if (!x->running()) {
        std::fprintf(stderr, "pages_scale_linux: Xvfb could not be started\n");
        return 2;
    }
    test_support::use_private_display(*x);
    const fs::path data = test_support::private_data_folder("zelm-scale-bench");
    if (data.empty() || !seed(data, size)) return 2;
    // The core takes a note from a file changed in the last two seconds as
    // one that may change again unseen, and reads it again at every listing;
    // a vault in use holds files older than that, so the program starts once
    // the seeded ones are. ZELM_SCALE_FRESH_NOTES=1 starts it at once.
    if (const char* fresh = std::getenv("ZELM_SCALE_FRESH_NOTES"); fresh == nullptr || std::string(fresh) != "1")
        std::this_thread::sleep_for(2500ms);
    const fs::path root = data.parent_path().parent_path();

    load_collector_into_web_processes();
    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    lib::StartupTrace trace;
    json figures = {{"rows", size.rows}, {"notes", size.notes}};
    auto drive = [&] {
        if (!test_support::wait_for_main_page(probe, fw) || trace.app == nullptr) return;
        probe.on_main([&] {
            (void)fw.show_window("main");
            if (window) {
                GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(fw.web_view("main")));
                if (GTK_IS_WINDOW(top)) gtk_window_resize(GTK_WINDOW(top), window->first, window->second);
            }
        });
        std::this_thread::sleep_for(2s);
        if (!probe_body.empty()) {
            // A probe whose first line is "// after: history" or "// after: zelmpad" runs once
            // the page was loaded again onto that tab, with the trace below from the start of that load.
            for (const Tab& tab : {history_tab(size), notes_tab(size)}) {
                if (probe_body.rfind(std::string("// after: ") + tab.route + "\n", 0) != 0) continue;
                probe.on_main([&] {
                    auto* view = static_cast<WebKitWebView*>(fw.web_view("main"));
                    WebKitUserScript* script = webkit_user_script_new(TRACE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
                    webkit_user_script_unref(script);
                });
                figures["first_paint"] = first_paint(probe, fw, *trace.app, tab);
            }
            // A probe asks for the footprint by setting window.__benchAsk to a label, and for a
            // picture of the window by setting window.__benchShot to a PNG's path; each is cleared once done.
            pid_t page_pid = 0;
            figures["probe"] = run_long(probe, probe_body, 900s, [&] {
                const std::string shot = probe.js("main", "return window.__benchShot ?? null;");
                if (shot.size() >= 2 && shot.front() == '"') {
                    (void)probe.save_png("main", json::parse(shot).get<std::string>());
                    probe.js("main", "window.__benchShot = null; return 1;");
                }
                const std::string ask = probe.js("main", "return window.__benchAsk ?? null;");
                if (ask.size() < 2 || ask.front() != '"') return;
                figures["footprints"][json::parse(ask).get<std::string>()] = footprint(probe, fw, page_pid);
                probe.js("main", "window.__benchAsk = null; return 1;");
            });
            return;
        }
        const char* only = std::getenv("ZELM_SCALE_TAB");
        const std::string tab = only == nullptr ? "" : only;
        if (tab != "zelmpad") figures["history"] = measure_tab(probe, fw, *trace.app, history_tab(size));
        if (tab != "history") figures["notes"] = measure_tab(probe, fw, *trace.app, notes_tab(size));
    };
    (void)test_support::run_with_driver(*desktop, drive, &trace);
    const bool ok = write_file(out_file, figures.dump());
    std::error_code ec;
    fs::remove_all(root, ec);
    x.reset();
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 2);
}

// ---- the summary ----

struct Spread {
    double min = 0, median = 0, max = 0;
    size_t n = 0;
};

Spread spread(std::vector<double> xs) {
    Spread s;
    if (xs.empty()) return s;
    std::sort(xs.begin(), xs.end());
    return {xs.front(), xs[xs.size() / 2], xs.back(), xs.size()};
}

std::string fmt(const Spread& s, const char* unit = " ms") {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.0f / %.0f / %.0f%s", s.min, s.median, s.max, unit);
    return buf;
}

struct TabFigures {
    std::vector<double> first_paint, search, search_total, frame, frame_max, over_50, frames, handler, layout, elements_first,
        elements_end, rss_first, rss_end, elements_change, rss_change, kept_first, kept_end, kept_change, own_change, js_first, js_end,
        js_change;
    int empty_shown = 0, reached_end = 0, runs = 0, max_drawn = 0;
};

void take(TabFigures& f, const json& tab, int count) {
    if (!tab.is_object() || !tab.contains("end")) return;
    ++f.runs;
    f.first_paint.push_back(tab["first_paint"]["painted"].get<double>());
    if (tab["first_paint"]["emptyShown"].get<bool>()) ++f.empty_shown;
    for (const auto& s : tab["searches"]) {
        f.search.push_back(s["repaint"].get<double>());
        f.search_total.push_back(s["total"].get<double>());
    }
    const auto& scroll = tab["scroll"];
    std::vector<double> frames = scroll["frames"].get<std::vector<double>>();
    for (double fr : frames) f.frame.push_back(fr);
    for (const auto& h : scroll["handlers"]) f.handler.push_back(h.get<double>());
    for (const auto& l : scroll["layouts"]) f.layout.push_back(l.get<double>());
    f.frame_max.push_back(frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()));
    f.over_50.push_back(static_cast<double>(std::count_if(frames.begin(), frames.end(), [](double fr) { return fr > 50; })));
    f.frames.push_back(static_cast<double>(frames.size()));
    f.max_drawn = std::max(f.max_drawn, scroll["maxDrawn"].get<int>());
    if (scroll["lastPlace"].is_string() && scroll["lastPlace"].get<std::string>() == std::to_string(count)) ++f.reached_end;
    const double e0 = tab["first"]["elements"].get<double>(), e1 = tab["end"]["elements"].get<double>();
    const double r0 = tab["first"]["rss_kib"].get<double>() / 1024, r1 = tab["end"]["rss_kib"].get<double>() / 1024;
    f.elements_first.push_back(e0);
    f.elements_end.push_back(e1);
    f.rss_first.push_back(r0);
    f.rss_end.push_back(r1);
    f.elements_change.push_back(e0 > 0 ? 100 * (e1 - e0) / e0 : 0);
    f.rss_change.push_back(r0 > 0 ? 100 * (r1 - r0) / r0 : 0);
    const json& c0 = tab["first"]["after_collection"];
    const json& c1 = tab["end"]["after_collection"];
    if (c0.is_object() && c1.is_object()) {
        const double k0 = c0["rss_kib"].get<double>() / 1024, k1 = c1["rss_kib"].get<double>() / 1024;
        const double j0 = (c0["js_heap_kib"].get<double>() + c0["js_extra_kib"].get<double>()) / 1024;
        const double j1 = (c1["js_heap_kib"].get<double>() + c1["js_extra_kib"].get<double>()) / 1024;
        f.kept_first.push_back(k0);
        f.kept_end.push_back(k1);
        f.kept_change.push_back(k0 > 0 ? 100 * (k1 - k0) / k0 : 0);
        const double a0 = c0["smaps"]["Anonymous"].get<double>(), a1 = c1["smaps"]["Anonymous"].get<double>();
        f.own_change.push_back(a0 > 0 ? 100 * (a1 - a0) / a0 : 0);
        f.js_first.push_back(j0);
        f.js_end.push_back(j1);
        f.js_change.push_back(j0 > 0 ? 100 * (j1 - j0) / j0 : 0);
    } else {
        f.kept_change.push_back(1e9);  // no reading after a collection: the goal cannot be judged met
    }
}

// Prints one tab's figures beside the reference's; whether its goals were met.
bool report(const char* title, const TabFigures& full, const TabFigures& ref, double paint_goal) {
    std::printf("\n%s (min / median / max over %d runs; [reference])\n", title, full.runs);
    const auto line = [](const char* what, const Spread& a, const Spread& b, const char* unit, const char* goal) {
        std::printf("  %-34s %-24s [%s]%s\n", what, fmt(a, unit).c_str(), fmt(b, unit).c_str(), goal);
    };
    line("first paint", spread(full.first_paint), spread(ref.first_paint), " ms", paint_goal >= 1000 ? "  goal 1000 ms" : "  goal 500 ms");
    line("search repaint", spread(full.search), spread(ref.search), " ms", "  goal 150 ms");
    line("search, keystroke to frame", spread(full.search_total), spread(ref.search_total), " ms", "  (with the box's pause)");
    line("scroll: frames to the end", spread(full.frames), spread(ref.frames), "", "");
    line("scroll: each frame", spread(full.frame), spread(ref.frame), " ms", "");
    line("  of which scroll handlers", spread(full.handler), spread(ref.handler), " ms", "");
    line("  layout at the new position", spread(full.layout), spread(ref.layout), " ms", "");
    line("scroll: slowest frame of a run", spread(full.frame_max), spread(ref.frame_max), " ms", "  goal 50 ms");
    line("scroll: frames over 50 ms", spread(full.over_50), spread(ref.over_50), "", "  goal 0");
    line("elements at first paint", spread(full.elements_first), spread(ref.elements_first), "", "");
    line("elements at the end", spread(full.elements_end), spread(ref.elements_end), "", "");
    line("elements, change", spread(full.elements_change), spread(ref.elements_change), " %", "  goal within 10 %");
    line("web process RSS at first paint", spread(full.rss_first), spread(ref.rss_first), " MiB", "  as taken");
    line("web process RSS at the end", spread(full.rss_end), spread(ref.rss_end), " MiB", "  as taken");
    line("web process RSS, change", spread(full.rss_change), spread(ref.rss_change), " %", "  as taken");
    line("after a collection: at first paint", spread(full.kept_first), spread(ref.kept_first), " MiB", "");
    line("after a collection: at the end", spread(full.kept_end), spread(ref.kept_end), " MiB", "");
    line("after a collection: change", spread(full.kept_change), spread(ref.kept_change), " %", "  goal within 10 %");
    line("  of which its own heap, change", spread(full.own_change), spread(ref.own_change), " %", "  (anonymous memory, no library code)");
    line("script heap after it, first paint", spread(full.js_first), spread(ref.js_first), " MiB", "  (objects and their extra memory)");
    line("script heap after it, at the end", spread(full.js_end), spread(ref.js_end), " MiB", "");
    line("script heap after it, change", spread(full.js_change), spread(ref.js_change), " %", "");
    std::printf("  rows drawn at most %d; last row reached in %d of %d runs; the empty line shown before the rows in %d\n",
                full.max_drawn, full.reached_end, full.runs, full.empty_shown);
    const auto within = [](const std::vector<double>& xs) {
        return std::all_of(xs.begin(), xs.end(), [](double x) { return x <= 10 && x >= -10; });
    };
    const Spread paint = spread(full.first_paint), search = spread(full.search), slow = spread(full.frame_max);
    return full.runs > 0 && paint.median <= paint_goal && search.max <= 150 && slow.max <= 50 && within(full.elements_change) &&
           within(full.kept_change) && full.reached_end == full.runs;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--one") {
        const Size size = std::string(argv[2]) == "full" ? FULL : REFERENCE;
        return run_one(size, argv[3], argc == 5 ? read_text(argv[4]) : std::string());
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (argc > 2) ::setenv("ZELM_SCALE_TAB", argv[2], 1);
    const char* only = std::getenv("ZELM_SCALE_TAB");
    const std::string tab = only == nullptr ? "" : only;
    char dir_template[] = "/tmp/zelm-scale-figures-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return 2;
    const fs::path dir = dir_template;
    TabFigures history_full, history_ref, notes_full, notes_ref;
    for (int run = 0; run < runs; ++run) {
        for (const char* kind : {"reference", "full"}) {
            const fs::path out = dir / (std::string(kind) + std::to_string(run) + ".json");
            std::string self = "/proc/self/exe", one = "--one", k = kind, file = out.string();
            char* args[] = {self.data(), one.data(), k.data(), file.data(), nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) return 2;
            int status = 0;
            ::waitpid(pid, &status, 0);
            json figures = json::parse(read_text(out), nullptr, false);
            if (figures.is_discarded()) {
                std::fprintf(stderr, "pages_scale_linux: the %s run %d left no figures (status %d)\n", kind, run + 1, status);
                continue;
            }
            std::fprintf(stderr, "pages_scale_linux: %s run %d done\n", kind, run + 1);
            const bool full = std::string(kind) == "full";
            take(full ? history_full : history_ref, figures["history"], full ? FULL.rows : REFERENCE.rows);
            take(full ? notes_full : notes_ref, figures["notes"], full ? FULL.notes : REFERENCE.notes);
            std::ofstream(dir / "all.jsonl", std::ios::app) << figures.dump() << "\n";
        }
    }
    std::printf("WebKitGTK on a private X server: %d rows with clips and %d notes; reference %d rows and %d notes, "
                "each run of the reference started just before the full one. Raw figures: %s/all.jsonl\n",
                FULL.rows, FULL.notes, REFERENCE.rows, REFERENCE.notes, dir.c_str());
    const bool history_ok = tab == "zelmpad" || report("History, 20,000 rows", history_full, history_ref, 1000);
    const bool notes_ok = tab == "history" || report("ZelmPad tab, 5,000 notes", notes_full, notes_ref, 500);
    std::fflush(stdout);
    return history_ok && notes_ok ? 0 : 1;
}
