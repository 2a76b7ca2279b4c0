// The outcome of a shell operation: a value, or the error text that the interface receives as the rejection.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace morvane::shell {

struct Failure {
    std::string text;
};

template <class T = std::monostate> class [[nodiscard]] Result {
  public:
    Result() requires std::is_same_v<T, std::monostate> : v_{std::monostate{}} {}
    Result(T value) : v_{std::move(value)} {}
    Result(Failure failure) : v_{std::move(failure)} {}

    [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
    [[nodiscard]] T const& value() const& { return std::get<0>(v_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
    [[nodiscard]] std::string const& error() const& { return std::get<1>(v_).text; }

  private:
    std::variant<T, Failure> v_;
};

[[nodiscard]] inline Failure fail(std::string text) {
    return Failure{std::move(text)};
}

// The system's words for an errno value.
[[nodiscard]] inline std::string errno_text(int err) {
    return std::error_code{err, std::system_category()}.message();
}

} // namespace morvane::shell
