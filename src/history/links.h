// What History reaches above itself: when rows leave History, the pending
// delivery notice about any of them goes with them. The notice is delivery's,
// above History, so the wiring hands the call over; until it does, nothing
// else shows History's rows and removing them has nothing to refresh.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelmapp {

struct App;

struct HistoryLinks {
    std::function<void(App&, const std::vector<std::string>& ids)> rows_removed =
        [](App&, const std::vector<std::string>&) {};
};

}  // namespace zelmapp
