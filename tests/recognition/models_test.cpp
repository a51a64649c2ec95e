// The model catalogue: ids, URLs, entries, the override file and the
// machine verdict.
#include <gtest/gtest.h>

#include "recognition/models.h"
#include "support.h"

namespace zelmapp::models {
namespace {

using namespace recognition_test;

TEST(ModelId, PlainFileNamesOnly) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {"ggml-base.en.bin", true},
        {"Model_2.v3-q5_0.bin", true},
        {std::string(128, 'a'), true},
        {"", false},
        {".hidden.bin", false},
        {"..", false},
        {"a/b.bin", false},
        {"a\\b.bin", false},
        {"ggml-large (1).bin", false},
        {"caf\xc3\xa9.bin", false},
        {std::string(129, 'a'), false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_model_id(c.id).has_value(), c.ok) << c.id;
    EXPECT_EQ(validate_model_id("x/../evil.bin").error().message, "refusing model id that is not a plain filename: …/evil.bin");
}

TEST(DownloadUrl, Policy) {
    struct Case {
        std::string url;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"https://huggingface.co/org/repo/resolve/main/ggml-small.bin", ""},
        {"https://cdn-lfs.huggingface.co/x/y.bin?download=1", ""},
        {"https://HF.CO/x.bin", ""},
        {"https://models.zelmapp.app/ggml.bin", ""},
        {"https://huggingface.co:443/x.bin", ""},
        {"http://huggingface.co/x.bin", "refusing non-HTTPS model URL: http://huggingface.co/…/x.bin"},
        {"HTTPS://huggingface.co/x.bin", "refusing non-HTTPS model URL: HTTPS://huggingface.co/…/x.bin"},
        {"https://user@huggingface.co/x.bin", "refusing model URL that carries userinfo"},
        {"https://[::1]/x.bin", "refusing model URL with an IP-literal host"},
        {"https://127.0.0.1/x.bin", "refusing model URL with an IP-literal host"},
        {"https://huggingface.co:8443/x.bin", "refusing model URL on a non-default port"},
        {"https://huggingface.co:/x.bin", "refusing model URL on a non-default port"},
        {"https://huggingface.co:443:443/x.bin", "refusing model URL on a non-default port"},
        {"https:///x.bin", "refusing model URL with no host"},
        {"https://evilhuggingface.co/x.bin", "refusing model download from non-allow-listed host: evilhuggingface.co"},
        {"https://huggingface.co.evil.example/x", "refusing model download from non-allow-listed host: huggingface.co.evil.example"},
        // Hostile texts that a reader of the raw text and an HTTP client
        // would take for different hosts.
        {"https://evil.example\\.huggingface.co/x.bin", "refusing model URL whose host holds a character no host name has"},
        {"https://evil.example%2f.huggingface.co/x.bin", "refusing model URL whose host holds a character no host name has"},
        {"https://evil.example .huggingface.co/x.bin", "refusing model URL whose host holds a character no host name has"},
        {"https://evil.example\t.huggingface.co/x.bin", "refusing model URL whose host holds a character no host name has"},
        {"https://huggingface.co\x01/x.bin", "refusing model URL whose host holds a character no host name has"},
        {"https://huggingface.co#@evil.example/x.bin", ""},
        {"https://huggingface.co?@evil.example/x.bin", ""},
        {"https://evil.example;.huggingface.co/x.bin", "refusing model URL that does not parse"},
        {"https://evil.example\x7f.huggingface.co/x.bin", "refusing model URL whose host holds a character no host name has"},
        {std::string("https://huggingface.co:443\0@evil.example/x.bin", 46), "refusing model URL that carries userinfo"},
    };
    for (const auto& c : cases) {
        auto checked = check_url(c.url);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked.has_value()) << c.url << ": " << (checked ? "" : checked.error().message);
        } else {
            ASSERT_FALSE(checked.has_value()) << c.url;
            EXPECT_EQ(checked.error().message, c.refusal) << c.url;
        }
    }
}

