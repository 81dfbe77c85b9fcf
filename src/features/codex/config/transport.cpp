#include "features/codex/config/transport.h"

#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/net/url.h"
#include "features/codex/config/settings.h"

namespace pelmora::codex {
namespace {

using Kind = CodexConfigEditError::Kind;

constexpr std::string_view kWebSocketKey = "supports_websockets";

bool points_at(const toml::Value& provider, const GatewayRun& run) {
  const auto url = net::Url::parse(provider["base_url"].text().value_or(""));
  return url && url->scheme() == "http" &&
         (url->host() == "127.0.0.1" || url->host() == "localhost") &&
         url->port_or_default() == run.port && trim_end(url->path(), "/") == "/v1";
}

bool uses_websocket(const toml::Value& provider) {
  return provider[kWebSocketKey].boolean().value_or(false);
}

Result<GatewayRun> run_of_generation(const GatewayProbe& gateway, std::string_view generation) {
  const auto run = gateway();
  if (!run || run->generation != generation) return fail("transport_proxy_changed");
  return *run;
}

Result<> confirm_repair(const CodexConfig& codex, std::string_view provider_id) {
  const auto saved = codex.read();
  if (!saved && saved.error().kind == Kind::ParseFailed) {
    return fail("transport_config_readback_parse_failed");
  }
  if (!saved || uses_websocket((*saved)[kProvidersKey][provider_id])) {
    return fail("transport_config_readback_failed");
  }
  return {};
}

}  // namespace

Result<std::optional<CodexTransportNotice>> read_codex_transport_notice(
    const CodexConfig& codex, const GatewayProbe& gateway) {
  const auto run = gateway();
  if (!run) return std::nullopt;
  const toml::Document config = TRY(explained(codex.read()));
  const toml::Value& provider = selected_provider(config);
  if (!points_at(provider, *run)) return std::nullopt;
  if (!uses_websocket(provider) && !run->rejected_websocket) return std::nullopt;

  const std::string id = *config[kSelectedProviderKey].text();
  return CodexTransportNotice{.provider_id = id,
                              .provider_name = non_blank(provider["name"].text()).value_or(id),
                              .websocket_enabled = uses_websocket(provider),
                              .request_rejected = run->rejected_websocket,
                              .generation = run->generation,
                              .expected_hash = crypto::sha256_hex(config.text())};
}

Result<bool> repair_codex_http_transport(const CodexConfig& codex, const GatewayProbe& gateway,
                                         std::string_view expected_hash,
                                         std::string_view provider_id,
                                         std::string_view generation) {
  TRY(run_of_generation(gateway, generation));
  ConfigTransaction transaction = TRY(explained(codex.begin({.source = "desktop-http-transport"})));
  // The wait for the lock may have outlasted the gateway.
  const GatewayRun run = TRY(run_of_generation(gateway, generation));

  toml::Document& config = transaction.document();
  if (!transaction.file_exists()) return fail("transport_config_missing");
  if (crypto::sha256_hex(config.text()) != expected_hash) return fail("transport_config_changed");
  if (config[kSelectedProviderKey].text() != provider_id ||
      !points_at(selected_provider(config), run)) {
    return fail("transport_provider_changed");
  }
  if (!uses_websocket(selected_provider(config))) return false;

  if (!config.set({kProvidersKey, provider_id, kWebSocketKey}, false) || !transaction.prepare() ||
      !transaction.commit()) {
    return fail("transport_config_write_failed");
  }
  TRY(confirm_repair(codex, provider_id));
  return true;
}

}  // namespace pelmora::codex
