#include "features/proxy/system_proxy.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/platform/folders.h"
#include "core/platform/internet_settings.h"
#include "core/store/files.h"

namespace pelmora::proxy {
namespace {

constexpr std::string_view kAutoConfigUrl = "AutoConfigURL";

Result<platform::InternetSettings> open_settings(const platform::Environment& environment,
                                                 bool writable) {
  return prefixed("打开代理注册表失败: ", platform::InternetSettings::open(environment, writable));
}

Result<SystemProxySnapshot> read_snapshot(const platform::InternetSettings& settings,
                                          const platform::Environment& environment) {
  const auto auto_config =
      TRY(prefixed("读取代理注册表失败: ", settings.read_text(kAutoConfigUrl)));
  const auto enabled = TRY(prefixed("读取代理注册表失败: ", settings.read_number("ProxyEnable")));
  const auto current =
      TRY(platform::current_user_proxy(environment)).value_or(platform::CurrentUserProxy{});

  SystemProxySnapshot snapshot{.auto_proxy = auto_proxy_state_from_settings(auto_config),
                               .fields = json::Object{}};
  if (auto_config) (*snapshot.fields)[std::string(kAutoConfigUrl)] = *auto_config;
  snapshot.foreign_enabled = current.auto_detect || (enabled && *enabled != 0) ||
                             current.proxy.has_value() ||
                             (current.auto_config_url && current.auto_config_url != auto_config);
  return snapshot;
}

/// Where the journals of a takeover lie.
std::optional<Path> journal_folder(const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home) return std::nullopt;
  return *home / ".pelmora";
}

/// Our own PAC URL of the journals, without taking their lock or judging them.
std::optional<std::string> recorded_pac_url(const platform::Environment& environment) {
  const auto folder = journal_folder(environment);
  if (!folder) return std::nullopt;
  if (const auto text = read_regular_file(*folder / "system-proxy-v2.json")) {
    if (auto journal = json::parse<SystemProxyJournal>(*text)) return std::move(journal->pac_url);
  }
  if (const auto text = read_regular_file(*folder / "system-proxy.json")) {
    if (auto journal = json::parse<LegacySystemProxyJournal>(*text)) {
      return std::move(journal->pac_url);
    }
  }
  return std::nullopt;
}

}  // namespace

AutoProxyState auto_proxy_state_from_settings(const std::optional<std::string>& value) {
  const bool enabled = value && !trim(*value).empty();
  return {std::string(kCurrentUserScope), enabled ? *value : "", enabled};
}

Result<SystemProxySnapshot> read_system_proxy_settings(std::string_view scope,
                                                       const platform::Environment& environment) {
  if (scope != kCurrentUserScope) return fail("未知的代理登记范围");
  return read_snapshot(TRY(open_settings(environment, false)), environment);
}

Result<std::vector<SystemProxySnapshot>> list_system_proxy_snapshots(
    const platform::Environment& environment) {
  return std::vector{TRY(read_system_proxy_settings(kCurrentUserScope, environment))};
}

Result<> restore_system_proxy_settings(const SystemProxySnapshot& expected,
                                       const SystemProxySnapshot& wanted,
                                       const platform::Environment& environment) {
  auto settings = TRY(open_settings(environment, true));
  const SystemProxySnapshot current = TRY(read_snapshot(settings, environment));
  if (current.foreign_enabled != expected.foreign_enabled ||
      current.auto_proxy != expected.auto_proxy || current.fields != expected.fields) {
    return fail("代理设置已被更改");
  }

  std::optional<std::string> url;
  if (wanted.fields) {
    if (const auto found = wanted.fields->find(kAutoConfigUrl); found != wanted.fields->end()) {
      const auto text = found->second.as_string();
      if (!text) return fail("登记地址格式错误");
      url = std::string(*text);
    }
  } else if (wanted.auto_proxy.enabled) {
    url = wanted.auto_proxy.url;
  }
  if (url) {
    TRY(prefixed("设置系统代理失败: ", settings.write_text(kAutoConfigUrl, *url)));
  } else {
    TRY(prefixed("还原系统代理失败: ", settings.remove(kAutoConfigUrl)));
  }
  return platform::announce_internet_settings_change();
}

SystemProxyInfo inspect_system_proxy_ownership(const platform::Environment& environment) {
  const auto snapshots = list_system_proxy_snapshots(environment);
  if (!snapshots || snapshots->empty()) return {};
  const auto recorded = recorded_pac_url(environment);
  SystemProxyInfo info{.probed = true};
  for (const SystemProxySnapshot& snapshot : *snapshots) {
    info.fixed = info.fixed || snapshot.foreign_enabled;
    if (!snapshot.auto_proxy.enabled) continue;
    if (recorded && !recorded->empty() && *recorded == snapshot.auto_proxy.url) {
      info.ours = true;
    } else {
      info.pac = true;
      if (!info.pac_url) info.pac_url = snapshot.auto_proxy.url;
    }
  }
  return info;
}

}  // namespace pelmora::proxy