TEST(DownloadUrl, TheClientGetsTheParsersOwnSerialisation) {
    auto checked = checked_url("https://HuggingFace.co:443/a/../b.bin");
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    EXPECT_EQ(*checked, "https://HuggingFace.co:443/b.bin");
}

ModelCatalogEntry good_entry() {
    ModelCatalogEntry e;
    e.id = "ggml-small.bin";
    e.label = "Small";
    e.note = "n";
    e.url = "https://huggingface.co/x/ggml-small.bin";
    e.size_bytes = 100;
    e.sha256 = std::string(64, 'a');
    return e;
}

TEST(CatalogueEntry, Validation) {
    struct Case {
        const char* what;
        std::function<void(ModelCatalogEntry&)> change;
        std::string refusal;
    } cases[] = {
        {"good", [](ModelCatalogEntry&) {}, ""},
        {"upper-case pin", [](ModelCatalogEntry& e) { e.sha256 = std::string(64, 'F'); }, ""},
        {"bad id", [](ModelCatalogEntry& e) { e.id = "../x.bin"; }, "refusing model id that is not a plain filename: …/x.bin"},
        {"whisper with files", [](ModelCatalogEntry& e) { e.files.push_back({}); },
         "a Whisper model is one file; this entry names several"},
        {"parakeet without files", [](ModelCatalogEntry& e) { e.engine = ModelEngine::ParakeetTdt; },
         "a Parakeet model is several files; this entry names none"},
        {"live preview without files", [](ModelCatalogEntry& e) { e.engine = ModelEngine::LivePreview; },
         "the live preview model is several files; this entry names none"},
        {"http", [](ModelCatalogEntry& e) { e.url = "http://huggingface.co/x/y.bin"; },
         "refusing non-HTTPS model URL: http://huggingface.co/…/y.bin"},
        {"two backups",
         [](ModelCatalogEntry& e) { e.fallback_urls = {"https://hf.co/a.bin", "https://hf.co/b.bin"}; },
         "this model names 2 backup sources; at most 1 is allowed"},
        {"backup repeats", [](ModelCatalogEntry& e) { e.fallback_urls = {e.url}; },
         "a backup source that repeats the primary is not a backup"},
        {"backup bad host", [](ModelCatalogEntry& e) { e.fallback_urls = {"https://evil.example/a.bin"}; },
         "refusing model download from non-allow-listed host: evil.example"},
        {"no pin", [](ModelCatalogEntry& e) { e.sha256.reset(); },
         "no sha256 pinned for this model; refusing to install an unverified download"},
        {"short pin", [](ModelCatalogEntry& e) { e.sha256 = "abc"; },
         "the pinned sha256 for this model is not a sha256 (3 chars); refusing rather than downloading something we "
         "cannot verify"},
        {"non-hex pin", [](ModelCatalogEntry& e) { e.sha256 = std::string(63, 'a') + "g"; },
         "the pinned sha256 for this model is not a sha256 (64 chars); refusing rather than downloading something "
         "we cannot verify"},
        {"zero exact size", [](ModelCatalogEntry& e) { e.exact_size_bytes = 0; },
         "this model declares an exact size of zero bytes; refusing"},
        {"no size at all", [](ModelCatalogEntry& e) { e.size_bytes = 0; },
         "this model declares no size; refusing a download nothing could bound"},
        {"multi-file with entry pin",
         [](ModelCatalogEntry& e) {
             e.engine = ModelEngine::ParakeetTdt;
             e.files.push_back(ModelFile{"a.onnx", "https://hf.co/a.onnx", {}, std::string(64, 'a'), 5});
         },
         "a multi-file model carries its sources and pins per file, not on the entry"},
        {"multi-file twice",
         [](ModelCatalogEntry& e) {
             e = ModelCatalogEntry{};
             e.id = "parakeet";
             e.engine = ModelEngine::ParakeetTdt;
             ModelFile f{"a.onnx", "https://hf.co/a.onnx", {}, std::string(64, 'a'), 5};
             e.files = {f, f};
         },
         "this model names a.onnx twice"},
        {"multi-file zero size",
         [](ModelCatalogEntry& e) {
             e = ModelCatalogEntry{};
             e.id = "parakeet";
             e.engine = ModelEngine::ParakeetTdt;
             e.files = {ModelFile{"a.onnx", "https://hf.co/a.onnx", {}, std::string(64, 'a'), 0}};
         },
         "a.onnx declares a size of zero bytes; refusing"},
        {"multi-file bad file url",
         [](ModelCatalogEntry& e) {
             e = ModelCatalogEntry{};
             e.id = "parakeet";
             e.engine = ModelEngine::ParakeetTdt;
             e.files = {ModelFile{"a.onnx", "https://evil.example/a.onnx", {}, std::string(64, 'a'), 5}};
         },
         "refusing model download from non-allow-listed host: evil.example"},
    };
    for (const auto& c : cases) {
        auto e = good_entry();
        c.change(e);
        auto checked = validate_entry(e);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked.has_value()) << c.what << ": " << (checked ? "" : checked.error().message);
        } else {
            ASSERT_FALSE(checked.has_value()) << c.what;
            EXPECT_EQ(checked.error().message, c.refusal) << c.what;
        }
    }
}

