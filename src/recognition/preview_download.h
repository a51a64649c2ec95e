// The live-caption model on request: its state for the page, its download
// through the verified multi-file installer (one download of any kind at a
// time, by the download slot), cancelling it, removing the model, and the
// switch that turns the caption on and off.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "recognition/download.h"
#include "recognition/preview.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::preview_download {

inline constexpr std::string_view EVENT = "zelmapp://preview-model-download";
inline constexpr const char* THREAD = "zelmapp-preview-dl";
inline constexpr std::string_view NOTICE_FILE = "NOTICE.txt";

struct PreviewModelView {
    bool offered = false;
    bool installed = false;
    bool downloading = false;
    uint64_t size_bytes = 0;
};
nlohmann::ordered_json to_json(const PreviewModelView& view);

struct PreviewDownloadPayload {
    std::string status;  // "downloading", "checking", "done", "cancelled", "failed"
    uint64_t received = 0;
    uint64_t total = 0;
    std::optional<std::string> reason;  // "connection", "files", "other" with "failed"
};
nlohmann::ordered_json to_json(const PreviewDownloadPayload& payload);

// The page's reason for a failed download.
std::string_view reason_of(const models::DownloadError& error);
// NOTICE.txt as written into the model folder.
std::string notice_text(const preview::PreviewModel& model);
// The catalogue entry the installer is given.
models::ModelCatalogEntry installer_entry(const preview::PreviewModel& model);

PreviewModelView get_preview_model_state(App& app);
std::expected<void, models::DownloadRefusal> download_preview_model(App& app);
void cancel_preview_model_download(App& app);
// Done when the model is gone, else the sentence for the page: code "busy"
// while a download runs, "io" when the files stay, "invalid" for a manifest
// that does not parse, "no_data_dir" without a models folder.
Status remove_preview_model(App& app);

// The download thread's body and its progress mapping.
void run_download(App& app, const models::ModelCatalogEntry& entry, const std::filesystem::path& models_dir,
                  std::shared_ptr<std::atomic<bool>> cancel);
void progress_callback(App& app, const models::ProgressPayload& progress);

}  // namespace zelmapp::preview_download

namespace zelmapp::commands {
// The live-caption switch: stored, the recognizer let go when off, saved.
void set_show_live_preview_inner(App& app, bool enabled);
}
