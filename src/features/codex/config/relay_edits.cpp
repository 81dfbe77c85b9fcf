#include "features/codex/config/relay_edits.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/json/member_edit.h"
#include "features/codex/config/settings.h"

namespace pelmora::codex {
namespace {

toml::Path own_entry_path() {
  return {kProvidersKey, kProviderId};
}

template <class T>
Result<> set_or_remove(toml::Document& config, std::string_view key,
                       const std::optional<T>& value) {
  return value ? config.set({key}, *value) : config.remove({key});
}

bool names_injected_model(const std::optional<std::string>& model) {
  return model && injected_model_name(*model);
}

Result<> remove_own_providers_under_other_ids(toml::Document& config) {
  for (const std::string& id : own_provider_ids(config)) {
    if (id != kProviderId) TRY(config.remove({kProvidersKey, id}));
  }
  return {};
}

Result<> remove_providers_if_empty(toml::Document& config) {
  return config[kProvidersKey].members().empty() ? config.remove({kProvidersKey}) : Result<>();
}

/// Starts a setting's note for this apply. A value of ours is never taken for the original.
template <class T>
Overwritten<T> overwriting(const std::optional<T>& present, std::optional<T> written,
                           const Overwritten<T>& earlier) {
  if (!earlier.is_ours(present)) return {.written = written, .original = present};
  return {.written = written,
          .superseded = present == written ? std::nullopt : present,
          .original = earlier.original};
}

/// Apply runs at every start, so it leaves the user's default alone wherever that can be served.
Result<Overwritten<std::string>> write_model(toml::Document& config, const std::string& model,
                                             bool was_third_party,
                                             const std::optional<AppliedSnapshot>& earlier) {
  const auto present = config[kModelKey].text();
  if ((present && !was_third_party) || trim(model).empty()) {
    return earlier ? earlier->model : Overwritten<std::string>{.original = present};
  }
  TRY(config.set({kModelKey}, model));
  return overwriting<std::string>(present, model, earlier.value_or(AppliedSnapshot{}).model);
}

Result<Overwritten<std::int64_t>> write_context_window(toml::Document& config,
                                                       std::optional<std::int64_t> chosen,
                                                       const Overwritten<std::int64_t>& earlier) {
  const auto present = config[kContextWindowKey].integer();
  const auto note = overwriting(present, chosen, earlier);
  if (chosen || earlier.is_ours(present)) {
    TRY(set_or_remove(config, kContextWindowKey, chosen ? chosen : note.original));
  }
  return note;
}

Result<> write_provider(toml::Document& config, const RelayRequest& request) {
  TRY(config.set_table(own_entry_path(), {{"name", request.relay.provider_name},
                                          {"base_url", request.relay.base_url},
                                          {"wire_api", "responses"},
                                          {"requires_openai_auth", true},
                                          {"supports_websockets", false},
                                          {std::string(kBearerTokenKey), request.relay.api_key},
                                          {"http_headers", request.headers}}));
  return remove_own_providers_under_other_ids(config);
}

void copy_member(std::string_view key, const json::Object& from, json::Object& to) {
  to.erase(std::string(key));
  if (const auto member = from.find(key); member != from.end()) to.insert(*member);
}

void note_auth(const AuthFile& auth, const AppliedSnapshot& earlier, AppliedSnapshot& applied) {
  const auto key = auth.api_key();
  if (earlier.is_own_api_key(key) && key != applied.relay.api_key) applied.superseded_api_key = key;
  const json::Object theirs = auth_without_relay(auth, earlier);
  const json::Object spellings = auth_spellings_without_relay(auth, earlier);
  for (const std::string_view member : {kApiKeyMember, kAuthModeMember}) {
    copy_member(member, theirs, applied.original_auth);
    const auto value = theirs.find(member);
    const auto spelling = spellings.find(member);
    if (value != theirs.end() && spelling != spellings.end() &&
        spelling->second.as_string() != json::to_text(value->second)) {
      applied.original_auth_spellings.insert(*spelling);
    }
  }
}

Result<> remove_providers(toml::Document& config, const AppliedSnapshot& applied) {
  const toml::Value entry = config.root().at(own_entry_path());
  // If someone deleted our entry, the selection is left dangling and Codex cannot start.
  const bool was_deleted = !entry.exists() && !applied.relay.base_url.empty();
  if (own_provider_ids(config).empty() && !was_deleted) return {};

  if (is_own_provider(selected_provider(config)) ||
      (was_deleted && config[kSelectedProviderKey].text() == kProviderId)) {
    TRY(config.remove({kSelectedProviderKey}));
  }
  TRY(remove_own_providers_under_other_ids(config));
  if (was_deleted || is_own_provider(entry)) {
    TRY(applied.original_provider ? config.restore(own_entry_path(), *applied.original_provider)
                                  : config.remove(own_entry_path()));
  }
  return remove_providers_if_empty(config);
}

Result<> restore_model(toml::Document& config, const Overwritten<std::string>& note) {
  // Under someone else's provider and catalog, "a--b" is just a name.
  const bool can_be_injected =
      uses_own_catalog(config) || is_own_provider(selected_provider(config));
  const auto is_injected = [&](const auto& model) {
    return can_be_injected && names_injected_model(model);
  };
  const auto present = config[kModelKey].text();
  if (!note.is_ours(present) && !is_injected(present)) return {};
  return set_or_remove(config, kModelKey,
                       is_injected(note.original) ? std::nullopt : note.original);
}

}  // namespace

Result<std::vector<ConfigChange>> resolve_conflicts(toml::Document& config) {
  std::vector<ConfigChange> changes;
  if (const auto profile = config[kProfileKey].text()) {
    TRY(config.remove({kProfileKey}));
    changes.push_back(
        {"removed_profile_pointer",
         fmt::format(R"(已移除配置档案选择 profile = "{}"（该档案本身已保留）)", *profile),
         "配置档案会覆盖中转设置，导致 Pelmora 配置不生效"});
  }
  for (const toml::Table providers = config[kProvidersKey].members();
       const auto& [id, provider] : providers) {
    if (provider["wire_api"].text() != "chat") continue;
    TRY(config.set({kProvidersKey, id, "wire_api"}, "responses"));
    changes.push_back({"rewrote_wire_api",
                       fmt::format(R"(已将服务商 {} 的 wire_api 由 "chat" 更正为 "responses")", id),
                       R"(当前工具版本不再支持 "chat"，保留它会导致整个配置文件无法加载)"});
  }
  if (config[kCatalogKey].exists() && !uses_own_catalog(config)) {
    TRY(config.remove({kCatalogKey}));
    changes.push_back({"removed_external_model_catalog",
                       "已解除原有自定义模型列表的引用，原目录文件已保留",
                       "原有模型列表会覆盖当前服务的模型菜单，需重启当前工具后更新"});
  }
  return changes;
}

Result<AppliedSnapshot> write_relay(toml::Document& config, const AuthFile& auth,
                                    const RelayRequest& request,
                                    const std::optional<AppliedSnapshot>& earlier) {
  const AppliedSnapshot before = earlier.value_or(AppliedSnapshot{});
  AppliedSnapshot applied{.relay = request.relay, .original_provider = before.original_provider};
  applied.relay.via = request.relay.via.value_or("direct");
  note_auth(auth, before, applied);

  // Whatever stands under our id and is not ours goes back at clear, also what Codex cannot read.
  if (const auto& entry = config.root().at(own_entry_path());
      entry.exists() && !is_own_provider(entry)) {
    applied.original_provider = config.excerpt(own_entry_path());
  }
  const auto selected = config[kSelectedProviderKey].text();
  const bool was_third_party =
      selected && selected != kOfficialProviderId && !is_own_provider(selected_provider(config));

  TRY(config.set({kSelectedProviderKey}, kProviderId));
  applied.model = TRY(write_model(config, request.relay.model, was_third_party, earlier));
  applied.context_window =
      TRY(write_context_window(config, request.context_window, before.context_window));
  TRY(write_provider(config, request));
  return applied;
}

json::Object auth_with_relay(const AuthFile& auth, const RelayConfig& relay) {
  json::Object members = auth.members;
  members[std::string(kApiKeyMember)] = relay.api_key;
  members[std::string(kAuthModeMember)] = kApiKeyMode;
  return members;
}

Result<> remove_relay(toml::Document& config, const AppliedSnapshot& applied) {
  TRY(restore_model(config, applied.model));
  if (applied.context_window.is_ours(config[kContextWindowKey].integer())) {
    TRY(set_or_remove(config, kContextWindowKey, applied.context_window.original));
  }
  TRY(remove_providers(config, applied));
  return uses_own_catalog(config) ? config.remove({kCatalogKey}) : Result<>();
}

json::Object auth_without_relay(const AuthFile& auth, const AppliedSnapshot& applied) {
  json::Object members = auth.members;
  if (!applied.is_own_api_key(auth.api_key())) return members;
  copy_member(kApiKeyMember, applied.original_auth, members);
  if (auth.mode() == kApiKeyMode) copy_member(kAuthModeMember, applied.original_auth, members);
  return members;
}

json::Object auth_spellings_without_relay(const AuthFile& auth, const AppliedSnapshot& applied) {
  json::Object spellings;
  if (auth.text) {
    if (auto found = json::member_spellings(*auth.text)) spellings = std::move(*found);
  }
  if (!applied.is_own_api_key(auth.api_key())) return spellings;
  copy_member(kApiKeyMember, applied.original_auth_spellings, spellings);
  if (auth.mode() == kApiKeyMode) {
    copy_member(kAuthModeMember, applied.original_auth_spellings, spellings);
  }
  return spellings;
}

Result<> strip_relay_settings(toml::Document& config) {
  for (const std::string_view key :
       {kSelectedProviderKey, kModelKey, kContextWindowKey, kProfileKey, kCatalogKey}) {
    TRY(config.remove({key}));
  }
  TRY(config.remove(own_entry_path()));
  TRY(remove_own_providers_under_other_ids(config));
  return remove_providers_if_empty(config);
}

}  // namespace pelmora::codex