TEST(Manifest, ParsesObjectsAndArraysAndRefusesBadFields) {
    auto parsed = parse_manifest(R"({"models": [
        {"id": "a.bin", "label": "A", "note": "n", "size_bytes": 5, "sha256": null, "resident_mb": 300},
        ["b.bin", "B", "m", "https://hf.co/b.bin", [], 7, 7]
    ], "_comment": "x"})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    ASSERT_EQ(parsed->models.size(), 2u);
    EXPECT_FALSE(parsed->models[0].sha256.has_value());
    EXPECT_EQ(parsed->models[0].resident_mb, 300u);
    EXPECT_EQ(parsed->models[1].exact_size_bytes, 7u);
    EXPECT_EQ(parsed->models[1].engine, ModelEngine::Whisper);
    const char* bad[] = {
        R"({"models": [{"id": "a", "label": "A", "size_bytes": 1}]})",                      // no note
        R"({"models": [{"id": "a", "label": "A", "note": "", "size_bytes": 1, "engine": "x"}]})",
        R"({"models": [{"id": "a", "id": "b", "label": "A", "note": "", "size_bytes": 1}]})",  // key twice
        R"({"models": [{"id": "a", "label": "A", "note": "", "size_bytes": null}]})",
        R"({"models": [}",
        R"({"other": []})",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_manifest(text).has_value()) << text;
    EXPECT_TRUE(parse_manifest(builtin_manifest()).has_value());
}

TEST(Catalogue, OverrideFileReplacesTheBuiltInList) {
    TempDir dir;
    platform::PosixFiles files;
    LogRecorder log;
    EXPECT_TRUE(load_catalogue(files, dir.path()).empty());
    EXPECT_TRUE(load_catalogue(files, std::nullopt).empty());

    write_bytes(dir.path() / "models.json", R"({"models": [
        {"id": "a.bin", "label": "A", "note": "", "size_bytes": 1},
        {"id": "p", "label": "P", "note": "", "size_bytes": 1, "engine": "parakeet-tdt"},
        {"id": "l", "label": "L", "note": "", "size_bytes": 1, "engine": "live-preview"},
        {"id": "c.bin", "label": "C", "note": "", "size_bytes": 1}]})");
    auto entries = load_catalogue(files, dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "a.bin");
    EXPECT_EQ(entries[1].id, "c.bin");
    EXPECT_TRUE(log.has("models: override names the live preview model as a speech model; left out"));
    EXPECT_TRUE(log.has("models: override names a speech engine this build does not include; left out"));
    EXPECT_TRUE(log.has("models: using override manifest models.json (2 entries)"));
    EXPECT_EQ(find_entry(files, dir.path(), "c.bin")->label, "C");
    EXPECT_FALSE(find_entry(files, dir.path(), "C.bin").has_value());

    write_bytes(dir.path() / "models.json", R"({"models": []})");
    EXPECT_TRUE(load_catalogue(files, dir.path()).empty());
    EXPECT_TRUE(log.has("models: using override manifest models.json (0 entries)"));

    write_bytes(dir.path() / "models.json", R"({"models": [)");
    EXPECT_TRUE(load_catalogue(files, dir.path()).empty());
    EXPECT_TRUE(log.has_prefix("models: override manifest models.json failed to parse ("));
}

