// The speech library, opened at run time. whisper.cpp and ggml are shared
// objects that may be missing or broken on a machine; opening them is a value
// that the model status reports, never a crash. Only the functions the
// program calls are looked up.
//
// Opening also checks that the header this program was built against matches
// the library: the default decoding parameters read at the header's offsets
// must be the values the header documents. A mismatch means every struct we
// hand over would be read wrongly, so the library is refused.
#pragma once

#include <filesystem>
#include <string>

#include <whisper.h>

#include "base/result.h"

namespace zelmapp::transcribe {

struct WhisperApi {
    const char* (*print_system_info)();
    whisper_context_params* (*context_default_params_by_ref)();
    whisper_full_params* (*full_default_params_by_ref)(whisper_sampling_strategy);
    void (*free_params)(whisper_full_params*);
    void (*free_context_params)(whisper_context_params*);
    whisper_context* (*init_from_file_with_params_no_state)(const char*, whisper_context_params);
    whisper_context* (*init_from_buffer_with_params_no_state)(void*, size_t, whisper_context_params);
    whisper_state* (*init_state)(whisper_context*);
    void (*free)(whisper_context*);
    void (*free_state)(whisper_state*);
    int (*is_multilingual)(whisper_context*);
    int (*n_text_ctx)(whisper_context*);
    int (*n_vocab)(whisper_context*);
    int (*tokenize)(whisper_context*, const char*, whisper_token*, int);
    const char* (*token_to_str)(whisper_context*, whisper_token);
    whisper_token (*token_eot)(whisper_context*);
    int (*lang_max_id)();
    int (*lang_id)(const char*);
    const char* (*lang_str)(int);
    int (*pcm_to_mel_with_state)(whisper_context*, whisper_state*, const float*, int, int);
    int (*lang_auto_detect_with_state)(whisper_context*, whisper_state*, int, int, float*);
    float* (*get_logits_from_state)(whisper_state*);
    int (*full_with_state)(whisper_context*, whisper_state*, whisper_full_params, const float*, int);
    int (*full_n_segments_from_state)(whisper_state*);
    int (*full_lang_id_from_state)(whisper_state*);
    int64_t (*full_get_segment_t0_from_state)(whisper_state*, int);
    int64_t (*full_get_segment_t1_from_state)(whisper_state*, int);
    const char* (*full_get_segment_text_from_state)(whisper_state*, int);
    float (*full_get_segment_no_speech_prob_from_state)(whisper_state*, int);
    int (*full_n_tokens_from_state)(whisper_state*, int);
    const char* (*full_get_token_text_from_state)(whisper_context*, whisper_state*, int, int);
    whisper_token_data (*full_get_token_data_from_state)(whisper_state*, int, int);
    void (*log_set)(ggml_log_callback, void*);
    void (*backend_load_all_from_path)(const char*);

    // What ggml reported about the processor once the CPU backends were loaded.
    std::string system_info;
    // The CPU backend variant ggml picked for this processor ("haswell",
    // "zen4" …: the libggml-cpu-<variant>.so it loaded), empty when unknown.
    std::string cpu_variant;
};

// The installed program's lib/zelmapp/whisper beside its bin folder, else the
// bins folder the build was given (the npm package's prebuilt libraries).
std::filesystem::path default_bins_dir();

// Opens libwhisper.so and libggml.so in `bins`, looks up every function,
// loads the CPU backends from the same folder and checks the defaults.
// Fails with "whisper_missing" (a sentence naming the library's absence),
// "whisper_symbol" or "whisper_mismatch" (a sentence saying why).
// Each call opens afresh; the program keeps one through whisper_api().
Result<const WhisperApi*> open_whisper(const std::filesystem::path& bins);

// The process's library, opened from default_bins_dir() on first use; the
// first outcome is kept for the life of the process.
Result<const WhisperApi*> whisper_api();

// One line for the facts block: the variant and the processor features the
// library says it uses, e.g. "ggml CPU haswell (SSE3 AVX AVX2 F16C FMA)".
std::string backend_summary(const WhisperApi& api);
// The features marked "= 1" in the CPU part of whisper_print_system_info's text.
std::string cpu_features(std::string_view system_info);

// The check of the header against the library, on the defaults it gives.
Status check_full_defaults(const whisper_full_params& defaults);

}  // namespace zelmapp::transcribe
