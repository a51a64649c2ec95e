/*
 * Shows folders in the system's file manager and builds the rows of the open-source notices.
 * open_folder_task ends in open_in_file_manager, so both report failures and log success in the
 * same way.
 */
#include "shell/folders.h"

#include <mutex>

#include "base/utf8.h"
#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/log_names.h"

namespace zelmapp::commands {
namespace {

constexpr const char* TARGET = "zelmapp_lib::commands";

std::string display(const std::filesystem::path& path) { return utf8::repair(path.string()); }

// A failed lookup counts as no folder.
bool is_folder(App& app, const std::filesystem::path& path) {
    auto kind = app.platform.files.kind_of(path);
    return kind && *kind == platform::EntryKind::Directory;
}

}  // namespace

Status open_in_file_manager(App& app, const std::filesystem::path& folder,
                            std::string_view log_name) {
    if (auto opened = app.platform.framework.open_folder(folder); !opened) {
        const Error& e = opened.error();
        // The platform's error code is passed on unchanged and stands in for an empty message.
        return fail(e.code, "could not open file manager: " + (e.message.empty() ? e.code : e.message));
    }
    ZLOG_INFO(TARGET, "opened in file manager: {}", log_name);
    return {};
}

Status open_folder_task(App& app, const std::filesystem::path& data_dir) {
    (void)app.platform.files.create_dirs(data_dir);
    // This test decides, not the result of create_dirs: a folder already there passes, and a plain
    // file under that name gives not_found.
    if (!is_folder(app, data_dir)) return fail("not_found", "the folder is not there");
    return open_in_file_manager(app, data_dir, lib::file_name_for_log(data_dir));
}

nlohmann::ordered_json to_json(const OpenSourceNotice& n) {
    return {{"name", n.name}, {"by", n.by}, {"licences", n.licences}};
}

OpenSourceNotice build_notice_entry(std::string name, std::string by, std::initializer_list<uint8_t> licences) {
    static constexpr const char* NAMES[] = {"MIT", "MIT", "Apache 2.0", "CC BY 4.0", "OFL 1.1", "LGPL 2.1"};
    OpenSourceNotice out{std::move(name), std::move(by), {}};
    // Codes of 6 and up are dropped without an error, while order and repeats are kept: {2, 9, 0}
    // gives "Apache 2.0", "MIT".
    for (uint8_t code : licences)
        if (code < std::size(NAMES)) out.licences.emplace_back(NAMES[code]);
    return out;
}

}  // namespace zelmapp::commands
