#include "features/codex/config/testing/test_codex_home.h"

#include "core/store/files.h"
#include "support/expect.h"
#include "support/repository.h"

namespace pelmora::codex {

platform::Environment TestCodexHome::environment() const {
  return platform::Environment().set("HOME", to_utf8(path())).set("CODEX_HOME", to_utf8(path()));
}

platform::ProcessOutput TestCodexHome::run_codex(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(),
                   {"--disable", "plugins", "--disable", "apps", "-c", "analytics.enabled=false"});
  return must(platform::run({pinned_codex(), std::move(arguments), environment(), path()},
                            {.deadline = platform::Deadline::after(120s)}));
}

std::vector<std::string> TestCodexHome::backups() const {
  std::vector<std::string> names;
  for (const Path& file : list_folder(*this / kBackupsFolder).value_or(std::vector<Path>{})) {
    names.push_back(to_utf8(file.filename()));
  }
  return names;
}

}  // namespace pelmora::codex
