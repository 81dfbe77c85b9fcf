#include "features/workbuddy/workbuddy.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/crypto/random.h"
#include "core/json/json.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "features/workbuddy/config_files.h"
#include "features/workbuddy/gateway_server.h"
#include "features/workbuddy/models_file.h"

namespace pelmora::workbuddy {
namespace {

constexpr char kTag[] = "workbuddy";
constexpr std::string_view kService = "morapel";
constexpr char kChanged[] = "WorkBuddy 配置已发生变化，请重新检测后核对。";
constexpr char kForeign[] =
    "此目录已有其他账号或另一份 Pelmora 管理的接入，请先由原管理方移除接入。";
constexpr char kUnreachable[] = "暂时无法连接 Pelmora，请检查网络后重试。";
constexpr char kCannotSave[] = "无法保存配置，请检查磁盘空间。";
constexpr char kOtherFolder[] = "此账号已在另一个 WorkBuddy 配置目录中接入，请先在该目录移除接入。";
constexpr std::size_t kMaxModelName = 128;
constexpr std::size_t kMaxModels = 100;
/// A credential is renewed this long before it expires.
constexpr std::uint64_t kCredentialMarginMs = 60'000;

/// One entry of WorkBuddy's models.json, as we write it.
struct ModelEntry {
  std::string id;
  std::string name;
  std::string vendor = "Pelmora";
  std::string url;
  std::string api_key;
  bool supports_tool_call = true;
  bool supports_images = false;
  bool supports_reasoning = false;

  static constexpr auto json =
      record("ModelEntry", field("id", &ModelEntry::id), field("name", &ModelEntry::name),
             field("vendor", &ModelEntry::vendor), field("url", &ModelEntry::url),
             field("apiKey", &ModelEntry::api_key),
             field("supportsToolCall", &ModelEntry::supports_tool_call),
             field("supportsImages", &ModelEntry::supports_images),
             field("supportsReasoning", &ModelEntry::supports_reasoning));
};

std::string gateway_url(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}{}", port, kChatPath);
}

std::string relay_label(const relays::CustomRelayServiceView& relay) {
  if (auto name = non_blank(relay.name)) return *name;
  const auto url = net::Url::parse(relay.base_url);
  return url ? url->host() : relay.base_url;
}

std::string entry_id(const json::Value& entry) {
  return std::string(entry["id"].as_string().value_or(""));
}

bool contains(std::span<const json::Value> entries, const json::Value& entry) {
  return std::ranges::find(entries, entry) != entries.end();
}

std::string revision_of(const std::optional<std::string>& models,
                        const std::optional<std::string>& ledger) {
  crypto::Sha256 digest;
  for (const auto* file : {&models, &ledger}) {
    digest.update(*file ? fmt::format("{}:", (*file)->size()) : "-:").update(file->value_or(""));
  }
  return digest.hex();
}

/// Whether a relay's model id can stand in WorkBuddy's menu.
bool accept_relay_model_id(std::string_view id) {
  return id.size() <= 512 && !trim(id).empty() && !has_control_character(id);
}

}  // namespace

struct WorkBuddy::Inspection {
  Path directory;
  bool installed = false;
  std::optional<std::string> models_text;
  std::optional<std::string> ledger_text;
  ModelsFile models = *ModelsFile::parse(std::nullopt);
  std::optional<Ledger> ledger;
  WorkBuddySettings settings;
};

struct WorkBuddy::Upstream {
  net::Url url;
  net::Headers headers;
  bool is_service = false;
  std::string credential;
};

WorkBuddy::WorkBuddy(WorkBuddySetup setup, routes::Routes& routes, relays::Relays& relays,
                     const Clock& clock)
    : setup_(std::move(setup)),
      routes_(routes),
      relays_(relays),
      clock_(clock),
      client_(setup_.network) {}

WorkBuddy::~WorkBuddy() {
  stop();
}

void WorkBuddy::stop() {
  std::unique_ptr<GatewayServer> stopping;
  {
    const std::scoped_lock lock(gateway_mutex_);
    stopping = std::move(gateway_);
  }
}

void WorkBuddy::remove_leftovers() const {
  remove_abandoned_config_temporaries(setup_.data_folder);
}

