// Helpers every test group may use: a temporary folder that goes with its
// owner, a variable of the environment set for a scope, reading a whole
// file, and the private folders of a test that runs the whole program.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "settings/record.h"

namespace zelmapp::test_support {

// A fresh folder under the system's temporary folder (its path made
// canonical), removed with everything in it when the object goes, even where
// a test took away its owner's rights.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelm-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? std::filesystem::canonical(made) : std::filesystem::temp_directory_path() / "zelm-test-fallback";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with no value, unsets) a variable of the environment for the life
// of the object, and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// PATH naming only a folder of the test's own, holding `name` written from
// `script` (nothing when it is null), for as long as this lives: the program
// a fixture runs by name is then the test's stand-in, or missing.
class OnlyProgramOnPath {
public:
    OnlyProgramOnPath(const std::string& name, const char* script) {
        if (!script) return;
        std::ofstream(dir_ / name) << script;
        ::chmod((dir_ / name).c_str(), 0755);
    }

private:
    TempDir dir_;
    ScopedEnv path_{"PATH", dir_.path().string()};
};

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A folder of the test's own, <temp folder>/<stem>-XXXXXX (in the test's
// session, so it goes when the test ends), that HOME points at and
// the XDG folders (data, config, cache, state, and the runtime folder) point
// into, so that neither the program nor the libraries under it (WebKit's
// caches and storage, GTK's recent files) reach the invoking user's. Made
// with the program's data folder in it, which it returns; empty when none
// could be made. The root is the data folder's parent's parent.
inline std::filesystem::path private_data_folder(const std::string& stem) {
    std::string name = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) return {};
    const std::filesystem::path root = name;
    ::setenv("HOME", root.c_str(), 1);
    for (const auto& [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                           std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"},
                                           std::pair{"XDG_RUNTIME_DIR", "run"}}) {
        std::filesystem::create_directories(root / folder);
        ::setenv(variable, (root / folder).c_str(), 1);
    }
    ::chmod((root / "run").c_str(), 0700);
    const std::filesystem::path data = root / "data" / "in.qerv.zelmapp";
    std::filesystem::create_directories(data);
    return data;
}

// Writes settings.json in the data folder as a current program keeps it: of
// the current schema (so no migration turns the update check back on), set
// up, checking for no updates, with the members of the JSON object `over`
// over that.
inline void write_current_settings(const std::filesystem::path& data, const std::string& over = "{}") {
    nlohmann::ordered_json settings = {{"settings_schema", settings::CURRENT_SCHEMA},
                                       {"update_auto_check", false},
                                       {"onboarding_seen", true}};
    settings.update(nlohmann::ordered_json::parse(over));
    std::ofstream(data / "settings.json") << settings.dump();
}

}  // namespace zelmapp::test_support
