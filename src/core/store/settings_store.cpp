/*
 * Keeps the JSON object of a settings file in memory and writes it back whole. Each operation of a
 * store takes the mutex and then calls `load_once`, which fills `entries_` before anything uses
 * it; `load_once` and `write` rely on that lock being held. Values are sealed on their way to the
 * file and opened in `get`, so `entries_` can hold plain and sealed values side by side.
 */
#include "core/store/settings_store.h"

#include "core/base/log.h"

namespace pelmora {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kSessionFile = "session.json";
constexpr std::string_view kDeviceFile = "device.json";
constexpr std::string_view kPowerFile = "power.json";
constexpr std::string_view kWebviewStorageFile = "webview-storage.json";

bool is_sealed(const json::Value& value) {
  return SecretSealer::is_sealed(value.as_string().value_or(""));
}

}  // namespace

SettingsStore::SettingsStore(Path path, const SecretSealer* sealer, Access access)
    : file_(std::move(path), {.access = sealer ? Access::OwnerOnly : access,
                              .style = json::Style::Pretty,
                              .if_damaged = IfDamaged::SetAside}),
      sealer_(sealer) {}

Result<std::optional<json::Value>> SettingsStore::get(std::string_view key) {
  const std::lock_guard lock(mutex_);
  TRY(load_once());
  const auto found = entries_->find(key);
  if (found == entries_->end()) return std::optional<json::Value>();
  if (!sealer_ || !is_sealed(found->second)) return std::make_optional(found->second);

  // What was sealed is the JSON text of the value, so parsing restores its type: the string `ours`
  // was sealed with its quotes.
  const auto text = TRY(sealer_->unseal(*found->second.as_string()));
  return std::make_optional(TRY(or_fail(json::parse(text), "受保护的数据已损坏")));
}

Result<> SettingsStore::set(std::string_view key, json::Value value) {
  const std::lock_guard lock(mutex_);
  TRY(load_once());
  entries_->insert_or_assign(std::string(key), std::move(value));
  return {};
}

Result<bool> SettingsStore::erase(std::string_view key) {
  const std::lock_guard lock(mutex_);
  TRY(load_once());
  return entries_->erase(std::string(key)) > 0;
}

Result<> SettingsStore::save() {
  const std::lock_guard lock(mutex_);
  TRY(load_once());
  return write(*entries_);
}

Result<> SettingsStore::put(std::string_view key, json::Value value) {
  const std::lock_guard lock(mutex_);
  TRY(load_once());
  // Working on a copy keeps `entries_` unchanged when the write fails. The copy also holds earlier
  // unsaved changes, so those are saved along with this one.
  json::Object changed = *entries_;
  changed.insert_or_assign(std::string(key), std::move(value));
  TRY(write(changed));
  entries_ = std::move(changed);
  return {};
}

Result<json::Object> SettingsStore::entries() {
  const std::lock_guard lock(mutex_);
  TRY(load_once());
  return *entries_;
}

Result<> SettingsStore::load_once() {
  if (entries_) return {};
  auto loaded = file_.load_or_default<json::Object>();
  if (!loaded) {
    // Returning before `entries_` is set makes the next call read the file again. A damaged file
    // goes on to an empty object instead and is not read again.
    if (loaded.error().kind == LoadError::Kind::Unreadable) return fail(loaded.error().message);
    log("store", "{} is damaged and counts as empty", to_utf8(file_.path().filename()));
  }
  entries_ = std::move(loaded).value_or(json::Object());
  return {};
}

Result<> SettingsStore::write(json::Object entries) {
  // `entries` is a copy, so sealing does not reach the caller's values. One that is sealed already
  // is passed on unchanged, which avoids a second seal and keeps a value that cannot be opened
  // here.
  for (auto& [key, value] : entries) {
    if (sealer_ && !is_sealed(value)) value = TRY(sealer_->seal(json::to_text(value)));
  }
  return file_.save(entries);
}

// The session store keeps the address of `sealer`, which must therefore outlive this object.
SettingsStores::SettingsStores(const Path& data_folder, const SecretSealer& sealer)
    : settings_(data_folder / kSettingsFile),
      session_(data_folder / kSessionFile, &sealer),
      device_(data_folder / kDeviceFile),
      power_(data_folder / kPowerFile),
      // The engine keeps its own storage owner-only too.
      webview_storage_(data_folder / kWebviewStorageFile, nullptr, Access::OwnerOnly) {}

Result<SettingsStore*> SettingsStores::find(std::string_view name) {
  if (name == kSettingsFile) return &settings_;
  if (name == kSessionFile) return &session_;
  if (name == kDeviceFile) return &device_;
  if (name == kPowerFile) return &power_;
  return fail(fmt::format("未知的设置文件：{}", name));
}

}  // namespace pelmora
