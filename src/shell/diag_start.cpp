// The setup step's first act: the log salt, then the diagnostic file.
#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/redact.h"

namespace zelmapp::diag {

bool start_file_log(App& app) {
    auto& p = app.platform;
    const auto data_dir = lib::data_dir(p.system);
    if (!data_dir) return false;
    // The salt comes first, so no tag in the file was made without it.
    redact::establish_log_salt(p.files, p.system, p.clock, data_dir);
    open_log(app, *data_dir);
    return true;
}

}  // namespace zelmapp::diag
