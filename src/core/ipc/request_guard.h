#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/result.h"

namespace pelmora::ipc {

/// Lets a command that the desktop CLI asked for change a setting only while that request is
/// still claimed by the UI and live, so that a request that timed out or was cancelled never
/// writes behind the caller's back. Thread-safe.
class RequestGuard {
 public:
  virtual ~RequestGuard() = default;

  /// Without `request_id`, runs `operation` at once. With one, runs it only while that request
  /// is live, and holds the request so that it cannot end while `operation` runs; otherwise
  /// returns the refusal and `operation` is never started. `operation` returns a `Result`.
  template <class Operation>
  auto run(const std::optional<std::string>& request_id, Operation&& operation)
      -> std::invoke_result_t<Operation&> {
    if (!request_id) return operation();
    std::optional<std::invoke_result_t<Operation&>> outcome;
    if (auto held = run_while_live(*request_id, [&] { outcome.emplace(operation()); }); !held) {
      return std::unexpected(std::move(held.error()));
    }
    return std::move(*outcome);
  }

 private:
  virtual Result<> run_while_live(std::string_view request_id,
                                  const std::function<void()>& operation) = 0;
};

}  // namespace pelmora::ipc
