// What the notes pad reaches above itself: the folders record that
// `set_notes_dir` answers is built from History's and the models' places
// too, so the wiring hands its builder over when the state is registered.
// Set before any command runs and only read afterwards, from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp {

struct App;

struct NotesLinks {
    // The record `get_data_dir` answers, or the builder's sentence.
    std::function<Result<nlohmann::ordered_json>(App&)> data_paths =
        [](App&) -> Result<nlohmann::ordered_json> {
        return fail("unavailable", "could not resolve data dir: the folders record is not wired");
    };
};

}  // namespace zelmapp
