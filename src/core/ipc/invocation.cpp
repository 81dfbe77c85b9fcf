#include "core/ipc/invocation.h"

#include <fmt/core.h>

namespace pelmora::ipc {

Invocation::Invocation(std::string_view command, std::span<const std::string> keys,
                       std::string_view payload, Caller caller, std::stop_token stop)
    : command_(command),
      keys_(keys),
      payload_(keys.empty() ? json::Value() : json::parse(payload)),
      caller_(std::move(caller)),
      stop_(std::move(stop)) {}

Result<> Invocation::take_argument(json::detail::Target parameter, bool is_optional) {
  const std::string& key = keys_.front();
  keys_ = keys_.subspan(1);
  return prefixed(fmt::format("invalid args `{}` for command `{}`: ", key, command_),
                  read_argument(key, parameter, is_optional));
}

Result<> Invocation::read_argument(std::string_view key, json::detail::Target parameter,
                                   bool is_optional) {
  // The bridge carries JSON text, so a payload that is not JSON came as raw bytes.
  if (!payload_) {
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                    "payload",
                    command_, key));
  }
  if (const json::Value* value = payload_->find(key)) {
    json::ValueReader reader(*value);
    return parameter.read_member(reader, key);
  }
  if (is_optional) return {};
  return fail(fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace pelmora::ipc
