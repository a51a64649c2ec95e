/*
 * Turns the whisper.cpp and ggml shared libraries into one table of function pointers and
 * describes the processor support they picked. whisper_api runs open_whisper once and hands every
 * caller the same outcome. open_whisper resolves the symbols, routes the library's log, loads the
 * CPU backends, tests the default parameters and only then reads the system text and variant name
 * into the table. That order matters, because both are read after the backends are in the process.
 * backend_summary later condenses those two strings into one line, using cpu_features to pick out
 * the flags.
 */
#include "recognition/whisper_lib.h"

#include <cmath>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/install_layout.h"
#include "base/os.h"
#include "shell/diag.h"

namespace zelmapp::transcribe {
namespace {

constexpr std::string_view TARGET = "zelmapp_lib::transcribe";

// whisper.cpp and ggml talk a lot while loading; their lines carry paths, so
// they go to the debug level only, one line per message.
void forward_library_log(ggml_log_level, const char* text, void*) {
    if (!text) return;
    // The view covers the library's own buffer, so trimming copies nothing. A message made only of
    // line ends shrinks to nothing and is dropped below.
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) ZLOG_DEBUG(TARGET, "whisper: {}", line);
}

// The type F comes from the table field passed as out, and the cast checks nothing against the
// library. A field in WhisperApi must therefore keep exactly the signature whisper.h declares, or
// the call through it is undefined.
template <class F>
bool look_up(const os::SharedLibrary& lib, const char* name, F& out, std::string& missing) {
    out = reinterpret_cast<F>(lib.symbol(name));
    // Only the first absent name is kept. The caller can run all lookups in a row, test missing
    // once at the end and still name a function in the error.
    if (!out && missing.empty()) missing = name;
    return out != nullptr;
}

// The name of the libggml-cpu-<variant>.so in this process, once ggml has
// scored the variants in the bins folder and kept the best.
std::string loaded_cpu_variant() {
    constexpr std::string_view PREFIX = "libggml-cpu-", SUFFIX = ".so";
    // The names must be bare file names, as the prefix is matched at the start. For
    // libggml-cpu-haswell.so, 22 characters less 12 for the prefix and 3 for the suffix leaves the
    // 7 of "haswell". The size test demands at least one character between the two, and the first
    // match wins.
    for (std::string_view name : os::loaded_library_names())
        if (name.starts_with(PREFIX) && name.ends_with(SUFFIX) && name.size() > PREFIX.size() + SUFFIX.size())
            return std::string(name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size()));
    return {};
}

// A NaN compares false here, so a garbage float counts as a mismatch.
bool near(float a, float b) { return std::fabs(a - b) < 1e-6f; }

}  // namespace

std::filesystem::path default_bins_dir() {
    return install_layout::library_dir("whisper", std::filesystem::path(ZELMAPP_WHISPER_BINS));
}

// Stops at the first field that differs and names it in the message. The fields are read at the
// offsets of the compiled header, so a shifted layout shows up as an implausible value.
Status check_full_defaults(const whisper_full_params& d) {
    auto mismatch = [](std::string what) {
        return fail("whisper_mismatch",
                    fmt::format("The speech library does not match the header ZelmApp was built with ({}), so it "
                                "is not used.",
                                what));
    };
    if (d.strategy != WHISPER_SAMPLING_GREEDY) return mismatch("sampling strategy");
    // A range rather than one value, because whisper.cpp derives its default thread count from the
    // machine.
    if (d.n_threads < 1 || d.n_threads > 4096) return mismatch("thread count");
    if (!near(d.temperature_inc, 0.2f)) return mismatch("temperature increment");
    if (!near(d.entropy_thold, 2.4f)) return mismatch("entropy threshold");
    if (!near(d.logprob_thold, -1.0f)) return mismatch("log-probability threshold");
    if (!near(d.no_speech_thold, 0.6f)) return mismatch("no-speech threshold");
    return {};
}

