// The live-caption model's download, cancel and removal, against the
// loopback model host, and the switch.
#include <gtest/gtest.h>

#include <set>

#include "recognition/downloads/preview_support.h"
#include "recognition/download_slot.h"
#include "recognition/preview_download.h"
#include "recognition/state.h"

namespace zelmapp::downloads_test {
namespace {

using preview_download::PreviewDownloadPayload;

// Drives the preview download through its public calls against the local host, with the app, the
// recorded log and the summed file sizes shared by the tests. A test starts a download, waits in
// ending() and then looks at the events, the folder and the switch.
class PreviewDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Hosts::get().ready());
        Hosts::get().reset();
        for (const auto& f : t.files) Hosts::get().serve("models.zelmapp.app/preview/" + f.name, ok_reply(f.bytes));
        for (const auto& f : t.files) sum += f.bytes.size();
    }
    // The download thread uses the app held here, so it has to finish before the fixture is
    // destroyed, also after a failed assertion.
    void TearDown() override { t.sim.threads().wait_none_running(std::chrono::seconds(20)); }

    // Gives "started" or the refusal's JSON. After "started" the work goes on in another thread,
    // so results are read after ending().
    std::string start() {
        auto answer = preview_download::download_preview_model(t.app);
        return answer ? "started" : models::to_json(answer.error()).dump();
    }
    std::vector<nlohmann::ordered_json> events() {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : t.sim.framework().events_named(std::string(preview_download::EVENT))) {
            // Checked for each event read by any test: progress is sent without naming a target.
            EXPECT_FALSE(e.target.has_value());
            out.push_back(e.payload);
        }
        return out;
    }
    // The last event once it is an ending one.
    nlohmann::ordered_json ending() {
        nlohmann::ordered_json last;
        eventually([&] {
            auto all = events();
            if (all.empty()) return false;
            last = all.back();
            return last["status"] != "downloading" && last["status"] != "checking";
        });
        eventually([] { return !models::download_in_progress().has_value(); });
        t.sim.threads().wait_none_running(std::chrono::seconds(20));
        return last;
    }

    PreviewApp t;
    test_support::LogRecorder log;
    uint64_t sum = 0;
};

TEST_F(PreviewDownloadTest, TheShippedManifestIsOffered) {
    // Replaces the small test manifest, so the size reported is that of the real model, known
    // without downloading anything.
    t.app.get<preview::PreviewEngine>().manifest = std::string(preview::builtin_manifest());
    EXPECT_EQ(to_json(preview_download::get_preview_model_state(t.app)).dump(),
              R"({"offered":true,"installed":false,"downloading":false,"size_bytes":136883545})");
}

// The shipped manifest's four addresses on the model hub, each answering a
// stand-in that the manifest is re-pinned to: downloaded, checked, installed
// with the shipped credit as its notice, and the caption runs from them.
TEST_F(PreviewDownloadTest, TheShippedFilesComeFromTheHubAndTheCaptionStartsFromThem) {
    auto doc = nlohmann::json::parse(preview::builtin_manifest());
    const std::string id = doc["model"]["id"];
    uint64_t total = 0;
    // The reference matters: the new checksum and size are written into the document itself, which
    // is then handed to the engine.
    for (auto& f : doc["model"]["files"]) {
        const std::string name = f["name"];
        // Length and content depend on the name's length, so encoder.int8.onnx with 17 characters
        // asks for 1000 + 17 * 37 = 1629 bytes.
        const std::string bytes = model_bytes(1000 + name.size() * 37, unsigned(name.size()));
        const std::string url = f["url"];
        ASSERT_TRUE(url.starts_with("https://huggingface.co/")) << url;
        // The host is keyed by host name and path, so the scheme is cut off.
        Hosts::get().serve(url.substr(std::string_view("https://").size()), ok_reply(bytes));
        f["sha256"] = sha256_hex(bytes);
        f["size_bytes"] = bytes.size();
        total += bytes.size();
    }
    t.app.get<preview::PreviewEngine>().manifest = doc.dump();
    // Off beforehand, so that finding it on afterwards shows the download did it.
    commands::set_show_live_preview_inner(t.app, false);
    ASSERT_EQ(start(), "started");
    EXPECT_EQ(ending().dump(), fmt::format(R"({{"status":"done","received":{0},"total":{0},"reason":null}})", total));
    // One request per file; a retry or a fetch of something unlisted would raise the count.
    EXPECT_EQ(Hosts::get().asked().size(), 4u);
    const fs::path folder = t.models_dir() / id;
    // Parsed from the untouched manifest, not the edited one, so the notice is compared with the
    // credit as shipped.
    auto shipped = preview::parse_manifest(preview::builtin_manifest());
    ASSERT_TRUE(shipped.has_value());
    EXPECT_EQ(recognition_test::read_bytes(folder / "NOTICE.txt"), preview_download::notice_text(*shipped));
    EXPECT_TRUE(preview::model_installed(t.app));
    EXPECT_TRUE(t.app.get<ShowLivePreview>().enabled.load());

    // The fake recogniser has text once something has been decoded and an empty result before
    // that.
    t.loader->script([](std::size_t decoded) -> std::optional<std::string> {
        return result_json(decoded ? "hello there" : "");
    });
    t.run_session(5, 2);
    EXPECT_EQ(t.loader->loads(), 1);
    EXPECT_EQ(t.loader->last_config().encoder, (folder / "encoder.int8.onnx").string());
    // The captions carry the session's 5 and count up from 1, and the last one is empty, which
    // clears the text.
    EXPECT_EQ(t.captions(), (std::vector<PreviewApp::Seen>{{5, 1, "hello there"}, {5, 2, ""}}));
}

