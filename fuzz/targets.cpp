// The fuzz targets: each reader of a file or text that comes from outside
// the program, fed arbitrary bytes. A target only checks that the reader
// answers (a value or a refusal) without crashing, hanging or tripping a
// sanitizer; one executable per target, chosen by ZELMAPP_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strict_json.h"
#include "history/file_format.h"
#include "history/stats.h"
#include "platform/linux/cue_player.h"
#include "recognition/models.h"
#include "settings/document.h"
#include "updater/feed.h"

namespace {

using namespace zelmapp;

void strict_json_target(std::string_view text) {
    auto parsed = strict_json::parse(text);
    if (parsed) (void)parsed->where("models");
}

void settings_target(std::string_view text) {
    // The first byte chooses how the read arrived: as text or as bytes that
    // were not UTF-8 (the reader classifies both).
    settings::SettingsRead read;
    read.kind = !text.empty() && (text[0] & 1) ? settings::SettingsRead::Kind::Bytes : settings::SettingsRead::Kind::Text;
    read.content = std::string(text);
    auto doc = settings::read_document(read);
    if (doc.settings) (void)settings::to_pretty_json(*doc.settings, doc.unknown_keys, nullptr);
}

void history_target(std::string_view text) {
    auto rows = history::parse_rows(text);
    if (auto* parsed = std::get_if<std::vector<HistoryEntry>>(&rows)) (void)history::serialize_rows(*parsed);
}

void stats_target(std::string_view text) {
    auto parsed = stats::parse(text);
    if (parsed) (void)stats::serialize(*parsed);
}

void models_target(std::string_view text) {
    auto manifest = models::parse_manifest(text);
    if (!manifest) return;
    for (const auto& entry : manifest->models) (void)models::validate_entry(entry);
}

void url_target(std::string_view text) {
    (void)models::check_url(text);
    (void)models::checked_url(text);
    auto url = updater::parse_url(text);
    if (!url) return;
    static const std::vector<std::string> hosts{"updates.zelmapp.qerv.in"};
    (void)updater::check_url_policy(*url, hosts, false);
    (void)url->url.size();
}

void cue_target(std::string_view bytes) {
    auto cue = platform::lnx::read_cue_wav(bytes);
    if (cue) (void)cue->samples.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
#define ZELMAPP_RUN(name)                                                                          \
    if (std::string_view(ZELMAPP_FUZZ_TARGET) == #name) name##_target(text);
    ZELMAPP_RUN(strict_json)
    ZELMAPP_RUN(settings)
    ZELMAPP_RUN(history)
    ZELMAPP_RUN(stats)
    ZELMAPP_RUN(models)
    ZELMAPP_RUN(url)
    ZELMAPP_RUN(cue)
#undef ZELMAPP_RUN
    return 0;
}