// On success the caller gets a pointer it must not delete. Each failure after the table is
// allocated deletes it before returning, and a new early return has to do the same.
Result<const WhisperApi*> open_whisper(const std::filesystem::path& bins) {
    auto whisper_path = bins / "libwhisper.so";
    auto ggml_path = bins / "libggml.so";
    // Local: the library's symbols stay out of the process's namespace, so
    // nothing else can bind to them by accident.
    auto whisper = os::SharedLibrary::open(whisper_path, os::SharedLibrary::Scope::Local);
    if (!whisper) {
        return fail("whisper_missing", "The speech library (whisper.cpp) is missing or could not be loaded.");
    }
    auto ggml = os::SharedLibrary::open(ggml_path, os::SharedLibrary::Scope::Local);
    if (!ggml) {
        return fail("whisper_missing", "The speech library (ggml) is missing or could not be loaded.");
    }
    // Kept for the life of the process: contexts made from it may outlive any owner.
    auto* api = new WhisperApi{};
    std::string missing;
    look_up(*whisper, "whisper_print_system_info", api->print_system_info, missing);
    look_up(*whisper, "whisper_context_default_params_by_ref", api->context_default_params_by_ref, missing);
    look_up(*whisper, "whisper_full_default_params_by_ref", api->full_default_params_by_ref, missing);
    look_up(*whisper, "whisper_free_params", api->free_params, missing);
    look_up(*whisper, "whisper_free_context_params", api->free_context_params, missing);
    look_up(*whisper, "whisper_init_from_file_with_params_no_state", api->init_from_file_with_params_no_state, missing);
    look_up(*whisper, "whisper_init_from_buffer_with_params_no_state", api->init_from_buffer_with_params_no_state,
            missing);
    look_up(*whisper, "whisper_init_state", api->init_state, missing);
    look_up(*whisper, "whisper_free", api->free, missing);
    look_up(*whisper, "whisper_free_state", api->free_state, missing);
    look_up(*whisper, "whisper_is_multilingual", api->is_multilingual, missing);
    look_up(*whisper, "whisper_n_text_ctx", api->n_text_ctx, missing);
    look_up(*whisper, "whisper_n_vocab", api->n_vocab, missing);
    look_up(*whisper, "whisper_tokenize", api->tokenize, missing);
    look_up(*whisper, "whisper_token_to_str", api->token_to_str, missing);
    look_up(*whisper, "whisper_token_eot", api->token_eot, missing);
    look_up(*whisper, "whisper_lang_max_id", api->lang_max_id, missing);
    look_up(*whisper, "whisper_lang_id", api->lang_id, missing);
    look_up(*whisper, "whisper_lang_str", api->lang_str, missing);
    look_up(*whisper, "whisper_pcm_to_mel_with_state", api->pcm_to_mel_with_state, missing);
    look_up(*whisper, "whisper_lang_auto_detect_with_state", api->lang_auto_detect_with_state, missing);
    look_up(*whisper, "whisper_get_logits_from_state", api->get_logits_from_state, missing);
    look_up(*whisper, "whisper_full_with_state", api->full_with_state, missing);
    look_up(*whisper, "whisper_full_n_segments_from_state", api->full_n_segments_from_state, missing);
    look_up(*whisper, "whisper_full_lang_id_from_state", api->full_lang_id_from_state, missing);
    look_up(*whisper, "whisper_full_get_segment_t0_from_state", api->full_get_segment_t0_from_state, missing);
    look_up(*whisper, "whisper_full_get_segment_t1_from_state", api->full_get_segment_t1_from_state, missing);
    look_up(*whisper, "whisper_full_get_segment_text_from_state", api->full_get_segment_text_from_state, missing);
    look_up(*whisper, "whisper_full_get_segment_no_speech_prob_from_state",
            api->full_get_segment_no_speech_prob_from_state, missing);
    look_up(*whisper, "whisper_full_n_tokens_from_state", api->full_n_tokens_from_state, missing);
    look_up(*whisper, "whisper_full_get_token_text_from_state", api->full_get_token_text_from_state, missing);
    look_up(*whisper, "whisper_full_get_token_data_from_state", api->full_get_token_data_from_state, missing);
    look_up(*whisper, "whisper_log_set", api->log_set, missing);
    look_up(*ggml, "ggml_backend_load_all_from_path", api->backend_load_all_from_path, missing);
    // Tested before the first call through the table, since a field whose lookup failed is null.
    if (!missing.empty()) {
        delete api;
        return fail("whisper_symbol",
                    fmt::format("The speech library lacks the function {}, so it is not used.", missing));
    }

    // Set before the backends load, so that their loading messages already go to the debug log.
    api->log_set(forward_library_log, nullptr);
    api->backend_load_all_from_path(bins.c_str());

    whisper_full_params* defaults = api->full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    if (!defaults) {
        delete api;
        return fail("whisper_mismatch", "The speech library gave no default parameters, so it is not used.");
    }
    auto checked = check_full_defaults(*defaults);
    // The library allocated these defaults, so its own function frees them. This comes before the
    // result is examined, which covers both outcomes.
    api->free_params(defaults);
    if (!checked) {
        delete api;
        return std::unexpected(checked.error());
    }
    const char* info = api->print_system_info();
    api->system_info = info ? info : "";
    api->cpu_variant = loaded_cpu_variant();
    return api;
}

