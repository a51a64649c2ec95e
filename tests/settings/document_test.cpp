/*
 * Follows a settings file from the disk read to the settings the app starts with. A read yields
 * text, bytes, absence or an error; read_document turns that into an outcome, optional settings
 * and a provenance; load_startup_settings then picks the settings, logs the case and stores the
 * provenance that later saves depend on. The fingerprint tests come first because the provenance
 * carries one. File trouble is injected through the simulated file system, by operation and error
 * code.
 */
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include "settings/document.h"
#include "shell/log_names.h"
#include "support.h"

namespace zelmapp::settings {
namespace {

using platform::sim::FileOp;
using testing::LogRecorder;
using testing::TestApp;
using K = SettingsProvenance::Kind;

// Wraps a string as a successful text read, so classification can be tested without a file.
SettingsRead text(std::string t) { return SettingsRead{SettingsRead::Kind::Text, std::move(t), {}}; }

// Expected values are hashed with the code's own raw_digest, so the fingerprint tests pin the
// bytes that are fed in and not the hash function.
Fingerprint sha256(const std::string& bytes) { return raw_digest(bytes); }

TEST(SettingsFingerprint, WorkedExampleBytes) {
    // The literal is cut into pieces because a hex escape takes in every hex digit that follows:
    // "\x01a" would be the single byte 1A, not 01 and the letter a.
    static const char bytes[] = "\x05"
                                     "\x00\x00\x00\x00\x00\x00\x00\x01"
                                     "\x00\x00\x00\x00\x00\x00\x00\x01"
                                     "a"
                                     "\x04"
                                     "\x00\x00\x00\x00\x00\x00\x00\x02"
                                     "\x01\x01"
                                     "\x00";
    // The bytes contain zeros, so the length has to be given explicitly. sizeof also counts the
    // closing terminator: 31 less 1 gives the 30 bytes wanted.
    const std::string expected_bytes(bytes, sizeof bytes - 1);
    auto value = strict_json::parse(R"({"a":[true,null]})")->value;
    EXPECT_EQ(canonical_fingerprint(value), sha256(expected_bytes));
}

TEST(SettingsFingerprint, NumbersAndStringsAreFedAsText) {
    // 02, L=18, "100000000000000000": a whole number beyond 2^53 without ".0".
    const std::string big = std::string("\x02", 1) + std::string(7, '\0') + "\x12" + "100000000000000000";
    // Three spellings of one number have to give the same 18 digits, so neither an exponent nor a
    // fraction in the file changes the fingerprint.
    for (const char* doc : {"100000000000000000", "1e17", "1.0e17"})
        EXPECT_EQ(canonical_fingerprint(strict_json::parse(doc)->value), sha256(big)) << doc;
    const std::string five = std::string("\x02", 1) + std::string(7, '\0') + "\x01" + "5";
    for (const char* doc : {"5", "5.0", "5e0", "0.5e1"})
        EXPECT_EQ(canonical_fingerprint(strict_json::parse(doc)->value), sha256(five)) << doc;
    // Negative zero loses its sign and is fed as plain "0".
    const std::string zero = std::string("\x02", 1) + std::string(7, '\0') + "\x01" + "0";
    EXPECT_EQ(canonical_fingerprint(strict_json::parse("-0.0")->value), sha256(zero));
    const std::string str = std::string("\x03", 1) + std::string(7, '\0') + "\x02" + "\xC3\xA9";
    EXPECT_EQ(canonical_fingerprint(strict_json::parse("\"\\u00e9\"")->value), sha256(str));
}

// Key order, white space and number spelling may differ between two files with equal fingerprints.
// This lets a file that was only reformatted still count as the same settings.
TEST(SettingsFingerprint, SameValueSameFingerprintWhateverTheForm) {
    auto a = strict_json::parse(R"({"mic":"USB","silence_ms":1,"list":["x","y"],"keys":{"b":1,"a":2}})")->value;
    auto b = strict_json::parse("{\n  \"keys\": {\"a\": 2.0, \"b\": 1e0},\n  \"silence_ms\": 1.0,\n"
                                "  \"list\": [\"x\", \"y\"], \"mic\": \"USB\"\n}")
                 ->value;
    EXPECT_EQ(canonical_fingerprint(a), canonical_fingerprint(b));
    // Each variant changes one thing: a value, the order of a list, an added key, a removed key.
    // The added key holds null, so a null member is not the same as an absent one.
    for (const char* changed : {R"({"mic":"USB","silence_ms":2,"list":["x","y"],"keys":{"b":1,"a":2}})",
                                R"({"mic":"USB","silence_ms":1,"list":["y","x"],"keys":{"b":1,"a":2}})",
                                R"({"mic":"USB","silence_ms":1,"list":["x","y"],"keys":{"b":1,"a":2},"c":null})",
                                R"({"mic":"USB","silence_ms":1,"list":["x","y"],"keys":{"b":1}})"})
        EXPECT_NE(canonical_fingerprint(strict_json::parse(changed)->value), canonical_fingerprint(a)) << changed;
}

// One row: a read and what read_document has to make of it. `outcome` is the printed name, which
// includes the fidelity for populated files. `unknown_keys` counts top-level keys only, so a
// nested unknown key shows up in the fidelity and leaves the count at 0.
struct Classified {
    const char* name;
    SettingsRead read;
    std::string outcome;
    bool has_settings;
    K provenance;
    Fidelity fidelity;
    std::size_t unknown_keys;
};

class SettingsClassification : public ::testing::TestWithParam<Classified> {};

TEST_P(SettingsClassification, ReadGivesOutcome) {
    const auto& c = GetParam();
    auto doc = read_document(c.read);
    EXPECT_EQ(doc.outcome.name(), c.outcome);
    EXPECT_EQ(doc.settings.has_value(), c.has_settings);
    EXPECT_EQ(doc.provenance.kind, c.provenance);
    // Fidelity is compared only when something was read; for the absent and unreadable rows the
    // value in the table is not checked.
    if (c.provenance == K::Read) { EXPECT_EQ(doc.provenance.fidelity, c.fidelity); }
    EXPECT_EQ(doc.unknown_keys.size(), c.unknown_keys);
}

// White space includes the no-break space and the em space, given as UTF-8. An empty object is
// Populated, not Defaults, because a missing key does not always read as its default. When unknown
// keys occur at both levels, the fidelity is ExceptNested although the top-level key is still
// counted. In the last row three vocabulary elements shrink to one, and the difference in length
// keeps the object inside from being taken for unknown keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsClassification,
    ::testing::Values(
        Classified{"absent", {SettingsRead::Kind::Absent, {}, {}}, "Absent", true, K::Absent, Fidelity::NotAtAll, 0},
        Classified{"unreadable", {SettingsRead::Kind::Unreadable, {}, {5, 13, "read failed"}}, "Unreadable", false,
                   K::Unreadable, Fidelity::NotAtAll, 0},
        Classified{"not utf8", {SettingsRead::Kind::Bytes, "{\"mic\": \"\xFF\"}", {}}, "Unparseable", false, K::Read,
                   Fidelity::NotAtAll, 0},
        Classified{"nothing", text(""), "Empty", true, K::Read, Fidelity::Wholly, 0},
        Classified{"white space only", text(" \t\r\n\xC2\xA0\xE2\x80\x83"), "Empty", true, K::Read, Fidelity::Wholly,
                   0},
        Classified{"scalar", text("42"), "Unparseable", false, K::Read, Fidelity::NotAtAll, 0},
        Classified{"record and more", text("{} {"), "Unparseable", false, K::Read, Fidelity::NotAtAll, 0},
        Classified{"wrong type", text(R"({"silence_ms": "1"})"), "Unparseable", false, K::Read, Fidelity::NotAtAll, 0},
        Classified{"defaults", text(to_pretty_json(default_settings())), "Defaults", true, K::Read, Fidelity::Wholly,
                   0},
        Classified{"empty object", text("{}"), "Populated(Wholly)", true, K::Read, Fidelity::Wholly, 0},
        Classified{"unknown top-level key", text(R"({"theme": {"dark": true}, "mic": null})"),
                   "Populated(ExceptTopLevel)", true, K::Read, Fidelity::ExceptTopLevel, 1},
        Classified{"unknown key in transforms", text(R"({"transforms": {"remove_fillers": true, "x": 1}})"),
                   "Populated(ExceptNested)", true, K::Read, Fidelity::ExceptNested, 0},
        Classified{"nested wins over top-level", text(R"({"theme": 1, "prompts": {"custom": [], "sort": "az"}})"),
                   "Populated(ExceptNested)", true, K::Read, Fidelity::ExceptNested, 1},
        Classified{"unknown key in a dictionary rule",
                   text(R"({"transforms": {"dictionary": [{"from": "a", "to": "b", "note": "x"}]}})"),
                   "Populated(ExceptNested)", true, K::Read, Fidelity::ExceptNested, 0},
        Classified{"dropped list elements are no unknown keys", text(R"({"vocabulary": ["a", {"x": 1}, 2]})"),
                   "Populated(Wholly)", true, K::Read, Fidelity::Wholly, 0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "not utf8"
        // becomes "not_utf8". Two names that differ only in punctuation would clash.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Anything that is not a JSON record is hashed as its raw bytes, even two spaces that count as
// empty. A record is hashed by value, so the space after the colon makes no difference in the last
// check.
TEST(SettingsClassification, RawDigestForWhatIsNotARecord) {
    const std::string bytes = "{\"mic\": \"\xFF\"}";
    EXPECT_EQ(read_document({SettingsRead::Kind::Bytes, bytes, {}}).provenance.fingerprint, raw_digest(bytes));
    EXPECT_EQ(read_document(text("  ")).provenance.fingerprint, raw_digest("  "));
    auto record = read_document(text(R"({"mic": "USB"})"));
    EXPECT_EQ(record.provenance.fingerprint, canonical_fingerprint(strict_json::parse(R"({"mic":"USB"})")->value));
}

TEST(SettingsClassification, UnknownTopLevelKeysKeepTheirValues) {
    auto doc = read_document(text(R"({"zeta": [1, {"b": 2}], "alpha": "x", "mic": null})"));
    // mic is missing here because it is a known key, even though its value is null. The unknown
    // values come through whole, nested lists and objects included.
    EXPECT_EQ(doc.unknown_keys, (nlohmann::json{{"alpha", "x"}, {"zeta", {1, {{"b", 2}}}}}));
}

// List elements are paired by position. If the reader dropped one, the pairs would no longer
// match, so lists of different length are skipped altogether: two elements against one reports
// nothing, even though "extra" is in there.
TEST(SettingsUnknownKeys, ListsAreWalkedOnlyWhenLengthsAgree) {
    using nlohmann::json;
    UnknownKeys same;
    collect_unknown_keys(json{{"l", {{{"k", 1}, {"extra", 2}}}}}, json{{"l", {{{"k", 1}}}}}, 0, same);
    EXPECT_TRUE(same.nested);
    UnknownKeys differ;
    collect_unknown_keys(json{{"l", {{{"extra", 2}}, 3}}}, json{{"l", {{{"k", 1}}}}}, 0, differ);
    EXPECT_FALSE(differ.nested);
    EXPECT_TRUE(differ.top_level.empty());
}

// A file counts as absent only if the read says "not found" and a separate probe agrees. Otherwise
// a passing failure would look like a first run, and defaults could replace a real file.
TEST(SettingsRead, AbsentOnlyWhenTheProbeAgrees) {
    TestApp t;
    auto& files = t.sim.files();
    EXPECT_EQ(read_settings_file(files, t.settings_file()).kind, SettingsRead::Kind::Absent);
    EXPECT_TRUE(path_is_absent(files, t.settings_file()));

    t.write_settings("{}");
    EXPECT_FALSE(path_is_absent(files, t.settings_file()));
    EXPECT_EQ(read_settings_file(files, t.settings_file()).kind, SettingsRead::Kind::Text);

    // A read that says "not found" while the file is there is no first run.
    files.fail_next(FileOp::ReadFile, platform::fs_code::NOT_FOUND, 1, "settings.json");
    EXPECT_EQ(read_settings_file(files, t.settings_file()).kind, SettingsRead::Kind::Unreadable);

    // The error code is passed on unchanged, so the caller can still tell a locked file from other
    // failures.
    files.fail_next(FileOp::ReadFile, platform::fs_code::SHARING_VIOLATION, 1, "settings.json");
    auto locked = read_settings_file(files, t.settings_file());
    EXPECT_EQ(locked.kind, SettingsRead::Kind::Unreadable);
    EXPECT_EQ(locked.error.code, platform::fs_code::SHARING_VIOLATION);

    // C3 opens a two-byte sequence, but 28 cannot continue it, so the text is not valid UTF-8 and
    // comes back as bytes.
    t.write_settings("{\"mic\": \"\xC3\x28\"}");
    EXPECT_EQ(read_settings_file(files, t.settings_file()).kind, SettingsRead::Kind::Bytes);
}

TEST(SettingsPaths, InTheDataFolder) {
    TestApp t;
    EXPECT_EQ(settings_path(t.app()).value(), t.settings_file());
    // models_dir also creates the folder, unlike settings_path, which answers for a file that need
    // not exist.
    auto models = models_dir(t.app());
    ASSERT_TRUE(models.has_value());
    EXPECT_EQ(*models, t.data_dir() / "models");
    EXPECT_TRUE(std::filesystem::is_directory(*models));

    t.sim.system().set_local_data_root(std::nullopt);
    EXPECT_FALSE(settings_path(t.app()).has_value());
    EXPECT_FALSE(models_dir(t.app()).has_value());
}

TEST(SettingsPaths, ModelsFolderThatCannotBeMadeIsStillAnswered) {
    TestApp t;
    LogRecorder log;
    // Making the folder fails once. The caller still gets the path, and the failure shows only in
    // the log.
    t.sim.files().fail_next(FileOp::CreateDirs, platform::fs_code::ACCESS_DENIED);
    auto models = models_dir(t.app());
    ASSERT_TRUE(models.has_value());
    EXPECT_TRUE(log.contains("settings: mkdir " + lib::file_name_for_log(*models) + " failed: "));
}

// The settings half of the start-up load: what is used, logged and recorded.
TEST(SettingsStartup, EachSituationLogsAndRecords) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        // A file system error code to inject into the read; 0 injects nothing.
        int read_fault = 0;
        diag::Level level;
        std::string line;
        ProfileOrigin origin;
        K provenance;
        // Checked through mic, which only the populated row sets and which the defaults leave
        // empty.
        bool record_from_file;
    };
    const std::string f = lib::file_name_for_log("settings.json");
    // Only a confirmed absence gives FirstRun. In the second row the file exists but its read
    // reports "not found": the log line is the first-run one, yet the origin is Other and the
    // provenance Unreadable. A file that cannot be parsed still has provenance Read, because its
    // bytes were obtained.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 0, diag::Level::Info, "settings: no saved " + f + " — first run, using defaults",
         ProfileOrigin::FirstRun, K::Absent, false},
        {"read says not found", "{}", platform::fs_code::NOT_FOUND, diag::Level::Info,
         "settings: no saved " + f + " — first run, using defaults", ProfileOrigin::Other, K::Unreadable, false},
        {"unparseable", "[1]", 0, diag::Level::Warn,
         "settings: " + f +
             " is not settings this build can read; using defaults. It will be copied aside before anything "
             "overwrites it",
         ProfileOrigin::Other, K::Read, false},
        {"empty", "  ", 0, diag::Level::Info, "settings: loaded from " + f, ProfileOrigin::Other, K::Read, false},
        {"populated", R"({"mic": "USB", "settings_schema": 1})", 0, diag::Level::Info, "settings: loaded from " + f,
         ProfileOrigin::Loaded, K::Read, true},
    };
    for (const auto& c : cases) {
        TestApp t;
        if (c.file) t.write_settings(*c.file);
        if (c.read_fault) t.sim.files().fail_next(FileOp::ReadFile, c.read_fault, 1, "settings.json");
        // Created after the file and the fault are set up, so it records the load and not the
        // preparation.
        LogRecorder log;
        auto loaded = load_startup_settings(t.app());
        EXPECT_TRUE(log.has(c.level, c.line)) << c.name;
        EXPECT_EQ(loaded.origin, c.origin) << c.name;
        EXPECT_EQ(t.app().get<SettingsSaveState>().provenance.kind, c.provenance) << c.name;
        EXPECT_EQ(loaded.settings.mic.has_value(), c.record_from_file) << c.name;
    }
}