Path WorkBuddy::settings_file() const {
  return setup_.data_folder / "workbuddy.json";
}

bool WorkBuddy::gateway_running() const {
  const std::scoped_lock lock(gateway_mutex_);
  return gateway_ != nullptr;
}

std::optional<std::string> WorkBuddy::signed_in() const {
  const std::scoped_lock lock(session_mutex_);
  return owner_;
}

Result<> WorkBuddy::session(std::optional<std::string> owner_user_id,
                            std::optional<std::string> session_token) {
  {
    const std::scoped_lock lock(session_mutex_);
    owner_ = std::move(owner_user_id);
    session_token_ = owner_ ? std::move(session_token) : std::nullopt;
    credential_.reset();
  }
  if (!signed_in()) {
    stop();
    return {};
  }
  // The gateway serves an account that has applied its models.
  WorkBuddySettings settings = TRY(load_workbuddy_settings(settings_file()));
  const auto account = settings.accounts.find(*signed_in());
  if (account == settings.accounts.end() ||
      !TRY(load_workbuddy_ledger(to_path(account->second.directory)))) {
    return {};
  }
  TRY(ensure_gateway(settings));
  return {};
}

Result<std::uint16_t> WorkBuddy::ensure_gateway(WorkBuddySettings& settings) {
  const std::scoped_lock lock(gateway_mutex_);
  if (!gateway_) {
    auto listener =
        settings.port ? net::Listener::bind(net::kLoopback, settings.port) : fail("no port yet");
    if (!listener) listener = net::Listener::bind(net::kLoopback, net::kAnyPort);
    if (!listener) {
      log(kTag, "gateway cannot listen: {}", listener.error().message);
      return fail("无法启动 WorkBuddy 本机接入服务，请稍后重试。");
    }
    gateway_ = std::make_unique<GatewayServer>(
        std::move(*listener),
        [this](std::string_view authorization) -> Result<void, gateway::Refusal> {
          TRY(account_for(authorization));
          return {};
        },
        std::bind_front(&WorkBuddy::resolve, this), setup_.network);
  }
  if (gateway_->port() != settings.port) {
    settings.port = gateway_->port();
    TRY(write_workbuddy_settings(settings_file(), settings));
  }
  return gateway_->port();
}

Result<std::string> WorkBuddy::credential() {
  std::string session_token;
  {
    const std::scoped_lock lock(session_mutex_);
    if (!session_token_) return fail("请先登录后验证接入。");
    const std::uint64_t now = epoch_ms_or_zero(clock_.now());
    if (credential_ && now + kCredentialMarginMs < credential_->expires_at) {
      return credential_->token;
    }
    session_token = *session_token_;
  }
  const std::string origin = routes_.store.snapshot().origin;
  const auto url = net::Url::parse(origin);
  if (origin.empty() || !url) return fail(kUnreachable);
  net::Headers headers = setup_.client_identity;
  headers.add("authorization", "Bearer " + session_token);
  headers.add("content-type", "application/json");
  const auto answer = client_.fetch({.method = "POST",
                                     .url = url->with_path(setup_.credential_path),
                                     .headers = std::move(headers),
                                     .body = std::string("{}"),
                                     .limits = {.connect = 15s, .total = 30s}},
                                    64 * 1024);
  if (!answer || !answer->ok()) {
    log(kTag, "credential request failed: {}",
        answer ? fmt::format("HTTP {}", answer->status) : answer.error().chain());
    return fail(kUnreachable);
  }
  auto issued = json::parse<GatewayCredential>(answer->body);
  if (!issued) return fail("Pelmora 接入响应无效，请稍后重试。");
  const std::scoped_lock lock(session_mutex_);
  if (session_token_ != session_token) return fail("请先登录后验证接入。");
  credential_ = *issued;
  return issued->token;
}

void WorkBuddy::forget_credential(const std::string& token) {
  const std::scoped_lock lock(session_mutex_);
  if (credential_ && credential_->token == token) credential_.reset();
}

namespace {

std::unexpected<gateway::Refusal> refuse(int status, std::string type, std::string message) {
  return std::unexpected(
      gateway::Refusal{.status = status, .type = std::move(type), .message = std::move(message)});
}

}  // namespace

