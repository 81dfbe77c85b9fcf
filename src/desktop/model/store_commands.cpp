#include "desktop/model/store_commands.h"

#include <memory>
#include <set>

namespace pelmora::desktop {
namespace {

/// An absent key and a null value differ, so the value comes wrapped.
struct Lookup {
  std::optional<json::Value> value;

  static constexpr auto json =
      record("Lookup", field("value", &Lookup::value).omitted_when_empty());
};

}  // namespace

void register_store_commands(ipc::Commands& commands, SettingsStores& stores) {
  // All are synchronous: a save follows the changes before it, and this set needs no lock.
  const auto auto_saved = std::make_shared<std::set<const SettingsStore*>>();

  commands.sync("plugin:store|load", {"path", "autoSave"},
                [&stores, auto_saved](std::string path, std::optional<bool> auto_save) -> Result<> {
                  const SettingsStore* store = TRY(stores.find(path));
                  if (auto_save == true) auto_saved->insert(store);
                  return {};
                });
  commands.sync("plugin:store|get", {"path", "key"},
                [&stores](std::string path, std::string key) -> Result<Lookup> {
                  return Lookup{TRY(TRY(stores.find(path))->get(key))};
                });
  commands.sync(
      "plugin:store|set", {"path", "key", "value"},
      [&stores, auto_saved](std::string path, std::string key, json::Value value) -> Result<> {
        SettingsStore* store = TRY(stores.find(path));
        return auto_saved->contains(store) ? store->put(key, std::move(value))
                                           : store->set(key, std::move(value));
      });
  commands.sync("plugin:store|delete", {"path", "key"},
                [&stores, auto_saved](std::string path, std::string key) -> Result<bool> {
                  SettingsStore* store = TRY(stores.find(path));
                  const bool erased = TRY(store->erase(key));
                  if (erased && auto_saved->contains(store)) TRY(store->save());
                  return erased;
                });
  commands.sync("plugin:store|save", {"path"},
                [&stores](std::string path) -> Result<> { return TRY(stores.find(path))->save(); });
}

}  // namespace pelmora::desktop