TEST_F(PreviewDownloadTest, DownloadsChecksWritesTheNoticeAndSwitchesOn) {
    commands::set_show_live_preview_inner(t.app, false);
    EXPECT_EQ(to_json(preview_download::get_preview_model_state(t.app)).dump(),
              fmt::format(R"({{"offered":true,"installed":false,"downloading":false,"size_bytes":{}}})", sum));
    ASSERT_EQ(start(), "started");
    // The running download holds the slot under this model's own id, hence this_one and not
    // another.
    EXPECT_EQ(start(), R"({"kind":"this_one_downloading"})");
    const auto last = ending();
    EXPECT_EQ(last.dump(), fmt::format(R"({{"status":"done","received":{0},"total":{0},"reason":null}})", sum));
    // Downloading rising to the total, the last file checked, then done.
    auto all = events();
    ASSERT_GE(all.size(), 3u);
    // Counts the checking events. Though there are four files, one such event is expected, and it
    // comes when the full total has arrived.
    std::size_t checking = 0;
    uint64_t last_received = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i]["status"] == "checking") {
            ++checking;
            EXPECT_EQ(all[i]["received"], sum);
        } else {
            EXPECT_EQ(all[i]["status"], "downloading");
        }
        // Equal counts are allowed, since the checking event repeats the total already reached; a
        // step back is not.
        EXPECT_GE(all[i]["received"].get<uint64_t>(), last_received);
        last_received = all[i]["received"].get<uint64_t>();
    }
    EXPECT_EQ(checking, 1u);
    // The notice uses CRLF line ends and opens with the manifest's credit, so the comparison is of
    // exact bytes.
    EXPECT_EQ(recognition_test::read_bytes(t.model_dir() / "NOTICE.txt"),
              "Test model by us.\r\n\r\nThese files are provided under CC BY 4.0 as above. ZelmApp's own licence does "
              "not\r\napply to them and places no further restriction on them.\r\n");
    EXPECT_TRUE(t.app.get<ShowLivePreview>().enabled.load());
    EXPECT_EQ(to_json(preview_download::get_preview_model_state(t.app)).dump(),
              fmt::format(R"({{"offered":true,"installed":true,"downloading":false,"size_bytes":{}}})", sum));
    EXPECT_EQ(start(), R"({"kind":"already_installed"})");
    // Nothing but the listed files and the notice is in the folder.
    std::set<std::string> names;
    // A set, because the order of directory entries is unspecified. A leftover partial file would
    // make it differ.
    for (const auto& e : fs::directory_iterator(t.model_dir())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"NOTICE.txt", "decoder.int8.onnx", "encoder.int8.onnx", "joiner.int8.onnx",
                                            "tokens.txt"}));
}