Result<std::pair<std::string, WorkBuddyAccount>, gateway::Refusal> WorkBuddy::account_for(
    std::string_view authorization) {
  const auto owner = signed_in();
  const std::string_view token =
      authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string_view();
  const auto settings =
      owner ? to_optional(load_workbuddy_settings(settings_file())) : std::nullopt;
  const WorkBuddyAccount* account = nullptr;
  if (settings) {
    const auto found = settings->accounts.find(*owner);
    if (found != settings->accounts.end()) account = &found->second;
  }
  if (!account || token.empty() || !crypto::constant_time_equal(token, account->token)) {
    return refuse(401, "invalid_workbuddy_token",
                  "WorkBuddy 接入令牌无效，请在 Pelmora 中重新应用接入配置。");
  }
  return std::pair(*owner, *account);
}

Result<GatewayTarget, gateway::Refusal> WorkBuddy::resolve(std::string_view authorization,
                                                           std::string_view model) {
  const auto [owner, account] = TRY(account_for(authorization));
  if (model.empty()) return refuse(400, "invalid_request", "请求缺少模型");
  const auto ledger = to_optional(load_workbuddy_ledger(to_path(account.directory)));
  const ModelBinding* binding = nullptr;
  if (ledger && *ledger) {
    for (const ModelBinding& bound : (*ledger)->bindings) {
      if (bound.menu_id == model) binding = &bound;
    }
  }
  if (!binding) {
    return refuse(404, "model_not_found",
                  "该模型尚未接入 WorkBuddy，请在 Pelmora 中重新应用接入配置。");
  }
  auto upstream = upstream_for(owner, binding->provider_id, "/chat/completions");
  if (!upstream) return refuse(502, "upstream_unavailable", upstream.error().message);
  GatewayTarget target{.url = upstream->url, .model = binding->model, .headers = upstream->headers};
  if (upstream->is_service) {
    target.on_unauthorized = [this, used = upstream->credential] { forget_credential(used); };
  }
  return target;
}

Result<WorkBuddy::Upstream> WorkBuddy::upstream_for(const std::string& owner_user_id,
                                                    const std::string& provider_id,
                                                    std::string_view path) {
  if (provider_id == kService) {
    const std::string token = TRY(credential());
    const auto origin = net::Url::parse(routes_.store.snapshot().origin);
    if (!origin) return fail(kUnreachable);
    Upstream upstream{.url = origin->with_path("/v1" + std::string(path)),
                      .headers = setup_.client_identity,
                      .is_service = true,
                      .credential = token};
    upstream.headers.add("authorization", "Bearer " + token);
    return upstream;
  }
  const auto relay = relays_.effective_service(owner_user_id, provider_id);
  if (!relay) return fail("请先在 Pelmora Switch 中为供应商保存 API Key。");
  if (relay->oauth) return fail("账号授权供应商暂未适配 WorkBuddy。");
  if (relay->api_key.empty()) return fail("请先在 Pelmora Switch 中为供应商保存 API Key。");
  const auto base = net::Url::parse(trim_end(relay->base_url, "/"));
  if (!base) return fail("请先在 Pelmora Switch 中为供应商保存 API Key。");
  Upstream upstream{.url = base->with_path(base->path() + std::string(path))};
  upstream.headers.add("authorization", "Bearer " + relay->api_key);
  return upstream;
}

Result<WorkBuddy::Inspection> WorkBuddy::inspect(const std::string& owner_user_id,
                                                 const std::optional<std::string>& directory) {
  Inspection inspection{.settings = TRY(load_workbuddy_settings(settings_file()))};
  const auto account = inspection.settings.accounts.find(owner_user_id);
  if (const auto given = non_blank(directory)) {
    inspection.directory = to_path(*given);
  } else if (account != inspection.settings.accounts.end()) {
    inspection.directory = to_path(account->second.directory);
  } else if (setup_.home) {
    inspection.directory = *setup_.home / ".workbuddy";
  } else {
    return fail("无法确定用户目录。");
  }
  std::error_code error;
  inspection.installed = std::filesystem::is_directory(inspection.directory, error);
  inspection.models_text =
      TRY(read_workbuddy_config_file(inspection.directory / to_path(kModelsFile)));
  inspection.ledger_text =
      TRY(read_workbuddy_config_file(inspection.directory / to_path(kLedgerFile)));
  inspection.models = TRY(ModelsFile::parse(inspection.models_text));
  inspection.ledger = TRY(load_workbuddy_ledger(inspection.directory));
  return inspection;
}

