#include "features/codex/config/config_view.h"

#include <algorithm>

#include "core/base/text.h"
#include "features/codex/config/masking.h"
#include "features/codex/config/settings.h"
#include "features/codex/toml/outline.h"

namespace pelmora::codex {
namespace {

constexpr std::size_t kMaxShownBytes = 256 * 1024;

constexpr std::string_view kKeyVariable = "OPENAI_API_KEY";
constexpr std::string_view kAddressVariable = "OPENAI_BASE_URL";

using Text = std::optional<std::string>;
using Issues = std::vector<ManagedIssue>;

ConfigFileView view_file(const Path& path, std::string (*mask)(std::string_view), Text problem) {
  const auto file = read_codex_file(path);
  if (!file) return {.path = to_utf8(path), .exists = true, .error = file.error().message};
  // Masked before it is cut, or half a secret could be left.
  const std::string content = mask(file->value_or(""));
  return {.path = to_utf8(path),
          .exists = file->has_value(),
          .readable = file->has_value(),
          .content = std::string(first_bytes(content, kMaxShownBytes)),
          .error = std::move(problem),
          .truncated = content.size() > kMaxShownBytes};
}

/// Marks the lines that decide where requests go and with which key.
std::vector<ConfigLineMark> mark_lines(std::string_view shown, const LinkState& state) {
  const auto id = state.config[kSelectedProviderKey].text();
  if (!id) return {};
  const toml::Value& provider = selected_provider(state.config);
  const auto as_applied = [&](std::string_view key, std::string RelayConfig::* value) {
    return state.applied ? provider[key].text() == state.applied->relay.*value
                         : is_own_provider(provider);
  };
  const std::map<toml::Path, bool> verdicts{
      {toml::Path{kSelectedProviderKey}, id == kProviderId && is_own_provider(provider)},
      {{kProvidersKey, *id, "base_url"}, as_applied("base_url", &RelayConfig::base_url)},
      {{kProvidersKey, *id, kBearerTokenKey}, as_applied(kBearerTokenKey, &RelayConfig::api_key)}};

  std::vector<ConfigLineMark> marks;
  for (const toml::Entry& entry : toml::outline(shown)) {
    const auto verdict = verdicts.find(entry.path);
    if (verdict == verdicts.end()) continue;
    const std::size_t line = toml::line_number(shown, entry.span.begin);
    if (marks.empty() || marks.back().line != line) marks.push_back({line, "expected"});
    if (!verdict->second) marks.back().level = "mismatch";
  }
  return marks;
}

std::vector<EnvEntry> view_environment(const platform::Environment& environment) {
  std::vector<EnvEntry> entries;
  const Text home = environment.get("CODEX_HOME");
  entries.push_back({.key = "CODEX_HOME", .value = home, .set = home.has_value()});
  for (const std::string_view name : {kKeyVariable, kAddressVariable}) {
    const Text value = environment.get(name);
    EnvEntry entry{.key = std::string(name),
                   .value = value.transform(mask_parameters),
                   .set = value.has_value()};
    if (value && !value->empty() && name == kKeyVariable) entry.value = kMask;
    if (non_blank(value)) entry.level = "mismatch";
    entries.push_back(std::move(entry));
  }
  return entries;
}

void compare(Issues& issues, std::string code, std::string_view expected, const Text& actual) {
  if (actual == expected) return;
  issues.push_back({std::move(code), mask_parameters(expected), actual.transform(mask_parameters)});
}

/// The code is `subject` with "Missing" or "Mismatch". The values stay out of the report.
void compare_secret(Issues& issues, const std::string& subject, std::string_view expected,
                    const Text& actual) {
  if (actual != expected) issues.push_back({.code = subject + (actual ? "Mismatch" : "Missing")});
}

void compare_config(Issues& issues, const toml::Document& config, const RelayConfig& relay) {
  const Text selected = config[kSelectedProviderKey].text();
  compare(issues, selected ? "modelProviderMismatch" : "modelProviderMissing", kProviderId,
          selected);

  const toml::Value& entry = config[kProvidersKey][kProviderId];
  if (!entry.is_table()) return compare(issues, "providerMissing", kProviderId, std::nullopt);
  compare(issues, "providerNameMismatch", relay.provider_name, entry["name"].text());
  compare(issues, "baseUrlMismatch", relay.base_url, entry["base_url"].text());
  compare(issues, "wireApiMismatch", "responses", entry["wire_api"].text());
  compare(issues, "requiresOpenaiAuthMismatch", "true",
          non_blank(entry["requires_openai_auth"].to_toml()));
  compare_secret(issues, "bearerToken", relay.api_key, entry[kBearerTokenKey].text());
}

Issues find_issues(const LinkState& state, const platform::Environment& environment) {
  Issues issues;
  if (!state.applied) issues.push_back({.code = "noSnapshot"});
  if (state.config_error) {
    const bool was_read = state.config_error->kind == CodexConfigEditError::Kind::ParseFailed;
    issues.push_back({.code = was_read ? "configParseFailed" : "configReadFailed"});
  }
  if (state.applied) {
    if (!state.config_error) compare_config(issues, state.config, state.applied->relay);
    compare_secret(issues, "apiKey", state.applied->relay.api_key, state.auth.api_key());
    compare(issues, "authModeMismatch", kApiKeyMode, state.auth.mode());
  }
  if (non_blank(environment.get(kKeyVariable))) issues.push_back({.code = "envOpenaiApiKeySet"});
  if (non_blank(environment.get(kAddressVariable)))
    issues.push_back({.code = "envOpenaiBaseUrlSet"});
  return issues;
}

ManagedStatus managed_status(const LinkState& state, const platform::Environment& environment) {
  Issues issues = find_issues(state, environment);
  const bool is_linked = is_own_provider(selected_provider(state.config)) && state.drift().empty();
  const char* const level_if_linked = issues.empty() ? "ok" : "warning";
  return {.level = is_linked ? level_if_linked : "error",
          .source = state.applied ? "snapshot" : "none",
          .issues = std::move(issues)};
}

}  // namespace

Result<CodexConfigSnapshot> read_codex_config_snapshot(const CodexConfig& codex) {
  const LinkState state = TRY(prefixed("读取本机配置任务失败: ", LinkState::read(codex)));
  const auto message = [](const auto& error) { return error.message; };
  CodexConfigSnapshot snapshot{
      .codex_home = to_utf8(state.home),
      .has_api_key = state.has_api_key(),
      .config =
          view_file(state.home / kConfigFile, mask_config, state.config_error.transform(message)),
      .auth = view_file(state.home / kAuthFile, mask_auth, state.auth_error.transform(message)),
      .env = view_environment(codex.environment()),
      .managed_status = managed_status(state, codex.environment()),
      .digest = digest_config(state),
  };
  snapshot.active_provider = snapshot.digest.route.provider_id;
  snapshot.base_url = snapshot.digest.route.base_url;
  snapshot.config.line_marks = mark_lines(snapshot.config.content, state);
  return snapshot;
}

}  // namespace pelmora::codex
