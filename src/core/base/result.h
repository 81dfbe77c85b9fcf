#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace pelmora {

/// An expected failure.
struct Error {
  /// What the user sees.
  std::string message;
  /// Set when the system refused something, for callers that tell "not found" from the rest.
  std::error_code code = {};

  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }
  bool operator==(const Error&) const = default;
};

/// A value or the reason why there is none. `E` differs from `Error` only where callers act on
/// the kind of failure.
template <class T = void, class E = Error>
using Result = std::expected<T, E>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

[[nodiscard]] inline std::unexpected<Error> fail(std::error_code code) {
  return std::unexpected(Error{code.message(), code});
}

/// Names the step that failed: `TRY(prefixed("读取配置失败：", read_file(path)))`.
/// Takes any error type that has a `message`.
template <class T, class E>
[[nodiscard]] Result<T> prefixed(std::string_view prefix, Result<T, E> result) {
  if (!result) {
    Error error{std::string(prefix) + result.error().message};
    if constexpr (std::is_same_v<E, Error>) error.code = result.error().code;
    return std::unexpected(std::move(error));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

/// Answers a failure with a fixed sentence, where the cause means nothing to the user.
template <class T, class E>
[[nodiscard]] Result<T> or_fail(Result<T, E> result, std::string_view message) {
  if (!result) return fail(std::string(message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

/// Makes an absent value a failure.
template <class T>
[[nodiscard]] Result<T> or_fail(std::optional<T> value, std::string_view message) {
  if (!value) return fail(std::string(message));
  return std::move(*value);
}

/// Drops the reason, where any failure means "absent".
template <class T, class E>
[[nodiscard]] std::optional<T> to_optional(Result<T, E> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace pelmora

#define PELMORA_CONCAT_(a, b) a##b
#define PELMORA_CONCAT(a, b) PELMORA_CONCAT_(a, b)
#define PELMORA_TRY(leave, tried, ...)                           \
  __extension__({                                                \
    auto tried = (__VA_ARGS__);                                  \
    if (!tried) leave std::unexpected(std::move(tried).error()); \
    std::move(tried).value();                                    \
  })

/// The value of a `Result`; on failure, returns its error from the enclosing function.
#define TRY(...) PELMORA_TRY(return, PELMORA_CONCAT(tried_, __COUNTER__), __VA_ARGS__)

/// `TRY` for coroutines. Use it as a whole statement or initialiser, not inside a larger
/// expression: temporaries around it would have to outlive the early exit.
#define CO_TRY(...) PELMORA_TRY(co_return, PELMORA_CONCAT(tried_, __COUNTER__), __VA_ARGS__)
