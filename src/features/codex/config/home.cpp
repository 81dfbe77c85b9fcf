#include "features/codex/config/home.h"

#include "core/platform/folders.h"

namespace pelmora::codex {

Result<Path> resolve_codex_home(const platform::Environment& environment) {
  // Codex too takes an empty variable for an unset one.
  if (auto chosen = environment.get_path("CODEX_HOME")) return *chosen;
  return TRY(or_fail(platform::home_folder(environment), "无法定位用户主目录")) / ".codex";
}

}  // namespace pelmora::codex
