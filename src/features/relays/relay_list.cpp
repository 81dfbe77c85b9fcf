#include "features/relays/relay_list.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "features/relays/field_rules.h"
#include "features/relays/names.h"

namespace pelmora::relays {
namespace {

constexpr std::size_t kMaxOwners = 16;
constexpr std::size_t kMaxServices = 10;

const CustomRelayAccount* find_account(const CustomRelayStore& store, std::string_view owner) {
  const auto found = std::ranges::find(store.accounts, owner, &CustomRelayAccount::owner_user_id);
  return found == store.accounts.end() ? nullptr : &*found;
}

/// The owner's entry, about to be changed, which moves it to the end. A new one pushes out the
/// owner who has changed nothing for longest.
CustomRelayAccount& custom_relay_account_entry(CustomRelayStore& store, std::string_view owner) {
  auto& accounts = store.accounts;
  const auto found = std::ranges::find(accounts, owner, &CustomRelayAccount::owner_user_id);
  if (found != accounts.end()) {
    std::rotate(found, found + 1, accounts.end());
  } else {
    while (accounts.size() >= kMaxOwners) accounts.erase(accounts.begin());
    accounts.emplace_back().owner_user_id = owner;
  }
  return accounts.back();
}

/// The fields that the user typed, checked. The key is empty when none was given.
Result<CustomRelayService> checked_fields(const SaveCustomRelayConfig& config) {
  CustomRelayService typed;
  typed.name = TRY(validate_custom_relay_name(config.name));
  typed.base_url = TRY(normalize_custom_relay_api_url(config.base_url));
  typed.website_url = TRY(validate_custom_relay_website_url(config.website_url));
  if (const auto key = non_blank(config.api_key)) {
    typed.api_key = TRY(validate_custom_relay_api_key(*key));
  }
  return typed;
}

Result<> edit_service(CustomRelayStore& store, std::string_view owner, std::string_view id,
                      const CustomRelayService& typed) {
  CustomRelayService service = *TRY(find_service(store, owner, id));
  if (typed.name != service.name) {
    TRY(ensure_custom_relay_name_free(services_of(store, owner), typed.name, id));
  }
  if (service.oauth && (typed.base_url != service.base_url || !typed.api_key.empty())) {
    return fail("账号登录供应商的地址与凭据由授权服务管理，请使用重新登录。");
  }
  service.name = typed.name;
  service.base_url = typed.base_url;
  service.website_url = typed.website_url;
  if (!typed.api_key.empty()) service.api_key = typed.api_key;
  replace_service(store, owner, std::move(service));
  return {};
}

}  // namespace

std::span<const CustomRelayService> services_of(const CustomRelayStore& store,
                                                std::string_view owner) {
  const CustomRelayAccount* account = find_account(store, owner);
  if (!account) return {};
  return account->services;
}

Result<const CustomRelayService*> find_service(const CustomRelayStore& store,
                                               std::string_view owner, std::string_view id) {
  const auto services = services_of(store, owner);
  const auto found = std::ranges::find(services, id, &CustomRelayService::id);
  if (found == services.end()) return fail("该服务不存在，请刷新后重试");
  return &*found;
}

CustomRelaySummary custom_relay_services_of_owner(const CustomRelayStore& store,
                                                  std::string_view owner) {
  CustomRelaySummary summary;
  const CustomRelayAccount* account = find_account(store, owner);
  if (!account) return summary;
  summary.morapel_position = account->morapel_position;
  for (const CustomRelayService& service : account->services) {
    summary.services.push_back({.id = service.id,
                                .name = service.name,
                                .base_url = service.base_url,
                                .website_url = service.website_url,
                                .has_api_key = !service.api_key.empty(),
                                .oauth = service.oauth,
                                .slug_key = custom_relay_slug_key(service)});
  }
  return summary;
}

std::vector<OwnedBinding> custom_relay_oauth_bindings_in_use(const CustomRelayStore& store) {
  std::vector<OwnedBinding> bindings;
  for (const CustomRelayAccount& account : store.accounts) {
    for (const CustomRelayService& service : account.services) {
      if (service.oauth) bindings.push_back({account.owner_user_id, *service.oauth});
    }
  }
  return bindings;
}

Result<> ensure_room_for_service(const CustomRelayStore& store, std::string_view owner) {
  if (services_of(store, owner).size() < kMaxServices) return {};
  return fail(fmt::format("最多保存 {} 个自定义中转站", kMaxServices));
}

std::string append_service(CustomRelayStore& store, std::string_view owner,
                           CustomRelayService service) {
  auto& services = custom_relay_account_entry(store, owner).services;
  service.id = crypto::random_uuid();
  service.slug_key = new_custom_relay_slug_key(service.name, services);
  return services.emplace_back(std::move(service)).id;
}

void replace_service(CustomRelayStore& store, std::string_view owner, CustomRelayService service) {
  auto& services = custom_relay_account_entry(store, owner).services;
  const auto found = std::ranges::find(services, service.id, &CustomRelayService::id);
  if (found != services.end()) *found = std::move(service);
}

Result<std::string> custom_relay_store_upsert_service(CustomRelayStore& store,
                                                      std::string_view owner,
                                                      const SaveCustomRelayConfig& config) {
  CustomRelayService typed = TRY(checked_fields(config));
  if (config.id) {
    TRY(edit_service(store, owner, *config.id, typed));
    return *config.id;
  }
  TRY(ensure_room_for_service(store, owner));
  if (typed.api_key.empty()) return fail(std::string(kApiKeyRequired));
  TRY(ensure_custom_relay_name_free(services_of(store, owner), typed.name));
  return append_service(store, owner, std::move(typed));
}

Result<> reorder_services(CustomRelayStore& store, std::string_view owner,
                          const ReorderCustomRelay& order) {
  constexpr auto kListChanged = "排序未生效：列表已发生变化，请重试";
  const CustomRelayAccount* present = find_account(store, owner);
  if (!present || order.morapel_position > order.ids.size()) return fail(kListChanged);

  std::vector<CustomRelayService> left = present->services;
  std::vector<CustomRelayService> ordered;
  for (const std::string& id : order.ids) {
    const auto found = std::ranges::find(left, id, &CustomRelayService::id);
    if (found == left.end()) return fail(kListChanged);
    ordered.push_back(std::move(*found));
    left.erase(found);
  }
  if (!left.empty()) return fail(kListChanged);

  CustomRelayAccount& account = custom_relay_account_entry(store, owner);
  account.services = std::move(ordered);
  account.morapel_position = order.morapel_position;
  return {};
}

void remove_service(CustomRelayStore& store, std::string_view owner, std::string_view id) {
  if (!find_account(store, owner)) return;
  CustomRelayAccount& account = custom_relay_account_entry(store, owner);
  const auto found = std::ranges::find(account.services, id, &CustomRelayService::id);
  if (found == account.services.end()) return;
  if (std::cmp_less(found - account.services.begin(), account.morapel_position)) {
    --account.morapel_position;
  }
  account.services.erase(found);
}

}  // namespace pelmora::relays
