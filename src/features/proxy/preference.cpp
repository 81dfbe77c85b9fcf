#include "features/proxy/preference.h"

#include "core/base/log.h"

namespace pelmora::proxy {

// A damaged or unreadable file stops all traffic, and choosing a mode is the user's way out.
PreferenceStore::PreferenceStore(const Path& data_folder, ipc::EventSink& events)
    : file_(data_folder / "network-proxy.json", {.if_damaged = IfDamaged::SetAsideEvenUnreadable}),
      events_(events) {}

void PreferenceStore::create_if_missing() {
  const std::lock_guard lock(mutex_);
  // A file that exists is only read, so that a damaged one is said at the start and kept.
  const auto preference = load();
  std::error_code unknown;
  const Result<> created = !preference ? std::unexpected(preference.error())
                           : std::filesystem::exists(file_.path(), unknown) ? Result<>{}
                                                                            : save(*preference);
  if (!created) log("network-proxy", "initialization failed: {}", created.error().message);
}

Result<Preference> PreferenceStore::read() const {
  const std::lock_guard lock(mutex_);
  return load();
}

Result<Preference> PreferenceStore::set_mode(Mode mode) {
  const Preference preference{mode};
  const std::lock_guard lock(mutex_);
  TRY(save(preference));
  ++revision_;
  events_.emit("network-proxy-changed", preference);
  return preference;
}

Result<Preference> PreferenceStore::load() const {
  return or_fail(file_.load_or_default<Preference>(), "无法读取网络连接设置");
}

Result<> PreferenceStore::save(Preference preference) const {
  return or_fail(file_.save(preference), "无法保存网络连接设置");
}

}  // namespace pelmora::proxy
