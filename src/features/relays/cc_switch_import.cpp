#include "features/relays/cc_switch_import.h"

#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "features/codex/config/auth_file.h"
#include "features/relays/cc_switch_database.h"
#include "features/relays/field_rules.h"
#include "features/relays/names.h"
#include "features/relays/relay_list.h"

namespace pelmora::relays {
namespace {

constexpr auto kNoUsableName = "该配置没有可用的名称";

CcSwitchCandidate candidate_of(const CcSwitchProvider& provider) {
  CcSwitchCandidate candidate;
  candidate.id = provider.id;
  candidate.name = custom_relay_name_key(provider.name);
  candidate.base_url = provider.base_url;
  // cc-switch copies from Codex's files, where it may have found the token of our gateway.
  candidate.has_api_key =
      provider.api_key && !provider.api_key->starts_with(codex::kLocalTokenPrefix);

  if (!provider.api_key) {
    candidate.blocked = "该配置未包含 API Key，无法导入";
  } else if (!candidate.has_api_key) {
    candidate.blocked =
        "该配置里的 API Key 是 Pelmora 本机代理的临时令牌，不是该供应商的 Key，无法导入";
  } else if (candidate.base_url.empty()) {
    candidate.blocked = "该配置未包含 API 地址，无法导入";
  } else if (candidate.name.empty()) {
    candidate.blocked = kNoUsableName;
  }

  const auto address = normalize_custom_relay_api_url(candidate.base_url);
  if (!address && !candidate.base_url.empty()) candidate.note = address.error().message;
  return candidate;
}

Result<std::vector<CcSwitchCandidate>> read_candidates(const Path& path) {
  auto database = TRY(CcSwitchDatabase::open(path));
  const auto providers = TRY(database.providers());
  if (providers.empty()) return fail("CC Switch 中没有可导入的本机配置");
  std::vector<CcSwitchCandidate> candidates;
  std::ranges::transform(providers, std::back_inserter(candidates), candidate_of);
  return candidates;
}

Result<> import_item(CcSwitchDatabase& database, CustomRelayStore& store, std::string_view owner,
                     const CcSwitchImportItem& item) {
  const auto services = services_of(store, owner);
  SaveCustomRelayConfig config;
  config.api_key = TRY(or_fail(database.api_key(item.id), "未读到该配置的 API Key"));
  config.base_url = TRY(normalize_custom_relay_api_url(item.base_url));
  if (std::ranges::count(services, config.base_url, &CustomRelayService::base_url) > 0) {
    return fail("列表中已存在相同地址的中转站");
  }

  const std::string name = custom_relay_name_key(item.name);
  if (name.empty()) return fail(kNoUsableName);
  config.name =
      TRY(or_fail(unique_custom_relay_name(services, name), "同名的中转站过多，无法自动重命名"));
  config.website_url =
      validate_custom_relay_website_url(database.website_url(item.id).value_or("")).value_or("");
  TRY(custom_relay_store_upsert_service(store, owner, config));
  return {};
}

}  // namespace

CcSwitchScanResult CcSwitchImport::scan() const {
  CcSwitchScanResult result;
  const auto path = CcSwitchDatabase::locate(home_);
  if (!path) return result;
  result.installed = true;
  if (auto candidates = read_candidates(*path)) {
    result.candidates = std::move(*candidates);
  } else {
    result.message = candidates.error().message;
  }
  return result;
}

Result<CcSwitchImportResult> CcSwitchImport::import_providers(
    std::string_view owner_user_id, const std::vector<CcSwitchImportItem>& items) {
  const std::string owner = TRY(validate_owner_id(owner_user_id));
  const Path path = TRY(or_fail(CcSwitchDatabase::locate(home_), "未检测到 CC Switch 的配置"));
  auto database = TRY(CcSwitchDatabase::open(path));
  auto transaction = TRY(file_.begin());

  CcSwitchImportResult result;
  std::set<std::string_view> seen;
  for (const CcSwitchImportItem& item : items) {
    if (!seen.insert(item.id).second) continue;
    if (const auto added = import_item(database, transaction.store(), owner, item)) {
      ++result.imported;
    } else {
      result.skipped.push_back(
          {non_blank(item.name).value_or(item.base_url), added.error().message});
    }
  }
  if (result.imported > 0) TRY(transaction.commit());
  result.summary = custom_relay_services_of_owner(transaction.store(), owner);
  return result;
}

}  // namespace pelmora::relays
