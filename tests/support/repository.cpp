#include "support/repository.h"

namespace pelmora {

Path repository_root() {
  return to_path(PELMORA_SOURCE_DIR);
}

Path pinned_codex() {
  return repository_root() /
         "node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
}

}  // namespace pelmora
