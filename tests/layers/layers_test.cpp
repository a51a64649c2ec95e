// The include rule of src/layers.txt: a file includes headers of its own
// folder and of lower layers only. The test reads every quoted include under
// src/ and names each one that points up, by file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folder → its line in the map; folders named on one line share it.
using LayerMap = std::map<std::string, int>;

LayerMap read_layer_map(const fs::path& file) {
    LayerMap ranks;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.front() == '#' || line.find_first_not_of(" \t") == std::string::npos) continue;
        // The folders end where two spaces start the description.
        auto folders = line.substr(0, line.find("  "));
        std::stringstream names(folders);
        std::string name;
        while (std::getline(names, name, ',')) {
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (!name.empty()) ranks[name] = number;
        }
    }
    return ranks;
}

// The listed folder that holds `path` (relative to src/), the deepest one.
std::optional<std::string> folder_of(const LayerMap& map, const std::string& path) {
    std::optional<std::string> best;
    for (const auto& [folder, rank] : map)
        if (path.starts_with(folder + "/") && (!best || folder.size() > best->size())) best = folder;
    return best;
}

struct Findings {
    std::vector<std::string> upward;    // "src/a/b.cpp:12: includes \"c/d.h\" of a higher layer (c)"
    std::vector<std::string> unlisted;  // files in no listed folder
    std::vector<std::string> seams;     // files named *seam*
    std::vector<std::string> system;    // "src/a/b.cpp:3: calls the system (dlopen)" outside platform/ and base/
};

// The system's own headers and calls, which the core reaches only through
// the platform layer and base/, so that another system's backend can serve
// it unchanged. Names that libraries also use for their own members
// (close, read, stat …) count only when called at global scope.
const std::regex SYSTEM_HEADER(
    R"re(^\s*#\s*include\s*<(unistd\.h|dlfcn\.h|link\.h|fcntl\.h|pthread\.h|sched\.h|dirent\.h|poll\.h|signal\.h|termios\.h|windows\.h|sys/[^>]+)>)re");
const std::regex SYSTEM_CALL(
    R"re((?:^|[^\w.>:])(?:::)?(getpid|getppid|getuid|geteuid|getcwd|sysconf|sched_getaffinity|dlopen|dlsym|dlclose|dlerror|dl_iterate_phdr|localtime_r|gmtime_r|localtime_s|gmtime_s|pthread_\w+|fork|waitpid|usleep|fsync|fdatasync|mmap|munmap)\s*\(|(?:^|[^\w:])::(open|close|read|write|stat|lstat|fstat|unlink|rename|kill|pipe|dup2|poll)\s*\()re");

// What a line calls or includes of the system, with its comment cut off.
std::optional<std::string> system_use(const std::string& line) {
    const std::string code = line.substr(0, line.find("//"));
    std::smatch m;
    if (std::regex_search(code, m, SYSTEM_HEADER)) return "<" + m[1].str() + ">";
    if (std::regex_search(code, m, SYSTEM_CALL)) return m[1].matched ? m[1].str() : m[2].str();
    return std::nullopt;
}

Findings check_tree(const fs::path& src) {
    Findings found;
    const LayerMap map = read_layer_map(src / "layers.txt");
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string rel = fs::relative(file, src).generic_string();
        const std::string ext = file.extension().string();
        if (ext != ".h" && ext != ".cpp" && ext != ".in") continue;
        if (file.filename().string().find("seam") != std::string::npos) found.seams.push_back("src/" + rel);
        const auto own = folder_of(map, rel);
        if (!own) {
            found.unlisted.push_back("src/" + rel);
            continue;
        }
        const bool may_call_system = rel.starts_with("platform/") || rel.starts_with("base/");
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!may_call_system)
                if (auto use = system_use(line))
                    found.system.push_back("src/" + rel + ":" + std::to_string(number) + ": calls the system (" +
                                           *use + ")");
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            const auto theirs = folder_of(map, target);
            if (!theirs || *theirs == *own) continue;
            if (map.at(*theirs) >= map.at(*own))
                found.upward.push_back("src/" + rel + ":" + std::to_string(number) + ": includes \"" + target +
                                       "\" of a layer not below its own (" + *theirs + " is not below " + *own + ")");
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

