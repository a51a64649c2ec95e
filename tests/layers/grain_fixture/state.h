// A fixture of the grain checks: state copied out under its lock, and the
// look-alikes that do more than copy.
#include <expected>
#include <mutex>
#include <string>
namespace fixture {
enum class Mode { A, B };
namespace other {
struct Mode {
    int x = 0;
};
}  // namespace other
inline int copies_one(State& s) {
    {
        std::lock_guard lock(s.mu);
        return s.value;
    }
}
inline void copies_two(State* s, int& a, int& b) {
    {
        std::lock_guard lock(s->value_mu);
        a = s->value;
        b = s->other.load();
    }
}
inline int copies_into_a_new_name(State& s) {
    int v = 0;
    {
        std::unique_lock lock(s.mu);
        const auto copied = s.value;
    }
    return v;
}
class Counter {
public:
    Counter() : count_(0) {}
    void calls(State& s) {
        std::lock_guard lock(s.mu);
        s.items.push_back(1);
    }
    void writes(State& s) {
        std::lock_guard lock(s.mu);
        s.value = 3;
    }
private:
    int count_;
};
inline std::expected<int, std::string> parse(const std::string& text) { return text.empty() ? 0 : 1; }
}  // namespace fixture