TEST_F(PreviewDownloadTest, FailuresReachThePageAsReasons) {
    struct Row {
        const char* situation;
        HttpsReply reply;
        std::string reason;
    };
    HttpsReply wrong = ok_reply(t.files[1].bytes);
    // Flipping one bit keeps the length, so the size check cannot catch it and the checksum has
    // to.
    wrong.body[0] ^= 1;
    const Row rows[] = {
        {"404", HttpsReply{404, {}, "no"}, "other"},
        {"503", HttpsReply{503, {}, "busy"}, "connection"},
        {"a checksum mismatch", wrong, "files"},
    };
    for (const auto& row : rows) {
        // ending() looks at the last event recorded, so the previous row's failure would otherwise
        // be taken for this row's.
        t.sim.framework().clear_events();
        Hosts::get().serve("models.zelmapp.app/preview/decoder.int8.onnx", row.reply);
        ASSERT_EQ(start(), "started") << row.situation;
        // A failure reports zero received even if earlier files had arrived, because nothing of
        // them is kept.
        EXPECT_EQ(ending().dump(), fmt::format(R"({{"status":"failed","received":0,"total":{},"reason":"{}"}})", sum, row.reason))
            << row.situation;
        EXPECT_FALSE(fs::exists(t.model_dir())) << row.situation;
    }
    EXPECT_TRUE(log.has("preview download failed on attempt 1: the download host answered HTTP 404"));
    // These two kinds are not produced by the rows above, so the mapping is called directly:
    // running out of time counts as a connection problem, a failed final step as other.
    EXPECT_EQ(preview_download::reason_of(models::DownloadError{models::DownloadErrorKind::OutOfTime}), "connection");
    EXPECT_EQ(preview_download::reason_of(models::DownloadError{models::DownloadErrorKind::Finalize}), "other");
}

TEST_F(PreviewDownloadTest, CancelStopsItAndKeepsNothing) {
    // Nothing running: nothing happens.
    preview_download::cancel_preview_model_download(t.app);
    // The cancel must not be announced when there was no download to end.
    EXPECT_TRUE(events().empty());
    // The first file slows down until the cancel is in.
    HttpsReply slow = ok_reply(t.files[0].bytes);
    std::atomic<bool> cancelled{false};
    // Holds the reply partway until the flag is set, so the download cannot finish before the
    // cancel. The flag is captured by reference and must outlive the transfer, which ending() sees
    // to by waiting for the threads.
    slow.midway = [&] { eventually([&] { return cancelled.load(); }); };
    Hosts::get().serve("models.zelmapp.app/preview/encoder.int8.onnx", slow);
    ASSERT_EQ(start(), "started");
    ASSERT_TRUE(eventually([&] { return preview_download::get_preview_model_state(t.app).downloading; }));
    // The cancel comes before the flag. The other way round, the host could send the rest and the
    // download could complete first.
    preview_download::cancel_preview_model_download(t.app);
    cancelled.store(true);
    // Cancelled is its own status with a null reason, so the page need not show it as a failure.
    EXPECT_EQ(ending().dump(), fmt::format(R"({{"status":"cancelled","received":0,"total":{},"reason":null}})", sum));
    EXPECT_TRUE(log.has("preview download: cancelled; nothing was kept"));
    EXPECT_FALSE(fs::exists(t.model_dir()));
    EXPECT_FALSE(preview_download::get_preview_model_state(t.app).downloading);
}

TEST_F(PreviewDownloadTest, FreeSpaceIsCheckedToTheByte) {
    // The test files are small, so the fixed margin applies and not the tenth.
    const uint64_t needed = sum + 104857600;
    t.sim.system().set_disk_free(needed - 1);
    EXPECT_EQ(start(), fmt::format(R"({{"kind":"not_enough_space","needed_bytes":{},"free_bytes":{}}})", needed, needed - 1));
    EXPECT_TRUE(log.has("preview download refused before it started: not enough free space"));
    // The refusal left the slot free, which the start just below depends on.
    EXPECT_FALSE(models::download_in_progress().has_value());
    t.sim.system().set_disk_free(needed);
    EXPECT_EQ(start(), "started");
    EXPECT_EQ(ending()["status"], "done");
}

TEST_F(PreviewDownloadTest, TheShippedSizesNeedTheirMargin) {
    // The shipped file sizes: a tenth of them is below 100 MiB.
    t.app.get<preview::PreviewEngine>().manifest = std::string(preview::builtin_manifest());
    // A tenth of 136883545 is about 13.7 million, so the margin is 104857600 and the need is
    // 241741145. This sets one byte less.
    t.sim.system().set_disk_free(241741144);
    EXPECT_EQ(start(), R"({"kind":"not_enough_space","needed_bytes":241741145,"free_bytes":241741144})");
}

