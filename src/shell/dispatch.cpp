#include "shell/dispatch.h"

#include <string_view>
#include <utility>

#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/tasks.h"

namespace zelmapp::lib {
namespace {

using commands::CommandEntry;

constexpr const char* LOG_TARGET = "zelmapp_lib::commands";

// Reads the declared arguments and, when they are all good, runs the handler.
void run(App& app, const CommandEntry& entry, platform::CommandCall call) {
    auto values = args::read(entry.name, call.payload, entry.declared_args());
    if (!values) return commands::reject(call.reply, values.error());
    entry.handler(app, std::move(call), *values);
}

// A background command on its way to a worker. If it is destroyed without
// having run (no worker, or dropped at shutdown), it rejects its call, so the
// page still hears back exactly once.
struct BackgroundCall {
    App* app;
    const CommandEntry* entry;
    platform::CommandCall call;

    BackgroundCall(App& a, const CommandEntry& e, platform::CommandCall c) : app(&a), entry(&e), call(std::move(c)) {}
    BackgroundCall(BackgroundCall&&) = default;
    BackgroundCall& operator=(BackgroundCall&&) = delete;
    ~BackgroundCall() {
        if (!call.reply.answered()) commands::reject(call.reply, tasks::TASK_NOT_STARTED);
    }

    void operator()() { run(*app, *entry, std::move(call)); }
};

}  // namespace

bool dispatch_command(App& app, platform::CommandCall call) {
    const CommandEntry* entry = commands::find_command(call.name);
    if (entry == nullptr) {
        // The host answers unknown names itself; this channel must stay silent.
        call.reply.forget();
        return false;
    }
    if (entry->kind == commands::CommandKind::Immediate) {
        try {
            run(app, *entry, std::move(call));
        } catch (...) {
            // The call died with the handler's frame and was rejected by its channel.
            ZLOG_ERROR(LOG_TARGET, "command {} ended by an exception", entry->name);
        }
        return true;
    }
    BackgroundCall task(app, *entry, std::move(call));
    if (app.tasks == nullptr) return true;  // `task` rejects as it goes
    app.tasks->spawn(std::move(task));
    return true;
}

}  // namespace zelmapp::lib
