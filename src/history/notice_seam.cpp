// Until the delivery notice and the tray menu exist, nothing shows History's
// rows elsewhere, so removing rows has nothing further to refresh.
#include "history/seams.h"

namespace zelmapp::history {

void rows_removed(App&, const std::vector<std::string>&) {}

void refresh_tray(App&) {}

}  // namespace zelmapp::history