TEST_F(PreviewDownloadTest, AnOldCopyIsClearedUnlessSomethingUnlistedKeepsItsFolder) {
    // An earlier attempt's folder, a file missing: cleared and downloaded.
    recognition_test::write_bytes(t.model_dir() / "encoder.int8.onnx", "old");
    recognition_test::write_bytes(t.model_dir() / "NOTICE.txt", "old");
    ASSERT_EQ(start(), "started");
    EXPECT_EQ(ending()["status"], "done");

    // Something the model does not list: refused at once, naming it.
    ASSERT_TRUE(preview_download::remove_preview_model(t.app).has_value());
    recognition_test::write_bytes(t.model_dir() / "tokens.txt", "old");
    // A file the manifest does not name may belong to someone else, so the clearing must stop
    // rather than delete it, and the folder that holds it cannot be replaced.
    recognition_test::write_bytes(t.model_dir() / "stray.bin", "not ours");
    EXPECT_EQ(start(), R"({"kind":"unavailable"})");
    // The log shows the file under a shortened path, which keeps the full folder out of it.
    EXPECT_TRUE(log.has("preview download refused before it started: an old copy could not be removed (…/stray.bin is "
                        "in the way)"));
    EXPECT_FALSE(models::download_in_progress().has_value());
    EXPECT_TRUE(fs::exists(t.model_dir() / "stray.bin"));

    // A listed file that cannot be deleted.
    fs::remove(t.model_dir() / "stray.bin");
    // Written again so that a listed file is there to delete, whatever the refused start did with
    // the first one.
    recognition_test::write_bytes(t.model_dir() / "tokens.txt", "old");
    // The simulated file system answers access denied when tokens.txt is to be deleted. The page
    // sees the same unavailable as for the stray file.
    t.sim.files().fail_next(platform::sim::FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, "tokens.txt");
    EXPECT_EQ(start(), R"({"kind":"unavailable"})");
    EXPECT_TRUE(log.has("preview download refused before it started: an old copy could not be removed"));
}

TEST_F(PreviewDownloadTest, RemovalRules) {
    // Nothing installed: answers null and the switch goes off.
    ASSERT_TRUE(preview_download::remove_preview_model(t.app).has_value());
    // Removal switches the preview off even when there were no files, so the setting cannot stay
    // on without a model.
    EXPECT_FALSE(t.app.get<ShowLivePreview>().enabled.load());
    EXPECT_TRUE(log.has("preview: the preview model was removed"));

    // While a speech model downloads: refused, nothing deleted.
    t.install_files();
    {
        // Claimed for an ordinary speech model: both kinds of download share one slot, and removal
        // respects it whoever holds it.
        auto held = models::claim_download_slot("ggml-base.en.bin");
        auto refused = preview_download::remove_preview_model(t.app);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "A download is running. Try again when it has finished.");
        EXPECT_TRUE(log.has("preview: remove refused while a download is running"));
        // The refusal comes before any deletion, so the model is still complete.
        EXPECT_TRUE(preview::model_installed(t.app));
    }

    // A file that cannot be deleted.
    t.sim.files().fail_next(platform::sim::FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, "joiner.int8.onnx");
    auto failed = preview_download::remove_preview_model(t.app);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "The preview model could not be removed. Close ZelmApp and try again.");
    // A prefix is compared because the text in the brackets depends on the error; the user's
    // message above carries no such detail.
    EXPECT_TRUE(log.has_prefix("preview: the preview model could not be removed ("));
    // A failed removal must leave the slot free, or no download or removal could follow.
    EXPECT_FALSE(models::download_in_progress().has_value());

    // Installed and loaded: removed, the cache emptied.
    t.install_files();
    t.run_session(1, 1);
    // Makes sure a recogniser really was cached; otherwise the null check after the removal would
    // prove nothing.
    ASSERT_NE(t.app.get<preview::PreviewEngine>().recognizer, nullptr);
    ASSERT_TRUE(preview_download::remove_preview_model(t.app).has_value());
    EXPECT_FALSE(fs::exists(t.model_dir()));
    EXPECT_EQ(t.app.get<preview::PreviewEngine>().recognizer, nullptr);
    // Emptying the cache has to drop the last reference too, so that the model is really unloaded
    // and not just forgotten by the engine.
    EXPECT_EQ(t.loader->live_recognizers(), 0);
}

TEST_F(PreviewDownloadTest, TheSwitchCommand) {
    auto off = t.sim.framework().call("set_show_live_preview", nlohmann::json{{"enabled", false}}).get();
    ASSERT_TRUE(off.has_value());
    // The command has nothing to return, which reaches the page as JSON null.
    EXPECT_EQ(off->json, "null");
    EXPECT_FALSE(t.app.get<ShowLivePreview>().enabled.load());
    EXPECT_TRUE(log.has("settings: show live preview = false"));
    auto state = t.sim.framework().call("get_preview_model_state").get();
    ASSERT_TRUE(state.has_value());
    // The state reports the model and not the switch: it is still offered with the preview turned
    // off.
    EXPECT_EQ(state->json, fmt::format(R"({{"offered":true,"installed":false,"downloading":false,"size_bytes":{}}})", sum));
}

}  // namespace
}  // namespace zelmapp::downloads_test
