#include "features/codex/locale_fix/desktop_app_control.h"

#include "features/codex/install/desktop_app.h"

namespace pelmora::codex {

DesktopAppControl store_app_control(std::function<void()> restarted) {
  return {.installed = [] { return detect_codex_desktop_app().installed; },
          .restart = [restarted = std::move(restarted)]() -> Result<> {
            TRY(restart_codex_store_app());
            if (restarted) restarted();
            return {};
          }};
}

StandInApp::StandInApp(std::vector<std::string> command, platform::Environment environment)
    : command_(std::move(command)), environment_(std::move(environment)) {}

DesktopAppControl StandInApp::control() {
  return {.installed = [] { return true; }, .restart = [this] { return restart(); }};
}

Result<> StandInApp::restart() {
  const std::lock_guard lock(mutex_);
  running_.reset();  // Ends the last run and all that it started.
  if (command_.empty()) return fail("启动失败: 未指定程序");
  auto child = platform::Child::start({.program = to_path(command_.front()),
                                       .arguments = {command_.begin() + 1, command_.end()},
                                       .environment = environment_});
  if (!child) return fail("启动失败: " + child.error().message);
  running_.emplace(std::move(*child));
  if (!running_->is_running()) return fail("启动 ChatGPT 后未检测到运行进程");
  return {};
}

}  // namespace pelmora::codex
