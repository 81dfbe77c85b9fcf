#include "core/ipc/testing/call.h"

namespace pelmora::ipc {

Result<json::Value> call(const Commands& commands, std::string_view command,
                         std::string_view payload) {
  Answer answer{};
  Dispatcher dispatcher(commands);
  dispatcher.dispatch({std::string(command), std::string(payload), {"main"}},
                      [&](Answer given) { answer = std::move(given); });
  dispatcher.wait_until_idle();

  json::Value value = TRY(json::parse(answer.json));
  if (answer.ok) return value;
  return fail(std::string(value.as_string().value_or(answer.json)));
}

}  // namespace pelmora::ipc
