// Backtrack: a spoken trigger phrase takes back what was just said. Until the
// clause rules land, the stage hands the text on unchanged and applies no
// take-back, so the pipeline's order and reporting already hold.
#include "transforms/stages.h"

namespace zelmapp::transforms {

BacktrackOutcome apply_backtrack(std::string_view text, const std::vector<std::string>&) {
    return BacktrackOutcome{std::string(text), 0};
}

}  // namespace zelmapp::transforms
