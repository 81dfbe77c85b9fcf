#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "core/net/testing/scripted_server.h"
#include "core/product/product.h"

namespace pelmora::accounts {

/// How the backend answers a model request: created, one delta, completed.
inline constexpr std::string_view kAnsweredEvents =
    "event: response.created\n"
    "data: "
    "{\"type\":\"response.created\",\"sequence_number\":0,\"response\":{\"id\":\"resp_1\"}}\n\n"
    "event: response.output_text.delta\n"
    "data: {\"type\":\"response.output_text.delta\",\"sequence_number\":1,\"delta\":\"你好\"}\n\n"
    "event: response.completed\n"
    "data: {\"type\":\"response.completed\",\"sequence_number\":2,\"response\":{\"id\":\"resp_1\","
    "\"object\":\"response\",\"status\":\"completed\",\"output\":[]}}\n\n";

/// The provider's authorization service and ChatGPT's usage API on one loopback port, with the
/// state that matters: refresh tokens work once, a sign-in is pending until `approve`, and a
/// reset credit is spent once for each request id. Queued replies of `server` go first.
/// Thread-safe.
class FakeProvider {
 public:
  FakeProvider();

  /// Points at this server.
  const ProviderAddresses& addresses() const { return addresses_; }
  net::ScriptedServer& server() { return server_; }

  /// The sign-in's user confirms the code.
  void approve();
  /// The next token polls are answered "slow_down".
  void slow_down(int times);
  /// Tokens as they come out of a sign-in or refresh: "sub-1" in workspace "ws-1".
  struct Tokens {
    std::string access;
    std::string refresh;
  };
  /// Issues a pair for an account that is signed in already.
  Tokens issue();

  int exchanges() const;
  int credits() const;
  void set_credits(int credits);
  /// The number of requests on `path`.
  std::size_t count(std::string_view path) const;

  /// A token in the provider's signed form, whose payload is `claims` (a JSON object's text).
  static std::string signed_token(std::string_view claims);

 private:
  net::Reply answer(const net::RecordedRequest& request);
  Tokens issue_locked();

  net::ScriptedServer server_;
  ProviderAddresses addresses_;
  mutable std::mutex mutex_;
  bool approved_ = false;
  int slow_downs_ = 0;
  int exchanges_ = 0;
  int issued_ = 0;
  int credits_ = 2;
  std::set<std::string> live_refresh_tokens_;
  std::string access_token_;
  std::set<std::string> redeemed_;
};

}  // namespace pelmora::accounts