TEST(Catalogue, AnOverrideThatCannotBeReadFallsBackWithoutAWord) {
    TestApp t;
    LogRecorder log;
    write_bytes(t.data_dir() / "models.json", R"({"models": [{"id": "a.bin", "label": "A", "note": "", "size_bytes": 1}]})");
    ASSERT_EQ(load_catalogue(t.app).size(), 1u);

    using platform::sim::FileOp;
    for (int code : {platform::fs_code::ACCESS_DENIED, platform::fs_code::SHARING_VIOLATION, platform::fs_code::NOT_FOUND}) {
        t.sim.files().fail_next(FileOp::ReadFile, code, 1, "models.json");
        EXPECT_TRUE(load_catalogue(t.app).empty()) << code;
    }
    t.sim.files().fail_next(FileOp::ReadFile, platform::fs_code::ACCESS_DENIED, 1, "models.json");
    EXPECT_FALSE(find_entry(t.app, "a.bin").has_value());
    write_bytes(t.data_dir() / "models.json", "{\"models\": [], \"_comment\": \"\xff\"}");
    EXPECT_TRUE(load_catalogue(t.app).empty());
    // Only the first, readable load spoke.
    std::size_t said = 0;
    for (const auto& line : log.lines()) said += line.message.starts_with("models:");
    EXPECT_EQ(said, 1u);
}

TEST(Catalogue, KnownIdsAreTheRetiredOnesWhenTheBuiltInListIsEmpty) {
    EXPECT_EQ(known_model_ids(), (std::vector<std::string>{"ggml-base.bin", "ggml-small.en-q8_0.bin",
                                                           "ggml-medium.en-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin",
                                                           "parakeet-tdt-0.6b-v2-int8"}));
}

TEST(Catalogue, InstalledTest) {
    TempDir dir;
    auto one = good_entry();
    EXPECT_FALSE(entry_installed(one, dir.path()));
    fs::create_directories(dir.path() / one.id);
    EXPECT_FALSE(entry_installed(one, dir.path()));  // a folder is not a one-file model
    fs::remove(dir.path() / one.id);
    write_bytes(dir.path() / one.id, "x");
    EXPECT_TRUE(entry_installed(one, dir.path()));

    ModelCatalogEntry multi;
    multi.id = "parakeet";
    multi.engine = ModelEngine::ParakeetTdt;
    multi.files = {ModelFile{"a.onnx", "", {}, "", 3}, ModelFile{"b.txt", "", {}, "", 2}};
    write_bytes(dir.path() / "parakeet" / "a.onnx", "abc");
    write_bytes(dir.path() / "parakeet" / "b.txt", "toolong");
    EXPECT_FALSE(entry_installed(multi, dir.path()));
    write_bytes(dir.path() / "parakeet" / "b.txt", "ok");
    EXPECT_TRUE(entry_installed(multi, dir.path()));
}

TEST(Catalogue, MachineVerdict) {
    EXPECT_EQ(machine_verdict(16384, 16000), "tight");
    EXPECT_EQ(machine_verdict(16000, 16000), "fits");
    EXPECT_EQ(machine_verdict(std::nullopt, 16000), "cannot-tell");
    EXPECT_EQ(machine_verdict(16000, std::nullopt), "cannot-tell");
}

}  // namespace
}  // namespace zelmapp::models