fs::path source_dir() {
    const char* dir = std::getenv("ZELMAPP_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(ZELMAPP_LAYERS_SOURCE_DIR);
}

TEST(Layers, EveryIncludePointsDownOrWithinItsFolder) {
    const auto found = check_tree(source_dir() / "src");
    EXPECT_TRUE(found.upward.empty()) << joined(found.upward);
    EXPECT_TRUE(found.unlisted.empty()) << "folders missing from src/layers.txt:\n" << joined(found.unlisted);
    EXPECT_TRUE(found.seams.empty()) << "functions live in the folder that owns their state:\n" << joined(found.seams);
}

TEST(Layers, OnlyThePlatformAndBaseCallTheSystem) {
    const auto found = check_tree(source_dir() / "src");
    EXPECT_TRUE(found.system.empty()) << "system calls belong behind src/platform/ or src/base/:\n"
                                      << joined(found.system);
}

TEST(Layers, EveryFolderUnderSrcIsInTheMap) {
    const fs::path src = source_dir() / "src";
    const LayerMap map = read_layer_map(src / "layers.txt");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_directory()) continue;
        const std::string rel = fs::relative(entry.path(), src).generic_string();
        const bool listed = map.contains(rel) || std::any_of(map.begin(), map.end(), [&](const auto& row) {
                                return row.first.starts_with(rel + "/") || rel.starts_with(row.first + "/");
                            });
        EXPECT_TRUE(listed) << "src/" << rel << " is in no layer";
    }
}

// The checker itself, on a small tree: a header of the lower layer that
// includes the higher one, siblings that include each other, a stray folder
// and a seam file.
TEST(Layers, TheCheckerNamesFileAndLineOfEachUpwardInclude) {
    const auto found = check_tree(source_dir() / "tests/layers/fixture/src");
    EXPECT_EQ(found.upward, (std::vector<std::string>{
                                "src/low/ground.h:3: includes \"high/roof.h\" of a layer not below its own (high is "
                                "not below low)",
                                "src/side/wall.h:2: includes \"low/other.h\" of a layer not below its own (low is "
                                "not below side)",
                            }));
    EXPECT_EQ(found.unlisted, std::vector<std::string>{"src/stray/lost.h"});
    EXPECT_EQ(found.seams, std::vector<std::string>{"src/side/wall_seam.h"});
    EXPECT_EQ(found.system, (std::vector<std::string>{
                                "src/side/clock.h:3: calls the system (<dlfcn.h>)",
                                "src/side/clock.h:5: calls the system (localtime_r)",
                                "src/side/clock.h:6: calls the system (dlopen)",
                                "src/side/clock.h:8: calls the system (close)",
                            }));
}

// tests/ mirrors src/: each group of tests is named after the folder of src/
// whose code it exercises, its behaviour suites inside it. Only three test the
// project as a whole: the checks of src/'s structure, the page tests of ui/
// and the checks of the test run itself.
TEST(Layers, EveryFolderUnderTestsIsAFolderOfSrc) {
    const fs::path root = source_dir();
    const std::vector<std::string> whole_project = {"layers", "pages", "hygiene"};
    std::vector<std::string> groups;
    for (const auto& entry : fs::directory_iterator(root / "tests"))
        if (entry.is_directory()) groups.push_back(entry.path().filename().string());
    EXPECT_FALSE(groups.empty());
    for (const auto& group : groups) {
        const bool whole = std::find(whole_project.begin(), whole_project.end(), group) != whole_project.end();
        EXPECT_TRUE(whole || fs::is_directory(root / "src" / group))
            << "tests/" << group << " is named after no folder of src/";
    }
}

}  // namespace
