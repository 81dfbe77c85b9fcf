/*
 * Turns token answers into account fields and renews access tokens before they run out. `refresh`
 * takes the account's turn, rereads the account, and either returns it as it is or posts
 * `exchange` to the pool and waits. `exchange` sends the refresh token, applies the answer to a
 * copy and stores that copy, whether it worked or not. The turn travels with the posted work, so a
 * second caller cannot send the same refresh token meanwhile.
 */
#include "features/accounts/token_refresh.h"

#include <algorithm>
#include <future>
#include <limits>

#include "core/base/encoding.h"
#include "core/base/log.h"
#include "core/json/json.h"
#include "features/relays/sign_in.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;

// A token with 60 seconds or less to live counts as due, so a caller is not handed one about to
// expire.
constexpr std::int64_t kLeadSeconds = 60;
constexpr std::int64_t kBackOffSeconds = 30;

/// The first claims object that has `member` as a text.
std::optional<std::string> claim(const json::Value& first, const json::Value& second,
                                 auto&& member) {
  // The order matters: the first claims object that has the text wins, and callers pass the ID
  // token's claims first.
  for (const json::Value* claims : {&first, &second}) {
    if (const auto text = member(*claims).as_string()) return std::string(*text);
  }
  return std::nullopt;
}

}  // namespace

json::Value decode_jwt_claims(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return {};
  std::string_view payload = token.substr(first_dot + 1);
  // Cuts at the second dot if there is one: "a.b.c" and "a.b" both give "b".
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = decode_base64(payload, Base64::UrlSafe);
  if (!bytes) return {};
  return json::parse(*bytes).value_or(json::Value());
}

Result<> apply_token_response(Account& account, const json::Value& answer,
                              const ProviderAddresses& provider, std::int64_t now) {
  if (account.provider != Provider::ChatGpt) return fail(std::string(relays::kProviderUnsupported));
  const std::string access_token = TRY(required_string_field(answer, "access_token"));
  const auto id_token = answer["id_token"].as_string();
  const json::Value id_claims = decode_jwt_claims(id_token ? *id_token : access_token);
  const json::Value access_claims = decode_jwt_claims(access_token);

  const auto workspace = claim(id_claims, access_claims, [&](const json::Value& claims) -> auto& {
    return claims[provider.auth_claim]["chatgpt_account_id"];
  });
  if (!workspace) return fail("授权响应缺少 ChatGPT 工作区信息。");
  const auto subject = claim(id_claims, access_claims,
                             [](const json::Value& claims) -> auto& { return claims["sub"]; });
  if (!subject) return fail("授权响应缺少账号信息。");
  // For example "sub-1:ws-1". The same person in another workspace is thus another identity, and
  // an account that has one keeps it.
  const std::string identity = *subject + ":" + *workspace;
  if (!account.identity.empty() && account.identity != identity) {
    return fail("登录账号或工作区与原账号不一致，请添加为新的供应商。");
  }
  account.identity = identity;
  if (const auto email = claim(id_claims, access_claims, [](const json::Value& claims) -> auto& {
        return claims["email"];
      })) {
    account.label = *email;
  }

  // A lifetime longer than the clock can count lasts as long as it can.
  const std::int64_t lifetime = std::max<std::int64_t>(json_i64_field(answer, "expires_in", 0), 0);
  std::int64_t expires_at = lifetime > std::numeric_limits<std::int64_t>::max() - now
                                ? std::numeric_limits<std::int64_t>::max()
                                : now + lifetime;
  // Without a usable `expires_in` the lifetime is 0 and `expires_at` equals `now`, so the access
  // token's own `exp` decides.
  if (expires_at <= now) expires_at = json_i64_field(access_claims, "exp", 0);
  account.expires_at = expires_at;
  if (expires_at <= now) return fail("授权响应缺少有效期，请重新登录。");

  account.access_token = access_token;
  // An answer may leave the refresh token out; the stored one then stays. It is an error only when
  // there is none to keep.
  const auto refresh_token = answer["refresh_token"].as_string();
  if (refresh_token && !refresh_token->empty()) {
    account.refresh_token = std::string(*refresh_token);
  } else if (account.refresh_token.empty()) {
    return fail("授权响应缺少续期凭据，请重新登录。");
  }
  account.reauth = false;
  return {};
}

Result<Account> TokenRefresher::refresh(AccountStore& store, const RefreshRequest& request,
                                        std::stop_token stop) {
  auto turn = turns_.take(request.binding.account_id, stop);
  if (!turn) return fail(std::string(kRefreshBackingOff));
  // A failed save ends the refresh here, before a single-use refresh token is sent.
  TRY(store.save_if_changed());
  // Read only once the turn is held, so a caller that waited sees the token its predecessor
  // fetched.
  const Account copy = TRY(store.find(request.owner, request.binding));
  if (copy.reauth) return fail(std::string(kReloginNeeded));
  // With `force` and stale "A", a stored "B" means that someone has renewed it already, and
  // freshness counts again. A stored "A", or no `stale` at all, leads to an exchange.
  const bool freshness_counts =
      !request.force || (request.stale && copy.access_token != *request.stale);
  if (freshness_counts && copy.expires_at > now() + kLeadSeconds) return copy;
  // The back-off holds for forced refreshes too.
  if (copy.refresh_after > now()) return fail(std::string(kRefreshBackingOff));

  // The exchange keeps the turn, and the caller only waits for it.
  auto done = std::make_shared<std::promise<Result<Account>>>();
  auto result = done->get_future();
  // `done` is shared because the caller may leave first. `store` is held by reference and must
  // outlive the exchange.
  exchanges_.post([this, &store, copy, done, turn = std::move(*turn)]() mutable {
    done->set_value(exchange(store, copy));
  });
  // A future cannot wait on a stop token, so the stop is looked at every 100 ms.
  while (result.wait_for(100ms) != std::future_status::ready) {
    if (stop.stop_requested()) return fail(std::string(kRefreshBackingOff));
  }
  return result.get();
}

Result<Account> TokenRefresher::exchange(AccountStore& store, const Account& copy) {
  Account working = copy;
  // The lambda catches what `TRY` returns early, so every failure goes through the back-off below.
  const Result<> exchanged = [&]() -> Result<> {
    if (working.provider != Provider::ChatGpt) {
      return fail(std::string(relays::kProviderUnsupported));
    }
    const ServiceAnswer answer = TRY(service_.post_form(provider_.auth_origin + "/oauth/token",
                                                        {{"grant_type", "refresh_token"},
                                                         {"refresh_token", working.refresh_token},
                                                         {"client_id", provider_.client_id}}));
    TRY(classify_account_service_reply(answer));
    return apply_token_response(working, answer.body, provider_, now());
  }();

  if (exchanged) {
    working.generation += 1;
    working.refresh_after = 0;
    return store.replace(copy, working);
  }
  const std::string message = exchanged.error().message;
  log_line("provider oauth token refresh failed");
  working.refresh_after = now() + kBackOffSeconds;
  // Recognised by the text itself, so the message must be exactly `kReloginNeeded`. Once stored,
  // `refresh` refuses the account without asking the provider.
  working.reauth = message == kReloginNeeded;
  TRY(store.replace(copy, working));
  return fail(message);
}

}  // namespace pelmora::accounts