TEST(SettingsStartup, UnreadableFileKeepsSavesGuarded) {
    TestApp t;
    t.write_settings("{}");
    t.sim.files().fail_next(FileOp::ReadFile, platform::fs_code::ACCESS_DENIED, 1, "settings.json");
    LogRecorder log;
    auto loaded = load_startup_settings(t.app());
    EXPECT_EQ(loaded.origin, ProfileOrigin::Other);
    // The line is checked in two pieces around the bracketed error text, whose wording is left
    // open.
    EXPECT_TRUE(log.contains("settings: could not read " + lib::file_name_for_log("settings.json") + " ("));
    EXPECT_TRUE(log.contains("); using defaults, and saves are guarded until a read succeeds"));
    EXPECT_EQ(t.app().get<SettingsSaveState>().provenance.kind, K::Unreadable);
}

TEST(SettingsStartup, NoDataFolderLeavesTheProvenanceAlone) {
    TestApp t;
    t.sim.system().set_local_data_root(std::nullopt);
    LogRecorder log;
    auto loaded = load_startup_settings(t.app());
    EXPECT_TRUE(log.has(diag::Level::Warn, "settings: could not resolve app_local_data_dir; using defaults"));
    EXPECT_EQ(loaded.origin, ProfileOrigin::Other);
    EXPECT_TRUE(same_settings(loaded.settings, default_settings()));
    // No read could even be tried, and the provenance is Unreadable just as after a failed one, so
    // later saves do not take the file for known.
    EXPECT_EQ(t.app().get<SettingsSaveState>().provenance.kind, K::Unreadable);
}

TEST(SettingsStartup, SchemaZeroIsMigratedOnLoad) {
    TestApp t;
    // The file names no schema, which reads as 0 and so triggers the migration.
    t.write_settings(R"({"update_auto_check": false})");
    auto loaded = load_startup_settings(t.app());
    EXPECT_EQ(loaded.migrations.size(), 1u);
    EXPECT_TRUE(loaded.settings.update_auto_check);
    EXPECT_EQ(loaded.settings.settings_schema, 1u);
    // A missing launch_at_login reads as false and the migration leaves it so; an existing user is
    // not signed up for it by an update.
    EXPECT_FALSE(loaded.settings.launch_at_login);
}

}  // namespace
}  // namespace zelmapp::settings
