// Failures are values: every fallible operation answers std::expected<T, Error>.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zelmapp {

// A failure with a short machine code ("io", "not_found", "refused" ...) and,
// where a person reads it, a complete sentence in `message`.
struct Error {
    std::string code;
    std::string message;

    static Error make(std::string code, std::string message = {}) {
        return Error{std::move(code), std::move(message)};
    }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string code, std::string message = {}) {
    return std::unexpected<Error>(Error{std::move(code), std::move(message)});
}

}  // namespace zelmapp

// Early return of the error of an expression that yields std::expected;
// otherwise the expression's value. One helper, used the same way everywhere.
#define ZELM_TRY(expr)                                                    \
    ({                                                                    \
        auto zelm_try_result_ = (expr);                                   \
        if (!zelm_try_result_) return std::unexpected(std::move(zelm_try_result_).error()); \
        std::move(zelm_try_result_).value();                              \
    })

#define ZELM_TRY_VOID(expr)                                               \
    do {                                                                  \
        auto zelm_try_result_ = (expr);                                   \
        if (!zelm_try_result_) return std::unexpected(std::move(zelm_try_result_).error()); \
    } while (0)