Result<std::vector<json::Value>> WorkBuddy::entries_for(const std::string& owner_user_id,
                                                        std::vector<ModelBinding>& bindings,
                                                        const WorkBuddySettings& settings) {
  const auto account = settings.accounts.find(owner_user_id);
  const std::string token = account == settings.accounts.end() ? "" : account->second.token;
  const auto summary = relays_.list(owner_user_id).value_or(relays::CustomRelaySummary{});
  std::vector<json::Value> entries;
  for (ModelBinding& binding : bindings) {
    ModelEntry entry{.url = gateway_url(settings.port),
                     .api_key = token,
                     .supports_tool_call = binding.supports_tool_call,
                     .supports_images = binding.supports_images,
                     .supports_reasoning = binding.supports_reasoning};
    if (binding.provider_id == kService) {
      entry.id = entry.name = binding.model;
    } else {
      const auto relay = std::ranges::find(summary.services, binding.provider_id,
                                           &relays::CustomRelayServiceView::id);
      if (relay == summary.services.end()) {
        return fail("请先在 Pelmora Switch 中为供应商保存 API Key。");
      }
      if (relay->oauth) return fail("账号授权供应商暂未适配 WorkBuddy。");
      if (!relay->has_api_key) return fail("请先在 Pelmora Switch 中为供应商保存 API Key。");
      entry.id = relay->slug_key + "--" + binding.model;
      entry.name = relay_label(*relay) + " · " + binding.model;
    }
    binding.menu_id = entry.id;
    entries.push_back(json::to_value(entry));
  }
  return entries;
}

WorkBuddyStatus WorkBuddy::status_of(const Inspection& inspection,
                                     const std::string& owner_user_id) {
  WorkBuddyStatus status{.installed = inspection.installed,
                         .directory = to_utf8(inspection.directory),
                         .revision = revision_of(inspection.models_text, inspection.ledger_text),
                         .running = gateway_running()};
  if (!inspection.ledger) return status;
  const Ledger& ledger = *inspection.ledger;
  status.models = ledger.bindings;
  status.pending = ledger.pending;
  status.foreign_owner = ledger.installation_id != inspection.settings.installation_id ||
                         ledger.owner_user_id != owner_user_id;
  std::set<std::string> our_ids;
  for (const auto* list : {&ledger.known_entries, &ledger.desired_entries}) {
    for (const auto& entry : *list) our_ids.insert(entry_id(entry));
  }
  std::vector<json::Value> present;
  for (const json::Value& entry : inspection.models.entries()) {
    if (contains(ledger.known_entries, entry) || contains(ledger.desired_entries, entry)) {
      ++status.applied_count;
      present.push_back(entry);
    } else if (our_ids.contains(entry_id(entry))) {
      ++status.conflict_count;
    }
  }
  if (!status.foreign_owner) {
    std::vector<ModelBinding> bindings = ledger.bindings;
    const auto wanted = entries_for(owner_user_id, bindings, inspection.settings);
    status.needs_update = !wanted || *wanted != present;
  }
  return status;
}

Result<WorkBuddyStatus> WorkBuddy::status(const std::string& owner_user_id,
                                          const std::optional<std::string>& directory) {
  return status_of(TRY(inspect(owner_user_id, directory)), owner_user_id);
}

struct WorkBuddy::Change {
  platform::FileLock lock;
  Inspection inspection;
  WorkBuddyStatus before;
};

