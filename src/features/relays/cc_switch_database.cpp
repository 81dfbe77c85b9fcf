#include "features/relays/cc_switch_database.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/url.h"
#include "features/codex/toml/parser.h"

namespace pelmora::relays {
namespace {

constexpr std::string_view kAppType = "codex";
constexpr int kMaxProviders = 50;

struct Settings {
  std::optional<std::string> api_key;
  /// The provider's config.toml.
  std::string config;
};

Settings parse_cc_switch_settings(std::string_view text) {
  const json::Value settings = json::parse(text).value_or(json::Value());
  return {non_blank(settings["auth"]["OPENAI_API_KEY"].as_string()),
          std::string(settings["config"].as_string().value_or(""))};
}

std::optional<std::string> cc_switch_importable_url(std::string_view text) {
  constexpr std::string_view kLocalHosts[] = {"localhost", "127.0.0.1", "0.0.0.0", "[::1]"};
  const std::string_view address = trim_end(trim(text), "/");
  const auto url = net::Url::parse(address);
  if (!url || std::ranges::count(kLocalHosts, url->host()) > 0) return std::nullopt;
  return std::string(address);
}

/// That of the selected provider, else of the first one that has an address.
std::optional<std::string> configured_address(std::string_view config_text) {
  const toml::Value config = toml::parse(config_text).value_or(toml::Value());
  const toml::Value& providers = config["model_providers"];
  const std::string selected = config["model_provider"].text().value_or("");
  if (auto address = providers[selected]["base_url"].text()) return address;
  for (const toml::Member& provider : providers.members()) {
    if (auto address = provider.value["base_url"].text()) return address;
  }
  return std::nullopt;
}

std::unexpected<Error> unknown_layout(std::string_view step, const Error& error) {
  log_line(fmt::format("cc-switch providers {} failed: {}", step, error.message));
  return fail("未读到可导入的配置（CC Switch 的数据结构可能已变化）");
}

}  // namespace

std::optional<Path> CcSwitchDatabase::locate(const Path& home) {
  Path path = home / ".cc-switch" / "cc-switch.db";
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return std::nullopt;
  return path;
}

Result<CcSwitchDatabase> CcSwitchDatabase::open(const Path& path) {
  auto database = sqlite::Database::open(path, sqlite::Open::ReadOnly, /*busy_timeout=*/{});
  if (database) return CcSwitchDatabase(std::move(*database));
  log_line(fmt::format("cc-switch db open failed: {}", database.error().message));
  return fail("无法读取 CC Switch 的配置，请确认其未在升级或迁移数据");
}

Result<std::vector<CcSwitchProvider>> CcSwitchDatabase::providers() {
  auto rows = database_.prepare(
      "SELECT id, name, settings_config FROM providers WHERE app_type = ?1 LIMIT ?2");
  if (!rows) return unknown_layout("query", rows.error());
  if (const auto bound = rows->bind(kAppType, kMaxProviders); !bound) {
    return unknown_layout("read", bound.error());
  }

  std::vector<CcSwitchProvider> providers;
  for (;;) {
    const auto has_row = rows->step();
    if (!has_row) return unknown_layout("read", has_row.error());
    if (!*has_row) return providers;

    CcSwitchProvider provider;
    std::string settings_text;
    if (!rows->read_row(provider.id, provider.name, settings_text)) continue;
    const Settings settings = parse_cc_switch_settings(settings_text);
    auto address = cc_switch_importable_url(configured_address(settings.config).value_or(""));
    if (!address) address = first_importable_endpoint(provider.id);
    provider.api_key = settings.api_key;
    provider.base_url = address.value_or("");
    providers.push_back(std::move(provider));
  }
}

std::optional<std::string> CcSwitchDatabase::api_key(std::string_view id) {
  const auto settings =
      query_text("SELECT settings_config FROM providers WHERE id = ?1 AND app_type = ?2", id);
  return settings ? parse_cc_switch_settings(*settings).api_key : std::nullopt;
}

std::optional<std::string> CcSwitchDatabase::website_url(std::string_view id) {
  return query_text("SELECT website_url FROM providers WHERE id = ?1 AND app_type = ?2", id);
}

std::optional<std::string> CcSwitchDatabase::first_importable_endpoint(std::string_view id) {
  auto rows = database_.prepare(
      "SELECT url FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2 "
      "ORDER BY added_at, id");
  if (!rows || !rows->bind(id, kAppType)) return std::nullopt;
  while (rows->step().value_or(false)) {
    const std::string text = rows->get<std::string>(0).value_or("");
    if (auto address = cc_switch_importable_url(text)) return address;
  }
  return std::nullopt;
}

std::optional<std::string> CcSwitchDatabase::query_text(std::string_view sql, std::string_view id) {
  return database_.query_first<std::string>(sql, id, kAppType).value_or(std::nullopt);
}

}  // namespace pelmora::relays
