// Spoken list commands ("numbered list milk next item eggs"). Until the list
// writer lands, the stage hands the text on unchanged.
#include "transforms/stages.h"

namespace zelmapp::transforms {

std::string apply_list_commands(std::string_view text, const std::vector<Snippet>&, uint32_t) {
    return std::string(text);
}

}  // namespace zelmapp::transforms