Result<WorkBuddy::Change> WorkBuddy::begin_change(const std::string& owner_user_id,
                                                  const std::string& directory,
                                                  const std::string& expected_revision) {
  // Another apply or remove, in this process or another, makes this one give way at once.
  TRY(or_fail(create_folders(setup_.data_folder, platform::Access::OwnerOnly), kCannotSave));
  auto lock = TRY(platform::FileLock::try_acquire(setup_.data_folder / ".pelmora-workbuddy.lock"));
  if (!lock) return fail("另一项接入操作正在进行，请稍后重试。");
  Inspection inspection = TRY(inspect(owner_user_id, directory));
  if (revision_of(inspection.models_text, inspection.ledger_text) != expected_revision) {
    return fail(kChanged);
  }
  WorkBuddyStatus before = status_of(inspection, owner_user_id);
  if (before.foreign_owner) return fail(kForeign);
  return Change{std::move(*lock), std::move(inspection), std::move(before)};
}

namespace {

bool same_folder(const Path& a, const Path& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return error ? a.lexically_normal() == b.lexically_normal() : same;
}

}  // namespace

Result<WorkBuddyStatus> WorkBuddy::apply(const std::string& owner_user_id,
                                         const std::string& directory,
                                         const std::string& expected_revision,
                                         const std::vector<ModelBinding>& models) {
  if (models.empty() || models.size() > kMaxModels) return fail("请选择 1 至 100 个接入模型。");
  if (signed_in() != owner_user_id) return fail("登录账号已变化，请重新选择接入模型。");
  std::set<std::pair<std::string, std::string>> seen;
  for (const ModelBinding& binding : models) {
    if (trim(binding.model).empty() || binding.model.size() > kMaxModelName ||
        has_control_character(binding.model) ||
        !seen.emplace(binding.provider_id, binding.model).second) {
      return fail("模型名称为空、重复或过长，请检查后重试。");
    }
  }
  Change change = TRY(begin_change(owner_user_id, directory, expected_revision));
  Inspection& inspection = change.inspection;
  if (change.before.conflict_count > 0) return fail(kChanged);

  // The gateway's port and the account's token go into every entry.
  WorkBuddySettings& settings = inspection.settings;
  auto& account = settings.accounts[owner_user_id];
  // The gateway serves one folder per account: applying to another while the first still holds
  // our entries would leave them unserved, and removing it would take this one's access away.
  if (!account.directory.empty() &&
      !same_folder(to_path(account.directory), inspection.directory)) {
    if (const auto there = to_optional(inspect(owner_user_id, account.directory));
        there && there->ledger) {
      const WorkBuddyStatus stored = status_of(*there, owner_user_id);
      if (!stored.foreign_owner &&
          (stored.applied_count > 0 || stored.pending || stored.conflict_count > 0)) {
        return fail(kOtherFolder);
      }
    }
  }
  account.directory = to_utf8(inspection.directory);
  if (account.token.empty()) account.token = crypto::random_hex(32);

  // What can refuse these models is judged before the gateway starts or a file is written; the
  // entries' ids do not depend on the port, and the widest port gives the longest text.
  std::vector<ModelBinding> bindings = models;
  WorkBuddySettings widest = settings;
  widest.port = std::numeric_limits<std::uint16_t>::max();
  const std::vector<json::Value> longest = TRY(entries_for(owner_user_id, bindings, widest));
  std::set<std::string> ids;
  for (const ModelBinding& binding : bindings) {
    if (!ids.insert(*binding.menu_id).second) {
      return fail("供应商模型名称与已有接入重复，请先在 Pelmora Switch 中调整供应商名称。");
    }
  }
  const Ledger previous = inspection.ledger.value_or(Ledger{});
  const auto is_ours = [&](const json::Value& entry) {
    return contains(previous.known_entries, entry) || contains(previous.desired_entries, entry);
  };
  for (const json::Value& entry : inspection.models.entries()) {
    if (!is_ours(entry) && ids.contains(entry_id(entry))) {
      return fail(
          "该模型标识已被 WorkBuddy 中的现有条目使用，请先在 WorkBuddy 中核对或移除该条目。");
    }
  }
  std::vector<std::string> new_ids;
  for (const ModelBinding& binding : bindings) new_ids.push_back(*binding.menu_id);
  // models.json with our entries in it, and the ids that this adds to its whitelist.
  const auto compose = [&](const std::vector<json::Value>& desired) {
    ModelsFile file = inspection.models;
    file.remove_entries(is_ours);
    file.remove_from_whitelist(previous.added_whitelist_ids);
    std::vector<std::string> texts;
    // Written as records, in our key order, which a free value has lost.
    for (const json::Value& entry : desired) {
      texts.push_back(
          json::to_text(json::from_value<ModelEntry>(entry).value(), json::Style::Pretty));
    }
    file.append_entries(texts);
    std::vector<std::string> added = file.add_to_whitelist(new_ids);
    return std::pair(std::move(file), std::move(added));
  };
  // A file grown past what is read could no longer be inspected, and our entries in it never
  // removed.
  if (compose(longest).first.text().size() > kMaxConfigSize) {
    return fail("配置文件过大，未进行修改。");
  }
  if (std::ranges::any_of(models,
                          [](const auto& model) { return model.provider_id == kService; })) {
    TRY(credential());
  }
  TRY(ensure_gateway(settings));
  const std::vector<json::Value> desired = TRY(entries_for(owner_user_id, bindings, settings));

  Ledger ledger{.installation_id = settings.installation_id,
                .owner_user_id = owner_user_id,
                .bindings = bindings,
                .known_entries = previous.known_entries,
                .desired_entries = desired,
                .added_whitelist_ids = previous.added_whitelist_ids,
                .pending = true,
                .backup_path = previous.backup_path};
  const auto [file, added] = compose(desired);
  // Until the change is confirmed, the ledger names both the ids added before and those this
  // change adds, so that a remove after a crash takes back every id of ours.
  for (const std::string& id : added) {
    if (std::ranges::find(ledger.added_whitelist_ids, id) == ledger.added_whitelist_ids.end()) {
      ledger.added_whitelist_ids.push_back(id);
    }
  }

  TRY(or_fail(create_folders(inspection.directory), kCannotSave));
  if (!ledger.backup_path && inspection.models_text) {
    const Path backup = inspection.directory / "models.json.pelmora-backup";
    TRY(workbuddy_write_config_atomic(backup, *inspection.models_text));
    ledger.backup_path = to_utf8(backup);
  }
  TRY(write_workbuddy_settings(settings_file(), settings));
  TRY(write_workbuddy_ledger(inspection.directory, ledger));
  TRY(workbuddy_write_config_atomic(inspection.directory / to_path(kModelsFile), file.text()));
  ledger.added_whitelist_ids = added;

  ledger.pending = false;
  ledger.known_entries = desired;
  TRY(write_workbuddy_ledger(inspection.directory, ledger));
  return status(owner_user_id, to_utf8(inspection.directory));
}

