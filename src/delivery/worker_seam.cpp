/*
 * Passes outcome filing through a replaceable hook and flattens line breaks in text. The default
 * hook has the worker record the failure, then packs the answer into a SessionReport;
 * reset_worker_hooks() restores that default. flatten_line_breaks() stands apart and touches no
 * shared state.
 */
#include "delivery/worker_seam.h"

#include "base/utf8.h"
#include "shell/app.h"

namespace zelmapp::worker {
namespace {

WorkerHooks defaults() {
    WorkerHooks h;
    h.record_outcome = [](App& app, uint64_t session, DeliveryFailure kind, std::optional<std::string> row,
                          std::optional<std::string> sentence) {
        // A sentence from the caller wins over the one for the kind; with neither, the filing gets
        // an empty text.
        std::string said = sentence ? *sentence : failure_sentence(kind).value_or(std::string());
        auto filing = worker::record_outcome(app, app.get<DeliveryVerdict>(), session, kind, row, std::move(said));
        return SessionReport{session, std::move(kind), std::move(row), std::move(sentence), std::move(filing)};
    };
    return h;
}

}  // namespace

WorkerHooks& worker_hooks() {
    static WorkerHooks hooks = defaults();
    return hooks;
}

void reset_worker_hooks() { worker_hooks() = defaults(); }

SessionReport record_outcome(App& app, uint64_t session, DeliveryFailure kind, std::optional<std::string> row,
                             std::optional<std::string> sentence) {
    return worker_hooks().record_outcome(app, session, kind, std::move(row), std::move(sentence));
}


// For "a \r\n\n b" the first break trims the output back to "a", the white space after it is
// skipped, and the next character adds one space, giving "a b".
std::string flatten_line_breaks(bool flatten, const std::string& text) {
    if (!flatten) return text;
    std::string out;
    bool after_break = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        std::string_view piece(text.data() + i, d.len);
        i += d.len;
        if (d.cp == '\r' || d.cp == '\n') {
            while (!out.empty()) {
                auto last = utf8::decode_before(out, out.size());
                if (!utf8::is_white(last.cp)) break;
                out.resize(out.size() - last.len);
            }
            after_break = true;
            continue;
        }
        if (after_break) {
            if (utf8::is_white(d.cp)) continue;
            // A break at the start adds no space, and neither does one at the end, since no
            // character follows it.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            after_break = false;
        }
        out.append(piece);
    }
    return out;
}

}  // namespace zelmapp::worker
