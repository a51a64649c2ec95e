// The live caption's recognizer library, sherpa-onnx, opened at run time.
// The package ships no header: the few structures and functions the caption
// uses are declared in sherpa_lib.cpp, and the library must say it is the
// version they were written against, or it is not used at all.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/caption_recognizer.h"

namespace zelmapp::sherpa {

inline constexpr const char* EXPECTED_VERSION = "2.0.3";

// The installed program's lib/zelmapp/sherpa-onnx beside its bin folder, else
// the folder the build found the library in.
std::filesystem::path default_library_dir();

// A loader over the library in `dir`. Opening happens at the first load; a
// missing library or another version is logged once and every load then
// answers Unusable.
std::shared_ptr<platform::CaptionLoader> make_loader(std::filesystem::path dir = default_library_dir());

}  // namespace zelmapp::sherpa
