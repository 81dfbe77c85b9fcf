/*
 * Plays the sign-in provider and the model backend for tests, over a scripted HTTP server. The
 * server passes a request to `answer`, which picks the reply by path and updates the state that
 * later requests depend on. A test steers that state through `approve`, `slow_down`, `issue` and
 * `set_credits`, and reads it back through the counters. One mutex guards it all, as requests and
 * test calls may come from different threads.
 */
#include "features/accounts/testing/fake_provider.h"

#include <fmt/format.h>

#include "core/base/encoding.h"
#include "core/json/json.h"
#include "core/net/percent_encoding.h"

namespace pelmora::accounts {
namespace {

// Unix seconds in the year 2096, so a token's own `exp` claim does not run out during a test.
constexpr std::int64_t kFarFuture = 4'000'000'000;

// Gives the first match. A missing field reads like an empty one, so callers need no case of their
// own for it.
std::string form_value(const net::FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace

// `server_` is declared before `addresses_`, so it exists by the time its URL is read here.
FakeProvider::FakeProvider()
    : addresses_{.auth_origin = server_.url(),
                 .chatgpt_origin = server_.url(),
                 .client_id = "app_test",
                 .auth_claim = "https://api.openai.com/auth"} {
  server_.reply_by([this](const net::RecordedRequest& request) { return answer(request); });
}

std::string FakeProvider::signed_token(std::string_view claims) {
  // Only the middle part carries data. The outer parts are fixed texts, and `decode_jwt_claims`
  // does not look at them.
  return "eyJhbGciOiJub25lIn0." + encode_base64(claims, Base64::UrlSafe) + ".signature";
}

void FakeProvider::approve() {
  std::lock_guard lock(mutex_);
  approved_ = true;
}

void FakeProvider::slow_down(int times) {
  std::lock_guard lock(mutex_);
  slow_downs_ = times;
}

FakeProvider::Tokens FakeProvider::issue() {
  std::lock_guard lock(mutex_);
  // `answer` holds the mutex already and calls `issue_locked` directly; locking a `std::mutex`
  // twice on one thread would not work.
  return issue_locked();
}

FakeProvider::Tokens FakeProvider::issue_locked() {
  // The number goes into the claims and the refresh token, so no two pairs are alike: the first
  // refresh token is "rt-1", the next "rt-2".
  ++issued_;
  const std::string claims = fmt::format(
      R"({{"sub":"sub-1","email":"user@example.com","exp":{},"n":{},"{}":{{"chatgpt_account_id":"ws-1"}}}})",
      kFarFuture, issued_, addresses_.auth_claim);
  Tokens tokens{signed_token(claims), fmt::format("rt-{}", issued_)};
  // Only the newest access token is accepted from now on, while earlier refresh tokens stay live
  // until they are used.
  access_token_ = tokens.access;
  live_refresh_tokens_.insert(tokens.refresh);
  return tokens;
}

int FakeProvider::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

int FakeProvider::credits() const {
  std::lock_guard lock(mutex_);
  return credits_;
}

void FakeProvider::set_credits(int credits) {
  std::lock_guard lock(mutex_);
  credits_ = credits;
}

std::size_t FakeProvider::count(std::string_view path) const {
  std::size_t count = 0;
  for (const auto& request : const_cast<net::ScriptedServer&>(server_).requests()) {
    if (request.path == path) ++count;
  }
  return count;
}

net::Reply FakeProvider::answer(const net::RecordedRequest& request) {
  // Held for the whole answer, so checking a refresh token or credit and using it up is one step.
  std::lock_guard lock(mutex_);
  const std::string& path = request.path;
  if (path == "/api/accounts/deviceauth/usercode") {
    // A body that is not JSON becomes a null value, has no client id and gets the same 400.
    if (json::parse(request.body).value_or(json::Value())["client_id"].as_string() !=
        addresses_.client_id) {
      return net::Reply::json(R"({"error":"invalid_client"})", 400);
    }
    return net::Reply::json(R"({"device_auth_id":"dev-1","user_code":"ABCD-1234"})");
  }
  if (path == "/api/accounts/deviceauth/token") {
    // Comes before the approval check: after `slow_down(2)` and `approve()`, two polls get 400 and
    // the third gets the code.
    if (slow_downs_ > 0) {
      --slow_downs_;
      return net::Reply::json(R"({"error":"slow_down"})", 400);
    }
    if (!approved_) return net::Reply::json("{}", 403);
    return net::Reply::json(R"({"authorization_code":"code-1","code_verifier":"verifier-1"})");
  }
  if (path == "/oauth/token") {
    const net::FormFields form = net::form_decode(request.body);
    if (form_value(form, "client_id") != addresses_.client_id) {
      return net::Reply::json(R"({"error":"invalid_client"})", 401);
    }
    if (form_value(form, "grant_type") == "refresh_token") {
      // Single use: the provider rotates it with every exchange.
      if (live_refresh_tokens_.erase(form_value(form, "refresh_token")) == 0) {
        return net::Reply::json(R"({"error":{"code":"refresh_token_reused"}})", 400);
      }
    } else if (form_value(form, "code") != "code-1") {
      return net::Reply::json(R"({"error":"invalid_grant"})", 400);
    }
    // Counted after the checks, so refused exchanges do not show in `exchanges()`.
    ++exchanges_;
    const Tokens tokens = issue_locked();
    return net::Reply::json(fmt::format(
        R"({{"access_token":"{}","refresh_token":"{}","id_token":"{}","expires_in":3600}})",
        tokens.access, tokens.refresh, tokens.access));
  }
  if (path.starts_with("/backend-api/")) {
    if (request.headers.get("authorization") != "Bearer " + access_token_) {
      return net::Reply::json(R"({"detail":"token expired"})", 401);
    }
  }
  if (path == "/backend-api/codex/models") {
    return net::Reply::json(
        R"({"models":[{"slug":"gpt-5.2"},{"slug":"hidden","visibility":"hide"}]})");
  }
  if (path == "/backend-api/codex/responses") {
    return {.status = 200,
            .headers = {{"content-type", "text/event-stream"}, {"x-request-id", "req-1"}},
            .body = std::string(kAnsweredEvents)};
  }
  if (path.starts_with("/backend-api/wham/")) {
    if (request.headers.get("authorization") != "Bearer " + access_token_) {
      return net::Reply::json(R"({"detail":"token expired"})", 401);
    }
    if (path == "/backend-api/wham/usage") {
      return net::Reply::json(
          R"({"plan_type":"plus","rate_limit":{"limit_reached":false,"primary_window":{"used_percent":25,"limit_window_seconds":18000,"reset_after_seconds":600}},"credits":{"balance":"12.50","unlimited":false}})");
    }
    if (path == "/backend-api/wham/rate-limit-reset-credits") {
      return net::Reply::json(fmt::format(R"({{"available_count":{}}})", credits_));
    }
    if (path == "/backend-api/wham/rate-limit-reset-credits/consume") {
      const std::string id = std::string(json::parse(request.body)
                                             .value_or(json::Value())["redeem_request_id"]
                                             .as_string()
                                             .value_or(""));
      // A repeated id succeeds without spending again. With 2 credits, the ids a, a, b leave 0;
      // then c gets 409, while a still gets ok.
      if (!redeemed_.contains(id)) {
        if (credits_ == 0) return net::Reply::json(R"({"error":"no_credits"})", 409);
        --credits_;
        redeemed_.insert(id);
      }
      return net::Reply::json(R"({"ok":true})");
    }
  }
  return net::Reply::json(R"({"error":"not_found"})", 404);
}

}  // namespace pelmora::accounts
