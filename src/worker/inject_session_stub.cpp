// Temporary: replaced by the real per-session delivery.
#include "worker/inject_session.h"

namespace zelmapp::worker {

InjectOutcome inject_for_session(App&, uint64_t, const std::string&, uint8_t, uint8_t, const std::string&) {
    return InjectOutcome{InjectOutcome::Kind::Failed, {}, "delivery is not built yet"};
}

}  // namespace zelmapp::worker
