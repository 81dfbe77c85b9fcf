#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

// Diagnostics are single lines on standard error. Never put a key or a token in one.

namespace pelmora {

/// Writes one line. Line breaks in `text` become blanks, so outside text cannot forge a line.
/// Thread-safe.
void log_line(std::string_view text);

/// Drops every later line, for a process whose standard error is not ours to write to.
void silence_diagnostics();

/// Writes "[tag] message".
template <class... Args>
void log(std::string_view tag, fmt::format_string<Args...> message, Args&&... args) {
  log_line(fmt::format("[{}] {}", tag, fmt::format(message, std::forward<Args>(args)...)));
}

/// An error and its first four causes, outermost first, joined by " ← ".
std::string format_error_chain(std::string_view error, std::span<const std::string> causes);

}  // namespace pelmora
