#include "core/ipc/dispatcher.h"

#include "core/base/log.h"

namespace pelmora::ipc {
namespace {

/// Far above what the UI has in flight; it only bounds a page that has gone wild.
constexpr std::size_t kMaxAsyncThreads = 512;

}  // namespace

Dispatcher::Dispatcher(const Commands& commands)
    : commands_(commands), async_threads_(kMaxAsyncThreads), sync_thread_(1) {}

Dispatcher::~Dispatcher() {
  stop();
}

void Dispatcher::dispatch(Call call, Reply reply) {
  const Commands::Command* command = commands_.find(call.command);
  if (!command) return reply(Answer::failure(fmt::format("Command {} not found", call.command)));

  auto job = [this, command, call = std::move(call), reply = std::move(reply)]() mutable {
    reply(run(*command, call));
  };
  if (command->kind == Commands::Kind::Sync) return sync_thread_.post(std::move(job));
  // A synchronous command has done its work before any later call begins, as if it had run in
  // place: a save followed at once by a read finds what it saved. So an asynchronous one leaves
  // for its own thread from behind the synchronous commands before it.
  sync_thread_.post(
      [this, job = std::move(job)]() mutable { async_threads_.post(std::move(job)); });
}

void Dispatcher::wait_until_idle() {
  sync_thread_.wait_until_idle();
  async_threads_.wait_until_idle();
}

void Dispatcher::stop() {
  stop_.request_stop();
  wait_until_idle();
}

Answer Dispatcher::run(const Commands::Command& command, const Call& call) const {
  if (stop_.stop_requested()) return Answer::failure("应用正在退出");
  try {
    Invocation invocation(call.command, command.keys, call.payload, call.caller, stop_.get_token());
    return command.run(invocation);
  } catch (const std::exception& error) {
    log("ipc", "{} failed: {}", call.command, error.what());
    return Answer::failure(fmt::format("执行 {} 失败：{}", call.command, error.what()));
  }
}

}  // namespace pelmora::ipc
