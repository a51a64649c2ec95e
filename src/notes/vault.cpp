#include "notes/vault.h"

namespace zelmapp::notes {

void load_vault(App&, const std::filesystem::path&) {}

}  // namespace zelmapp::notes
