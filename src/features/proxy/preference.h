#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/ipc/event_sink.h"
#include "core/store/state_file.h"

namespace pelmora::proxy {

enum class Mode {
  /// No proxy at all, whatever the environment and the system say.
  Direct,
  /// Follows the proxy variables and the system's settings.
  System,
};
constexpr auto json_form(Mode) {
  return spellings<Mode>({{Mode::Direct, "direct"}, {Mode::System, "system"}});
}

struct Preference {
  Mode mode = Mode::Direct;

  static constexpr auto json = record("Preference", field("mode", &Preference::mode));
};

/// The user's choice of how our own traffic reaches the network. Thread-safe.
class PreferenceStore {
 public:
  PreferenceStore(const Path& data_folder, ipc::EventSink& events);

  /// Creates the file at the first start. One that exists is read, and a failure is logged.
  void create_if_missing();

  /// Reads the file. A missing one means direct; a damaged one fails until the next `set_mode`.
  Result<Preference> read() const;

  /// Stores the mode and announces it to the UI.
  Result<Preference> set_mode(Mode mode);

  /// The file that `read` reads.
  const Path& path() const { return file_.path(); }

  /// Grows with every `set_mode`. Never waits.
  std::uint64_t revision() const { return revision_; }

 private:
  Result<Preference> load() const;
  Result<> save(Preference preference) const;

  const StateFile file_;
  ipc::EventSink& events_;
  /// Held across a whole change, so that file and events agree on the order.
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> revision_ = 0;
};

}  // namespace pelmora::proxy
