#pragma once

#include <chrono>
#include <ostream>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "core/base/result.h"

namespace pelmora {

/// The value of a result that the test needs in order to go on. A failure ends the test with its
/// message.
template <class T, class E>
T must(Result<T, E> result, std::source_location where = std::source_location::current()) {
  if (!result) {
    std::string reason = "unexpected failure";
    if constexpr (requires { result.error().message; }) reason = result.error().message;
    throw std::runtime_error(std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                             ": " + reason);
  }
  return std::move(result).value();
}

/// The message of a failure, to compare with the expected text.
template <class T, class E>
std::string failure_of(const Result<T, E>& result) {
  return result ? "(no failure)" : result.error().message;
}

/// Waits for something that another thread or process brings about. False when it never happens.
template <class Condition>
[[nodiscard]] bool eventually(Condition holds,
                              std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void PrintTo(const Error& error, std::ostream* out) {
  *out << error.message;
}

}  // namespace pelmora
