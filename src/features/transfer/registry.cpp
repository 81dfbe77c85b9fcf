#include "features/transfer/registry.h"

#include <filesystem>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/transfer/step_error.h"

namespace pelmora::transfer {
namespace {

constexpr std::string_view kCannotRead = "暂时无法访问聊天迁移数据。";
constexpr std::string_view kCannotSave = "暂时无法保存聊天迁移数据。";

std::string new_device_id() {
  return "desktop_" + crypto::random_uuid();
}

/// Keeps a file that no longer parses beside the registry, under a name of its own.
void set_aside(const Path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Path aside =
        path.parent_path() / to_path(fmt::format("registry.unreadable-{}.json", attempt));
    std::error_code error;
    if (std::filesystem::exists(aside, error)) continue;
    std::filesystem::rename(path, aside, error);
    if (error)
      log_line(
          fmt::format("codex chat transfer could not set the registry aside: {}", error.message()));
    return;
  }
}

}  // namespace

Path transfer_registry_path(const Path& data_folder) {
  return data_folder / "chat-transfer" / "registry.json";
}

Result<TransferRegistry> load_transfer_registry(const Path& data_folder) {
  const Path path = transfer_registry_path(data_folder);
  const auto text = read_file_if_present(path);
  if (!text) return transfer_step_error("registry_read", text.error().message, kCannotRead);
  TransferRegistry registry;
  if (*text) {
    if (auto read = json::parse<TransferRegistry>(**text)) {
      registry = std::move(*read);
    } else {
      log_line(
          fmt::format("codex chat transfer failed at registry_parse: {}", read.error().message));
      set_aside(path);
    }
  }
  if (registry.device_id.empty()) registry.device_id = new_device_id();
  std::erase_if(registry.threads,
                [](const auto& entry) { return entry.second.events_schema != kEventsSchema; });
  return registry;
}

Result<> save_transfer_registry(const Path& data_folder, const TransferRegistry& registry) {
  const Path path = transfer_registry_path(data_folder);
  if (auto made = create_folders(path.parent_path()); !made) {
    return transfer_step_error("registry_mkdir", made.error().message, kCannotSave);
  }
  // A file that the next load could not read would lose every thread's entry: a payload nested
  // near the reader's depth limit fits a package but not the registry, which holds it deeper.
  const std::string text = json::to_text(registry);
  if (auto read_back = json::parse<TransferRegistry>(text); !read_back) {
    return transfer_step_error("registry_write", read_back.error().message, kCannotSave);
  }
  if (auto written = write_file_atomic(path, text); !written) {
    return transfer_step_error("registry_write", written.error().message, kCannotSave);
  }
  return {};
}

std::unique_lock<std::mutex> lock_transfer_registry() {
  static std::mutex changes;
  return std::unique_lock(changes);
}

}  // namespace pelmora::transfer
