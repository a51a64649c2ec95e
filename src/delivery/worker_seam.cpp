#include "delivery/worker_seam.h"

#include "transforms/unicode.h"

namespace zelmapp::worker {
namespace {

WorkerHooks defaults() {
    WorkerHooks h;
    h.record_outcome = [](App&, uint64_t session, DeliveryFailure kind, std::optional<std::string> row,
                          std::optional<std::string> sentence) {
        return SessionReport{session, kind, std::move(row), std::move(sentence)};
    };
    h.recovery_card = [](DeliveryFailure kind) -> std::optional<RecoveryCard> {
        if (kind == DeliveryFailure::DeliveryUnanswered)
            return RecoveryCard{"Maybe not typed", "Your words are saved in History.", false};
        return std::nullopt;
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

std::optional<RecoveryCard> recovery_card(DeliveryFailure kind) { return worker_hooks().recovery_card(kind); }

std::string flatten_line_breaks(bool flatten, const std::string& text) {
    if (!flatten) return text;
    namespace uni = transforms::uni;
    std::string out;
    bool after_break = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = uni::decode_at(text, i);
        std::string_view piece(text.data() + i, d.len);
        i += d.len;
        if (d.cp == '\r' || d.cp == '\n') {
            while (!out.empty()) {
                auto last = uni::decode_before(out, out.size());
                if (!uni::is_white(last.cp)) break;
                out.resize(out.size() - last.len);
            }
            after_break = true;
            continue;
        }
        if (after_break) {
            if (uni::is_white(d.cp)) continue;
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            after_break = false;
        }
        out.append(piece);
    }
    return out;
}

}  // namespace zelmapp::worker
