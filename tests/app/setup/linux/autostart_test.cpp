/*
 * Checks the Linux sign-in entry in two ways: the text built for a given program path, and the
 * file that comes and goes in the config folder. The text tests work on strings alone. The file
 * test points XDG_CONFIG_HOME at a temporary folder, so the user's own autostart entries stay
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/system.h"
#include "platform/posix_files.h"

namespace zelmapp::platform::lnx {
namespace {

namespace fs = std::filesystem;

// Gives the first Exec value without its five-character key, or an empty string when there is
// none, which then fails the comparison.
std::string exec_line(const std::string& entry) {
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("Exec=")) return line.substr(5);
    return {};
}

TEST(Autostart, ExecQuotesThePathByTheDesktopEntryRules) {
    struct Case {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/opt/ZelmApp/zelmapp", R"("/opt/ZelmApp/zelmapp" --silent)"},
        {"/home/a b/Zelm App/zelmapp", R"("/home/a b/Zelm App/zelmapp" --silent)"},
        // " ` $ \ are escaped inside the quotes, then every \ once more as a string value; % is doubled.
        {R"(/home/o"neil/`x`/$HOME/a\b/100%/zelmapp)",
         R"("/home/o\\"neil/\\`x\\`/\\$HOME/a\\\\b/100%%/zelmapp" --silent)"},
    };
    // The single backslash in a\b becomes two by quoting and four by string escaping, while 100%
    // becomes 100%%.
    for (const auto& c : cases) {
        auto entry = autostart_entry(c.path);
        ASSERT_TRUE(entry) << c.path;
        EXPECT_EQ(exec_line(*entry), c.exec) << c.path;
    }
}

TEST(Autostart, APathWithALineBreakIsRefused) {
    // A newline in the path would start a new key line, here Hidden=true, so no entry is built.
    for (const char* path : {"/opt/zelm\nHidden=true/zelmapp", "/opt/zelm\r/zelmapp"}) {
        auto entry = autostart_entry(path);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().code, "refused");
    }
}

TEST(Autostart, TheEntryComesAndGoesInTheConfigFolder) {
    std::string pattern = (fs::temp_directory_path() / "zelm-autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path config = pattern;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the setenv below may invalidate what getenv returned.
    std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    LinuxSystem sys;
    ASSERT_TRUE(sys.set_launch_at_login(true));
    fs::path file = config / "autostart" / "in.qerv.zelmapp.desktop";
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(sys.launch_at_login_registered().value());
    ASSERT_TRUE(sys.set_launch_at_login(false));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(sys.launch_at_login_registered().value());
    if (previous)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(config);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
