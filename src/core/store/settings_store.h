#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/store/secret_sealer.h"
#include "core/store/state_file.h"

namespace pelmora {

/// One file of settings, a JSON object, that the UI and the back end share. It is read at first
/// use, and changes stay in memory until `save`. Thread-safe.
///
/// A file that cannot be read fails every call until it can. One that cannot be parsed counts as
/// empty, and the next save sets it aside.
class SettingsStore {
 public:
  /// With a `sealer`, the file is owner-only and each value in it is sealed.
  explicit SettingsStore(Path path, const SecretSealer* sealer = nullptr,
                         Access access = Access::Default);

  /// Nothing when the key is absent.
  Result<std::optional<json::Value>> get(std::string_view key);
  Result<> set(std::string_view key, json::Value value);
  /// Whether the key was there.
  Result<bool> erase(std::string_view key);
  Result<> save();

  /// Sets and saves in one step. When that fails, the old value stays in force.
  Result<> put(std::string_view key, json::Value value);

  /// Every entry as the file holds it: a sealed value stays sealed.
  Result<json::Object> entries();

 private:
  Result<> load_once();
  Result<> write(json::Object entries);

  const StateFile file_;
  const SecretSealer* const sealer_;
  std::mutex mutex_;
  /// Each value as it was read or set, so a sealed one that cannot be opened now is still kept.
  std::optional<json::Object> entries_;
};

/// The settings files of the data folder. Thread-safe.
class SettingsStores {
 public:
  SettingsStores(const Path& data_folder, const SecretSealer& sealer);

  /// "settings.json", which also holds the back end's own keys.
  SettingsStore& settings() { return settings_; }

  /// The store with this file name; never null. The UI chooses the name, so only the four stores
  /// are known: no other file, inside the folder or outside, can be reached.
  Result<SettingsStore*> find(std::string_view name);

  /// "webview-storage.json": the changes that the pages made to their local storage, which the
  /// web engine writes to disk only now and then. The pages cannot reach it by name.
  SettingsStore& webview_storage() { return webview_storage_; }

 private:
  SettingsStore settings_;
  SettingsStore session_;
  SettingsStore device_;
  SettingsStore power_;
  SettingsStore webview_storage_;
};

}  // namespace pelmora