// With the sample text below, the items after "CPU : " are "SSE3 = 1", "AVX2 = 1" and "REPACK =
// 1", and the answer is "SSE3 AVX2". Text without a CPU part gives an empty string.
std::string cpu_features(std::string_view info) {
    // "WHISPER : COREML = 0 | … | CPU : SSE3 = 1 | AVX2 = 1 | REPACK = 1 | "
    auto cpu = info.find("CPU : ");
    if (cpu == std::string_view::npos) return {};
    std::string_view rest = info.substr(cpu + 6);
    std::string out;
    while (!rest.empty()) {
        auto bar = rest.find('|');
        std::string_view item = rest.substr(0, bar);
        // Without another bar the item was the last one, and emptying rest ends the loop.
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.find(" : ") != std::string_view::npos) break;  // the next backend's part
        auto eq = item.find(" = ");
        // Also skips the blank item left after a trailing bar, and flags with any value other than
        // 1.
        if (eq == std::string_view::npos || item.substr(eq + 3) != "1") continue;
        std::string_view feature = item.substr(0, eq);
        if (feature == "REPACK" || feature == "OPENMP") continue;  // ways of running, not processor features
        if (!out.empty()) out += ' ';
        out += feature;
    }
    return out;
}

std::string backend_summary(const WhisperApi& api) {
    std::string line = fmt::format("ggml CPU {}", api.cpu_variant.empty() ? "variant unknown" : api.cpu_variant);
    // The brackets are left out when no feature was found, giving for instance "ggml CPU haswell"
    // alone.
    if (auto features = cpu_features(api.system_info); !features.empty()) line += fmt::format(" ({})", features);
    return line;
}

Result<const WhisperApi*> whisper_api() {
    static std::once_flag once;
    // Holds a failure only until call_once overwrites it. Threads that arrive during the first
    // opening wait there, so none reads this initial value.
    static Result<const WhisperApi*> opened = fail("whisper_missing", "");
    std::call_once(once, [] {
        opened = open_whisper(default_bins_dir());
        if (opened) {
            ZLOG_INFO(TARGET, "speech library: whisper.cpp, {}", backend_summary(**opened));
        } else {
            ZLOG_ERROR(TARGET, "speech library unavailable: {}", opened.error().message);
        }
    });
    // A failure is kept as well, so a library put in place later is noticed only after a restart.
    return opened;
}

}  // namespace zelmapp::transcribe
