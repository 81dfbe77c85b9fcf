/*
 * Writes diagnostics to standard error unless a process-wide flag, which nothing here clears
 * again, has silenced them.
 */
#include "core/base/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace pelmora {
namespace {

// Atomic, since one thread may set it while others log.
std::atomic<bool> silenced{false};

}  // namespace

void silence_diagnostics() {
  silenced = true;
}

void log_line(std::string_view text) {
  if (silenced) return;
  std::string line(text);
  std::ranges::replace_if(line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);  // One call, so lines never interleave.
}

std::string format_error_chain(std::string_view error, std::span<const std::string> causes) {
  constexpr std::size_t kMaxCauses = 4;
  std::string text(error);
  // `first` must not be asked for more than the span holds, hence the minimum.
  for (const std::string& cause : causes.first(std::min(causes.size(), kMaxCauses))) {
    text.append(" ← ").append(cause);
  }
  return text;
}

}  // namespace pelmora
