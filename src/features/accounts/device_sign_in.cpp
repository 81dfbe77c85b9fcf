#include "features/accounts/device_sign_in.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "features/accounts/token_refresh.h"
#include "features/relays/field_rules.h"

namespace pelmora::accounts {
namespace {

constexpr std::size_t kMaxPendingLogins = 32;
constexpr std::uint64_t kSlowDownStep = 5;
constexpr std::string_view kLoginEnded = "登录请求已结束，请重新登录。";
constexpr std::string_view kLoginCancelled = "登录请求已取消或过期，请重新登录。";

SignInProgress pending(std::uint64_t interval) {
  return {.status = "pending", .interval = interval};
}

}  // namespace

Result<StartedSignIn> DeviceSignIn::start(std::string_view owner_user_id, Provider provider,
                                          std::string_view name,
                                          std::optional<std::string> service_id) {
  const std::string owner = TRY(relays::validate_owner_id(owner_user_id));
  relays::SignInTarget target{owner, provider, std::string(name), std::move(service_id)};
  TRY(relays::oauth_login_target_service(relays_, target));
  forget_expired();
  {
    std::lock_guard lock(logins_mutex_);
    if (logins_.size() >= kMaxPendingLogins) return fail("登录请求过多，请先关闭其他授权窗口。");
  }

  const ServiceAnswer answer =
      TRY(service_.post_json(provider_.auth_origin + "/api/accounts/deviceauth/usercode",
                             json::Object{{"client_id", provider_.client_id}}));
  if (answer.status == 401 || answer.status == 403) {
    log_line(fmt::format("provider oauth login start rejected: HTTP {}", answer.status));
    return fail(
        "无法开始账号登录，授权服务拒绝了当前连接。请检查系统代理或 TUN 模式及网络环境后重试。");
  }
  TRY(classify_account_service_reply(answer));
  const std::int64_t expires_in =
      std::clamp<std::int64_t>(json_i64_field(answer.body, "expires_in", 900), 1, 1800);
  const auto interval = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(json_i64_field(answer.body, "interval", 5), 1, 60));

  auto login = std::make_shared<PendingLogin>();
  login->owner = owner;
  login->login_id = crypto::random_uuid();
  login->user_code = TRY(required_string_field(answer.body, "user_code"));
  login->device_auth_id = TRY(required_string_field(answer.body, "device_auth_id"));
  login->target = std::move(target);
  const std::int64_t started = now();
  login->expires_at = started + expires_in;
  login->interval = interval;
  login->next_poll_at = started + static_cast<std::int64_t>(interval);
  {
    std::lock_guard lock(logins_mutex_);
    logins_[{owner, login->login_id}] = login;
  }
  return StartedSignIn{.login_id = login->login_id,
                       .user_code = login->user_code,
                       .verification_uri = provider_.auth_origin + "/codex/device",
                       .expires_at = login->expires_at,
                       .interval = interval};
}

bool DeviceSignIn::is_cancelled(const PendingLogin& login) {
  std::lock_guard lock(cancelled_mutex_);
  return login.cancelled || now() >= login.expires_at || cancelled_.contains(login.login_id);
}

Result<SignInProgress> DeviceSignIn::poll(AccountStore& store, relays::BoundAccounts& accounts,
                                          std::string_view owner_user_id,
                                          std::string_view login_id) {
  const std::string owner = TRY(relays::validate_owner_id(owner_user_id));
  // A sign-in is over once its time is up, not only when the next sweep comes by.
  forget_expired();
  std::shared_ptr<PendingLogin> login;
  {
    std::lock_guard lock(logins_mutex_);
    const auto found = logins_.find({owner, std::string(login_id)});
    if (found == logins_.end()) return fail(std::string(kLoginEnded));
    login = found->second;
  }
  // A second poll of the same sign-in waits for the first, and then sees its outcome.
  const auto turn = polls_.take(login->login_id);
  if (is_cancelled(*login)) return fail(std::string(kLoginCancelled));

  if (!login->result) {
    if (now() < login->next_poll_at) return pending(login->interval);
    login->next_poll_at = now() + static_cast<std::int64_t>(login->interval);
    if (login->target.provider != Provider::ChatGpt) {
      return fail(std::string(relays::kProviderUnsupported));
    }
    auto answer = service_.post_json(
        provider_.auth_origin + "/api/accounts/deviceauth/token",
        json::Object{{"device_auth_id", login->device_auth_id}, {"user_code", login->user_code}});
    if (!answer) {
      if (answer.error().message != kServiceUnreachable) return std::unexpected(answer.error());
      return fail(std::string(kServiceUnreachable));
    }
    if (answer->status == 403 || answer->status == 404) return pending(login->interval);
    if (const auto code = answer->body["error"].as_string()) {
      if (*code == "authorization_pending") return pending(login->interval);
      if (*code == "slow_down") {
        login->interval += kSlowDownStep;
        login->next_poll_at = now() + static_cast<std::int64_t>(login->interval);
        return pending(login->interval);
      }
      if (*code == "access_denied") return fail("您已取消授权，可重新登录。");
      if (*code == "expired_token") return fail("验证码已过期，请重新登录。");
    }
    TRY(classify_account_service_reply(*answer));
    TRY(fetch_tokens(*login, answer->body));
  }

  const relays::SavedCustomRelay saved = TRY(complete(store, accounts, *login));
  {
    std::lock_guard lock(logins_mutex_);
    logins_.erase({owner, login->login_id});
  }
  return SignInProgress{.status = "complete", .interval = 0, .saved = saved};
}

