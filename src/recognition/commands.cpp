// Page commands of speech recognition: models, downloads, language and the
// live-caption model.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::optional_text;
using args::key::text;

constexpr CommandEntry ENTRIES[] = {
    immediate("list_models", not_ready),
    immediate("list_model_catalog", not_ready),
    immediate("download_model", not_ready, text("id")),
    immediate("model_download_in_progress", not_ready),
    immediate("delete_model", not_ready, text("filename")),
    background_blocking("open_models_dir", not_ready),
    immediate("set_model", not_ready, optional_text("model")),
    immediate("get_model_status", not_ready),
    immediate("check_model_memory", not_ready, optional_text("model")),
    immediate("set_language", not_ready, text("language")),
    immediate("get_preview_model_state", not_ready),
    immediate("download_preview_model", not_ready),
    immediate("cancel_preview_model_download", not_ready),
    immediate("remove_preview_model", not_ready),
};

}  // namespace

std::span<const CommandEntry> recognition_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