Result<WorkBuddyRemoveResult> WorkBuddy::remove(const std::string& owner_user_id,
                                                const std::string& directory,
                                                const std::string& expected_revision) {
  if (signed_in() != owner_user_id) return fail("登录账号已变化，请重新选择接入模型。");
  Change change = TRY(begin_change(owner_user_id, directory, expected_revision));
  Inspection& inspection = change.inspection;
  WorkBuddyRemoveResult result{.retained_count = change.before.conflict_count};
  if (inspection.ledger) {
    Ledger ledger = *inspection.ledger;
    ledger.pending = true;
    TRY(write_workbuddy_ledger(inspection.directory, ledger));
    ModelsFile& file = inspection.models;
    file.remove_entries([&](const json::Value& entry) {
      return contains(ledger.known_entries, entry) || contains(ledger.desired_entries, entry);
    });
    file.remove_from_whitelist(ledger.added_whitelist_ids);
    if (file.text() != inspection.models_text.value_or("")) {
      TRY(workbuddy_write_config_atomic(inspection.directory / to_path(kModelsFile), file.text()));
    }
  }
  constexpr char kNotCleaned[] = "模型配置已移除，但本机设置尚未清理；请重新检测。";
  TRY(or_fail(remove_file(inspection.directory / to_path(kLedgerFile)), kNotCleaned));
  // The account's access goes with the folder that the gateway serves it, not with another one.
  const auto account = inspection.settings.accounts.find(owner_user_id);
  if (account != inspection.settings.accounts.end() &&
      same_folder(to_path(account->second.directory), inspection.directory)) {
    inspection.settings.accounts.erase(account);
    TRY(or_fail(write_workbuddy_settings(settings_file(), inspection.settings), kNotCleaned));
  }
  if (inspection.settings.accounts.empty()) stop();
  return result;
}