Result<> DeviceSignIn::fetch_tokens(PendingLogin& login, const json::Value& authorization) {
  const std::string code = TRY(required_string_field(authorization, "authorization_code"));
  const std::string verifier = TRY(required_string_field(authorization, "code_verifier"));
  const std::string token_url = provider_.auth_origin + "/oauth/token";
  const ServiceAnswer answer = TRY(service_.post_form(
      token_url, {{"grant_type", "authorization_code"},
                  {"client_id", provider_.client_id},
                  {"code", code},
                  {"code_verifier", verifier},
                  {"redirect_uri", provider_.auth_origin + "/deviceauth/callback"}}));
  TRY(classify_account_service_reply(answer));
  Account account{.id = crypto::random_uuid(),
                  .owner = login.owner,
                  .provider = Provider::ChatGpt,
                  .token_endpoint = token_url,
                  .api_base = provider_.chatgpt_origin + "/backend-api/codex",
                  .generation = 1};
  TRY(apply_token_response(account, answer.body, provider_, now()));
  login.result = std::move(account);
  return {};
}

Result<relays::SavedCustomRelay> DeviceSignIn::complete(AccountStore& store,
                                                        relays::BoundAccounts& accounts,
                                                        PendingLogin& login) {
  std::lock_guard cancelled_lock(cancelled_mutex_);
  if (login.cancelled || now() >= login.expires_at || cancelled_.contains(login.login_id)) {
    return fail(std::string(kLoginCancelled));
  }
  const Account signed_in = *login.result;
  const relays::SignedInAccount account{
      .base_url = provider_.chatgpt_origin + "/backend-api/codex",
      .website_url = provider_.chatgpt_origin,
      .store = [&](const std::optional<Binding>& renewed) -> Result<std::string> {
        Account stored = signed_in;
        if (renewed) {
          // Tokens that can no longer be opened are what a new sign-in of the account replaces.
          const auto previous = store.find_as_stored(login.owner, *renewed);
          if (previous) {
            if (previous->identity != stored.identity) {
              return fail("登录账号或工作区与原账号不一致，请添加为新的供应商。");
            }
            stored.id = previous->id;
            stored.generation = previous->generation + 1;
          } else if (previous.error().message == kReloginNeeded) {
            // The relay's account is no longer kept (its file was removed or written over), so
            // there is nothing to match: the relay takes this account under its binding, as a
            // first sign-in would. Refusing would ask the user for the sign-in just made.
            stored.id = renewed->account_id;
          } else {
            return std::unexpected(previous.error());
          }
        }
        TRY(store.put(stored));
        return stored.id;
      }};
  return relays::complete_provider_oauth_login(relays_, accounts, login.target, account);
}

Result<> DeviceSignIn::cancel(std::string_view owner_user_id, std::string_view login_id) {
  const std::string owner = TRY(relays::validate_owner_id(owner_user_id));
  std::shared_ptr<PendingLogin> login;
  {
    std::lock_guard lock(logins_mutex_);
    const auto found = logins_.find({owner, std::string(login_id)});
    if (found == logins_.end()) return {};
    login = found->second;
  }
  login->cancelled = true;
  {
    std::lock_guard lock(cancelled_mutex_);
    cancelled_[std::string(login_id)] = login->expires_at;
  }
  std::lock_guard lock(logins_mutex_);
  logins_.erase({owner, std::string(login_id)});
  return {};
}

void DeviceSignIn::forget_expired() {
  const std::int64_t at = now();
  {
    std::lock_guard lock(logins_mutex_);
    std::erase_if(logins_, [&](const auto& entry) { return entry.second->expires_at < at; });
  }
  std::lock_guard lock(cancelled_mutex_);
  std::erase_if(cancelled_, [&](const auto& entry) { return entry.second < at; });
}

}  // namespace pelmora::accounts
