// The one process-wide marker of a running model download: the id of the
// item being downloaded, or nothing. Catalogue downloads and the live-caption
// model's download and removal claim it; model_download_in_progress reads it.
// Any thread; the slot has its own lock and takes no other.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelmapp::models {

// Holds the slot for its id; letting go clears the slot if it still holds that id.
class DownloadSlotGuard {
public:
    explicit DownloadSlotGuard(std::string id) : id_(std::move(id)) {}
    DownloadSlotGuard(DownloadSlotGuard&& other) noexcept : id_(std::move(other.id_)) { other.id_.reset(); }
    DownloadSlotGuard& operator=(DownloadSlotGuard&&) = delete;
    DownloadSlotGuard(const DownloadSlotGuard&) = delete;
    ~DownloadSlotGuard();
    const std::string& id() const { return *id_; }

private:
    std::optional<std::string> id_;
};

// Refusal codes of a claim.
inline constexpr std::string_view THIS_ONE_DOWNLOADING = "this_one_downloading";
inline constexpr std::string_view ANOTHER_DOWNLOADING = "another_downloading";

// Claims the slot for `id`, or answers one of the refusal codes above.
std::expected<DownloadSlotGuard, std::string_view> claim_download_slot(std::string_view id);
// Clears the slot if it holds `id`.
void clear_download_marker(std::string_view id);
// The id the slot holds now.
std::optional<std::string> download_in_progress();

}  // namespace zelmapp::models
