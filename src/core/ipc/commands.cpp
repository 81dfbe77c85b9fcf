/*
 * Keeps the commands in a map by name: add throws on a name that is taken and leaves the first
 * entry in place, and find returns a pointer into the map, or null for an unknown name.
 */
#include "core/ipc/commands.h"

#include <stdexcept>

namespace pelmora::ipc {

void Commands::add(std::string_view name, Command command) {
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + std::string(name));
  }
}

const Commands::Command* Commands::find(std::string_view name) const {
  const auto entry = commands_.find(name);
  return entry == commands_.end() ? nullptr : &entry->second;
}

}  // namespace pelmora::ipc