Result<std::vector<std::string>> WorkBuddy::models(const std::string& owner_user_id,
                                                   const std::string& provider_id) {
  constexpr char kNoList[] = "供应商未提供有效的模型列表，您可以手动输入模型 ID。";
  const Upstream upstream = TRY(upstream_for(owner_user_id, provider_id, "/models"));
  const auto answer = client_.fetch(
      {.url = upstream.url, .headers = upstream.headers, .limits = {.connect = 15s, .total = 30s}},
      kMaxConfigSize);
  if (!answer) return fail(kUnreachable);
  if (answer->status == 401 && upstream.is_service) forget_credential(upstream.credential);
  const auto body = answer->ok() ? to_optional(json::parse(answer->body)) : std::nullopt;
  if (!body) return fail(kNoList);
  const json::Value& data = (*body)["data"].as_array() ? (*body)["data"] : *body;
  std::vector<std::string> ids;
  for (const json::Value& element : data.elements()) {
    const auto id = element.as_string() ? element.as_string() : element["id"].as_string();
    if (id && accept_relay_model_id(*id) && std::ranges::find(ids, *id) == ids.end()) {
      ids.emplace_back(*id);
    }
  }
  if (ids.empty()) return fail(kNoList);
  return ids;
}

Result<WorkBuddyProbeResult> WorkBuddy::probe(const std::string& owner_user_id,
                                              const ModelBinding& model) {
  if (signed_in() != owner_user_id) return fail("请先登录后验证接入。");
  const auto inspection = TRY(inspect(owner_user_id, std::nullopt));
  const auto account = inspection.settings.accounts.find(owner_user_id);
  const ModelBinding* applied = nullptr;
  if (inspection.ledger) {
    for (const ModelBinding& binding : inspection.ledger->bindings) {
      if (binding.provider_id == model.provider_id && binding.model == model.model) {
        applied = &binding;
      }
    }
  }
  if (!applied || !applied->menu_id || account == inspection.settings.accounts.end()) {
    return fail("该模型尚未接入，请先应用 WorkBuddy 配置。");
  }
  std::uint16_t port = 0;
  {
    const std::scoped_lock lock(gateway_mutex_);
    if (gateway_) port = gateway_->port();
  }
  if (!port) return fail("无法创建验证连接。");
  const json::Value request = json::Object{
      {"model", *applied->menu_id},
      {"max_tokens", 32},
      {"stream", false},
      {"messages",
       json::Array{json::Object{{"role", "user"}, {"content", "Call the function ping once."}}}},
      {"tools", json::Array{json::Object{
                    {"type", "function"},
                    {"function", json::Object{{"name", "ping"},
                                              {"description", "Answers the probe."},
                                              {"parameters",
                                               json::Object{{"type", "object"},
                                                            {"properties", json::Object{}}}}}}}}}};
  const auto answer =
      client_.fetch({.method = "POST",
                     .url = *net::Url::parse(fmt::format("http://127.0.0.1:{}{}", port, kChatPath)),
                     .headers = {{"authorization", "Bearer " + account->second.token},
                                 {"content-type", "application/json"}},
                     .body = json::to_text(request),
                     .limits = {.connect = 5s, .total = 60s}},
                    kMaxConfigSize);
  if (!answer) return fail("无法创建验证连接。");
  const auto body = json::parse(answer->body).value_or(json::Value());
  const json::Value& choice =
      body["choices"].elements().empty() ? json::Value() : body["choices"].elements()[0];
  WorkBuddyProbeResult result{.ok = answer->ok() && choice.as_object() != nullptr};
  result.tool_call = !choice["message"]["tool_calls"].elements().empty();
  result.message = result.ok ? (result.tool_call ? "接入验证通过，模型可以调用工具。"
                                                 : "接入验证通过，但模型未调用工具。")
                             : std::string(body["error"]["message"].as_string().value_or(
                                   fmt::format("验证请求未成功（HTTP {}）。", answer->status)));
  return result;
}

}  // namespace pelmora::workbuddy
