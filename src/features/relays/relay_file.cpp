#include "features/relays/relay_file.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "features/relays/relay_list.h"

namespace pelmora::relays {
namespace {

/// The cause goes to the log, and the advice to the user.
std::unexpected<Error> failed(std::string_view step, std::string_view cause, std::string advice) {
  log_line(fmt::format("custom relay {} failed: {}", step, cause));
  return fail(std::move(advice));
}

std::unexpected<Error> explain(const LoadError& error, const Path& path) {
  if (error.kind == LoadError::Kind::Unreadable) {
    return failed("store read", error.message, "无法读取已保存的自定义中转配置");
  }
  // Bytes that are not UTF-8 are a file that cannot be read as text at all, not a damaged record.
  if (const auto text = read_file_if_present(path); text && *text && !is_valid_utf8(**text)) {
    return failed("store read", "stream did not contain valid UTF-8",
                  "无法读取已保存的自定义中转配置");
  }
  return failed("store parse", error.message, "已保存的自定义中转配置无法读取，请清除后重新配置");
}

void repair(CustomRelayStore& store) {
  store.version = kStoreVersion;
  std::erase_if(store.accounts, [](const auto& account) { return account.owner_user_id.empty(); });
  for (CustomRelayAccount& account : store.accounts) {
    account.morapel_position =
        std::min<std::uint64_t>(account.morapel_position, account.services.size());
  }
}

Result<> seal_keys(CustomRelayStore& store, const SecretSealer& sealer) {
  for (CustomRelayAccount& account : store.accounts) {
    for (CustomRelayService& service : account.services) {
      if (SecretSealer::is_sealed(service.api_key)) continue;
      service.api_key = TRY(sealer.seal(service.api_key));
    }
  }
  return {};
}

}  // namespace

RelayFile::RelayFile(const Path& data_folder, const SecretSealer& sealer)
    : file_(data_folder / "custom-relay.json",
            {.access = Access::OwnerOnly, .style = json::Style::Pretty}),
      sealer_(sealer) {}

Result<CustomRelayStore> RelayFile::load() const {
  if (const auto made = create_folders(file_.path().parent_path()); !made) {
    return failed("app data dir create", made.error().message, "无法访问应用数据目录，请稍后重试");
  }
  auto store = file_.load_or_default<CustomRelayStore>();
  if (!store) return explain(store.error(), file_.path());
  repair(*store);
  return std::move(*store);
}

Result<CustomRelayService> RelayFile::find_custom_relay_service(std::string_view owner,
                                                                std::string_view id) const {
  const CustomRelayStore store = TRY(load());
  CustomRelayService service = *TRY(find_service(store, owner, id));
  auto key = sealer_.unseal(service.api_key);
  if (!key) {
    return failed("key unseal", key.error().message,
                  "无法读取该供应商已保存的 API Key，请稍后重试或重新填写");
  }
  service.api_key = std::move(*key);
  return service;
}

Result<RelayFile::Transaction> RelayFile::begin() {
  std::unique_lock lock(mutex_);
  CustomRelayStore store = TRY(load());
  return Transaction(*this, std::move(lock), std::move(store));
}

Result<> RelayFile::save(CustomRelayStore store) {
  if (const auto sealed = seal_keys(store, sealer_); !sealed) {
    return failed("store encode", sealed.error().message, "无法保存自定义中转配置");
  }
  if (const auto written = file_.save(store); !written) {
    return failed("store write", written.error().message,
                  "无法保存自定义中转配置，请检查磁盘权限后重试");
  }
  return {};
}

}  // namespace pelmora::relays
