#include "features/remote/commands.h"

#include "features/remote/machine.h"

namespace pelmora::remote {

void register_machine_commands(ipc::Commands& commands, const platform::Environment& environment) {
  commands.sync("get_machine_label", [&] { return get_machine_label(environment); });
  commands.sync("canonicalize_existing_dir", {"path"}, canonicalize_existing_dir);
}

}  // namespace pelmora::remote
