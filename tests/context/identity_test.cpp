/*
 * Checks the program's fixed identity, version parsing, the window table, the updater record and
 * the data directory against values written out by hand. Most tests build a new AppContext with
 * lib::build_context() and compare its parts, so they share no state and can run in any order. The
 * window test also turns each record into a platform::WindowSpec and compares that, because the
 * spec is the form the window framework takes. The data directory test needs no context: it hands
 * lib::data_dir a small System whose root it chooses.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "context/identity.h"

namespace zelmapp {
namespace {

TEST(Identity, FixedValues) {
    const AppContext context = lib::build_context();
    const auto& id = context.identity;
    EXPECT_EQ(id.product_name, "ZelmApp");
    EXPECT_EQ(id.version, "1.0.3");
    EXPECT_EQ(id.semver, (SemVer{1, 0, 3}));
    EXPECT_EQ(id.identifier, "in.qerv.zelmapp");
    EXPECT_EQ(id.authors, "ZelmApp");
    EXPECT_EQ(id.short_name, "zelmapp");
    // The dash is one character but three bytes in UTF-8, so these 71 characters give the size of
    // 73 checked next. A plain hyphen in its place would give 71.
    EXPECT_EQ(id.description, "ZelmApp \u2014 standalone offline voice-typing utility for Windows and macOS");
    EXPECT_EQ(id.description.size(), 73u);
}

TEST(Identity, VersionParsing) {
    struct Case {
        const char* text;
        std::optional<SemVer> parsed;
    };
    // A version is exactly three numbers joined by dots. Two parts, four parts, an empty part, a
    // letter and a leading zero ("1.00.3") are all refused, and so is 99999999999, which does not
    // fit in 32 bits.
    const Case cases[] = {
        {"1.0.3", SemVer{1, 0, 3}}, {"10.20.30", SemVer{10, 20, 30}}, {"1.0", std::nullopt},
        {"1.0.3.4", std::nullopt},  {"1.00.3", std::nullopt},         {"1..3", std::nullopt},
        {"1.0.x", std::nullopt},    {"", std::nullopt},               {"1.0.99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_version(c.text);
        if (c.parsed) {
            // ASSERT leaves the test on failure, so the next line never dereferences an empty
            // optional.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, *c.parsed) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

// One row of the window table, as the framework is asked to build it.
struct WindowRow {
    const char* label;
    const char* page;
    const char* title;
    double width, height;
    std::optional<double> min_width, min_height;
    // The rows fill these nine flags by position, so a new or moved field must be matched in each
    // row. For "main" the values read: centred, resizable, focused on creation and focusable true,
    // transparent false, visible true, on top and off the taskbar false, shadow true.
    bool centred, resizable, focus_on_create, focusable, transparent, visible, always_on_top, skip_taskbar, shadow;
};

TEST(WindowTable, FiveWindowsInOrderWithTheirProperties) {
    const WindowRow rows[] = {
        {"main", "index.html", "ZelmApp \u2014 Voice Typing", 1160, 800, 820, 600,
         true, true, true, true, false, true, false, false, true},
        {"help", "help.html", "ZelmApp Help", 760, 580, 560, 400,
         true, true, true, true, false, false, false, false, true},
        {"notes", "notes.html", "ZelmPad", 920, 680, 460, 380,
         true, true, true, true, false, false, false, false, true},
        {"overlay", "overlay.html", "ZelmApp", 620, 252, std::nullopt, std::nullopt,
         false, false, false, false, true, false, true, true, false},
        {"failure", "failure.html", "ZelmApp", 360, 88, std::nullopt, std::nullopt,
         false, false, true, true, true, false, true, true, false},
    };
    const AppContext context = lib::build_context();
    // The loop indexes context.windows by row number, so a shorter list has to stop the test here.
    ASSERT_EQ(context.windows.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& want = rows[i];
        const auto& record = context.windows[i];
        SCOPED_TRACE(want.label);
        EXPECT_FALSE(record.create_at_start);
        // Comparing addresses shows that the lookup by label returns the context's own record and
        // not a copy.
        EXPECT_EQ(context.window(want.label), &record);

        const platform::WindowSpec shape = record.to_spec();
        EXPECT_EQ(shape.label, want.label);
        EXPECT_EQ(shape.page, want.page);
        EXPECT_EQ(shape.title, want.title);
        EXPECT_EQ(shape.width, want.width);
        EXPECT_EQ(shape.height, want.height);
        EXPECT_EQ(shape.min_width, want.min_width);
        EXPECT_EQ(shape.min_height, want.min_height);
        EXPECT_EQ(shape.centred, want.centred);
        EXPECT_EQ(shape.resizable, want.resizable);
        // These three, like decorations and drag_drop below, are the same for all five windows and
        // so have no column in the table.
        EXPECT_TRUE(shape.maximizable && shape.minimizable && shape.closable);
        EXPECT_EQ(shape.focus_on_create, want.focus_on_create);
        EXPECT_EQ(shape.focusable, want.focusable);
        EXPECT_EQ(shape.transparent, want.transparent);
        EXPECT_EQ(shape.visible, want.visible);
        EXPECT_FALSE(shape.decorations);
        EXPECT_EQ(shape.always_on_top, want.always_on_top);
        EXPECT_EQ(shape.skip_taskbar, want.skip_taskbar);
        EXPECT_EQ(shape.shadow, want.shadow);
        EXPECT_TRUE(shape.drag_drop);
    }
    EXPECT_EQ(context.window("settings"), nullptr);
}

TEST(UpdaterRecord, HoldsThePublicKeyAndThePassiveInstallMode) {
    const AppContext context = lib::build_context();
    // The inner double braces matter: a list of pairs becomes a JSON object, while single braces
    // would make "installMode" and "passive" a two-element array. The whole value is compared, so
    // an extra key in the record fails too.
    const nlohmann::json want = {{"pubkey", std::string(UPDATER_PUBKEY)}, {"windows", {{"installMode", "passive"}}}};
    EXPECT_EQ(context.updater, want);
}

TEST(UpdaterRecord, ShipsThePlaceholderUntilAReleaseKeyIsSet) {
    // The key is a release value; a build without one answers downloads with
    // "unconfigured" (the updater tests sign with keys of their own).
    EXPECT_EQ(UPDATER_PUBKEY, "REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY");
}

// A System whose only answer that matters is the local data root.
class RootSystem : public platform::System {
public:
    explicit RootSystem(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}
    std::optional<std::filesystem::path> local_data_root() const override { return root_; }

    // From here on the answers are constants, so no result depends on the machine that runs the
    // test.
    bool cpu_has(std::string_view) const override { return true; }
    std::string os_version() const override { return "test"; }
    std::string system_name() const override { return "test"; }
    Result<platform::MemoryInfo> memory() const override { return platform::MemoryInfo{}; }
    Result<uint64_t> disk_free(const std::filesystem::path&) const override { return uint64_t{0}; }
    unsigned processor_count() const override { return 1; }
    int32_t package_identity_probe() const override { return 15700; }
    std::optional<std::string> env(std::string_view) const override { return std::nullopt; }
    std::optional<std::filesystem::path> executable_path() const override { return std::nullopt; }
    Result<bool> launch_at_login_registered() const override { return false; }
    Status set_launch_at_login(bool) override { return {}; }
    Status spawn_process(const std::filesystem::path&, const std::vector<std::string>&) override { return {}; }
    // Leaves the buffer as the caller passed it.
    void random_bytes(std::span<uint8_t>) override {}

private:
    std::optional<std::filesystem::path> root_;
};

TEST(DataDir, IsTheLocalDataRootJoinedWithTheIdentifier) {
    struct Case {
        std::optional<std::filesystem::path> root;
        std::optional<std::filesystem::path> dir;
    };
    // Only an absolute root gives a directory. A missing, empty or relative root gives none, so
    // data never lands relative to the working directory.
    const Case cases[] = {
        {"/home/ada/.local/share", "/home/ada/.local/share/in.qerv.zelmapp"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"relative/share", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.value_or("<none>").string());
        EXPECT_EQ(lib::data_dir(RootSystem(c.root)), c.dir);
    }
}

}  // namespace
}  // namespace zelmapp
