// Which file a stored model id names: the models folder for a plain file
// name, the built-in model for none or anything else.
#include "recognition/models.h"
#include "support.h"

namespace zelmapp::recognition_test {
namespace {

TEST(ModelPath, AStoredIdNamesAFileInTheModelsFolder) {
    TestApp t;
    LogRecorder log;
    EXPECT_EQ(models::resolve_model_path(t.app, std::nullopt), std::nullopt);
    EXPECT_EQ(models::resolve_model_path(t.app, std::string("ggml-base.en.bin")), t.models_dir() / "ggml-base.en.bin");
    for (std::string id : {"../settings.json", "sub/ggml.bin", ""}) {
        EXPECT_EQ(models::resolve_model_path(t.app, id), std::nullopt) << id;
    }
    EXPECT_TRUE(log.has_prefix("settings: "));
}

}  // namespace
}  // namespace zelmapp::recognition_test
