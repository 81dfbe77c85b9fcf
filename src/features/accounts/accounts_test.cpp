#include "features/accounts/accounts.h"

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/accounts/testing/signed_in.h"
#include "support/expect.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kTokenPoll = "/api/accounts/deviceauth/token";

class Flows : public testing::Test, protected SignedIn {};

TEST_F(Flows, ASignInWaitsForItsIntervalSlowsDownAndBindsTheAccount) {
  const StartedSignIn started =
      must(accounts->start_sign_in(" user-1 ", Provider::ChatGpt, "我的账号", std::nullopt));
  EXPECT_EQ(started.user_code, "ABCD-1234");
  EXPECT_EQ(started.interval, 5u);
  EXPECT_EQ(started.verification_uri, provider.addresses().auth_origin + "/codex/device");

  EXPECT_EQ(must(accounts->poll_sign_in(kOwner, started.login_id)).status, "pending");
  EXPECT_EQ(provider.count(kTokenPoll), 0u);

  provider.slow_down(2);
  clock.advance(5s);
  EXPECT_EQ(must(accounts->poll_sign_in(kOwner, started.login_id)).interval, 10u);
  clock.advance(10s);
  EXPECT_EQ(must(accounts->poll_sign_in(kOwner, started.login_id)).interval, 15u);
  EXPECT_EQ(failure_of(accounts->poll_sign_in("user-2", started.login_id)),
            "登录请求已结束，请重新登录。");

  provider.approve();
  clock.advance(15s);
  const SignInProgress done = must(accounts->poll_sign_in(kOwner, started.login_id));
  ASSERT_EQ(done.status, "complete");
  const relays::CustomRelayServiceView& view = done.saved->summary.services.at(0);
  EXPECT_FALSE(view.has_api_key);
  EXPECT_EQ(view.base_url, provider.addresses().chatgpt_origin + "/backend-api/codex");
  const Account account = must(store().find(kOwner, view.oauth.value()));
  EXPECT_EQ(account.identity, "sub-1:ws-1");
  EXPECT_EQ(account.label, "user@example.com");
  EXPECT_EQ(account.generation, 1u);

  const AccountStatus status = must(accounts->status(kOwner, view.id, false));
  EXPECT_EQ(status.label, "user@example.com");
  EXPECT_FALSE(status.needs_login);
  EXPECT_EQ(failure_of(accounts->poll_sign_in(kOwner, started.login_id)),
            "登录请求已结束，请重新登录。");
  for (const char* name : {"provider-oauth.json", "custom-relay.json"}) {
    EXPECT_THAT(folder.read(name), Not(HasSubstr(account.access_token.substr(0, 20)))) << name;
    EXPECT_THAT(folder.read(name), Not(HasSubstr(account.refresh_token))) << name;
  }
}

TEST_F(Flows, ACancelDuringAPollEndsThatPollAndStoresNothing) {
  const StartedSignIn started =
      must(accounts->start_sign_in(kOwner, Provider::ChatGpt, "账号", std::nullopt));
  provider.approve();
  net::LiveReply poll_answer = provider.server().reply_live();
  clock.advance(5s);
  auto poll = std::async(std::launch::async,
                         [&] { return accounts->poll_sign_in(kOwner, started.login_id); });
  provider.server().request(1);  // The poll waits for its answer.
  must(accounts->cancel_sign_in(kOwner, started.login_id));
  poll_answer.head(200).send(R"({"authorization_code":"code-1","code_verifier":"v"})").finish();

  EXPECT_EQ(failure_of(poll.get()), "登录请求已取消或过期，请重新登录。");
  EXPECT_TRUE(store().accounts().empty());
  EXPECT_TRUE(must(relay_file.load()).accounts.empty());
}

TEST_F(Flows, AnExpiredSignInIsSaidToHaveExpiredAndThenToHaveEnded) {
  const StartedSignIn started =
      must(accounts->start_sign_in(kOwner, Provider::ChatGpt, "我的账号", std::nullopt));
  clock.advance(900s);
  EXPECT_EQ(failure_of(accounts->poll_sign_in(kOwner, started.login_id)),
            "登录请求已取消或过期，请重新登录。");
  clock.advance(1s);
  EXPECT_EQ(failure_of(accounts->poll_sign_in(kOwner, started.login_id)),
            "登录请求已结束，请重新登录。");
  EXPECT_EQ(provider.count(kTokenPoll), 0u);
}

TEST_F(Flows, AtMost32SignInsArePendingAtOnce) {
  for (int i = 0; i < 32; ++i) {
    must(accounts->start_sign_in(kOwner, Provider::ChatGpt, fmt::format("账号 {}", i),
                                 std::nullopt));
  }
  const std::size_t asked = provider.server().requests().size();
  EXPECT_EQ(failure_of(accounts->start_sign_in(kOwner, Provider::ChatGpt, "再一个", std::nullopt)),
            "登录请求过多，请先关闭其他授权窗口。");
  EXPECT_EQ(provider.server().requests().size(), asked);
  EXPECT_THAT(failure_of(accounts->start_sign_in(kOwner, Provider::Grok, "grok", std::nullopt)),
              HasSubstr("仅支持 ChatGPT"));
}

TEST_F(Flows, FiveRefusedRequestsAtOnceCauseOneExchange) {
  const Binding binding = binding_of(sign_in());
  const std::string refused = must(store().find(kOwner, binding)).access_token;
  std::vector<std::future<Result<Account>>> refreshes;
  for (int i = 0; i < 5; ++i) {
    refreshes.push_back(std::async(std::launch::async, [&] {
      return accounts->refresher().refresh(
          store(),
          {.owner = std::string(kOwner), .binding = binding, .force = true, .stale = refused});
    }));
  }
  std::set<std::string> tokens;
  for (auto& refresh : refreshes) tokens.insert(must(refresh.get()).access_token);
  EXPECT_EQ(provider.exchanges(), 2);  // The sign-in's and one refresh.
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(must(store().find(kOwner, binding)).generation, 2u);
}

TEST_F(Flows, ARefreshOutlivesTheCallerThatStoppedWaiting) {
  const Binding binding = binding_of(sign_in());
  net::LiveReply answer = provider.server().reply_live();
  std::stop_source stop;
  auto refresh = std::async(std::launch::async, [&] {
    return accounts->refresher().refresh(
        store(), {.owner = std::string(kOwner), .binding = binding, .force = true},
        stop.get_token());
  });
  provider.server().request(provider.server().requests().size() - 1);
  stop.request_stop();
  EXPECT_FALSE(refresh.get());

  const std::string rotated = FakeProvider::signed_token(
      R"({"sub":"sub-1","exp":4000000000,"https://api.openai.com/auth":{"chatgpt_account_id":"ws-1"}})");
  answer.head(200).send(json::to_text(json::Value(json::Object{
      {"access_token", rotated}, {"refresh_token", "rt-rotated"}, {"expires_in", 3600}})));
  answer.finish();
  ASSERT_TRUE(
      eventually([&] { return must(store().find(kOwner, binding)).access_token == rotated; }));
  restart();
  EXPECT_EQ(must(store().find(kOwner, binding)).refresh_token, "rt-rotated");
}

TEST_F(Flows, ARevokedSignInIsNotTriedAgain) {
  const std::string service = sign_in();
  const Binding binding = binding_of(service);
  provider.issue();  // Another client rotated the refresh token.
  must(store().edit([&](AccountFile& file) -> Result<> {
    file.accounts[0].refresh_token = "rt-stolen-and-used";
    return {};
  }));
  EXPECT_EQ(failure_of(accounts->status(kOwner, service, true)), kReloginNeeded);
  const std::size_t asked = provider.count("/oauth/token");
  EXPECT_TRUE(must(accounts->status(kOwner, service, false)).needs_login);
  EXPECT_EQ(failure_of(accounts->status(kOwner, service, true)), kReloginNeeded);
  EXPECT_EQ(provider.count("/oauth/token"), asked);
  restart();
  EXPECT_TRUE(must(accounts->status(kOwner, service, false)).needs_login);
}

TEST_F(Flows, AFailedRefreshBacksOffForThirtySeconds) {
  const std::string service = sign_in();
  provider.server().reply(net::Reply::json(R"({"error":"busy"})", 503));
  EXPECT_EQ(failure_of(accounts->status(kOwner, service, true)),
            "账号服务暂时无法完成授权，请稍后重试。");
  EXPECT_EQ(failure_of(accounts->status(kOwner, service, true)), kRefreshBackingOff);
  clock.advance(30s);
  EXPECT_FALSE(must(accounts->status(kOwner, service, true)).needs_login);
}

TEST_F(Flows, QuotaRefreshesARefusedTokenAndIsCached) {
  const std::string service = sign_in();
  provider.issue();  // The stored access token is no longer the provider's.
  const QuotaSnapshot snapshot = must(accounts->quota(kOwner, service, false));
  EXPECT_EQ(provider.exchanges(), 2);
  EXPECT_EQ(snapshot.plan, "plus");
  ASSERT_EQ(snapshot.windows.size(), 1u);
  EXPECT_EQ(snapshot.windows[0].remaining_percent, 75.0);
  EXPECT_EQ(snapshot.windows[0].reset_at, snapshot.fetched_at + 600);
  EXPECT_EQ(snapshot.credit_balance, "12.5");
  EXPECT_EQ(snapshot.resets.available, 2u);

  const std::size_t asked = provider.server().requests().size();
  clock.advance(29s);
  EXPECT_EQ(must(accounts->quota(kOwner, service, false)).fetched_at, snapshot.fetched_at);
  EXPECT_EQ(provider.server().requests().size(), asked);
  EXPECT_NE(must(accounts->quota(kOwner, service, true)).fetched_at, snapshot.fetched_at);
}

TEST_F(Flows, AResetWhoseAnswerWasLostSpendsOneCreditWhenRepeated) {
  const std::string service = sign_in();
  const std::string first = "6f1c2a4e-0b7d-4c1e-9a53-2f8e7d6c5b4a";
  const std::string other = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  EXPECT_EQ(
      failure_of(accounts->reset_quota(kOwner, service, first, "use_one_chatgpt_quota_reset")),
      "请核对账号和恢复次数后再确认。");

  // The credit is spent, but the answer never arrives.
  provider.server().reply(net::Reply::json(R"({"rate_limit":null})"));
  provider.server().reply(net::Reply::json(R"({"available_count":2})"));
  net::LiveReply lost = provider.server().reply_live();
  lost.cut();
  EXPECT_THAT(failure_of(accounts->reset_quota(kOwner, service, first, kResetConfirmation)),
              HasSubstr("额度恢复结果尚未确认"));
  EXPECT_THAT(folder.read("provider-oauth.json"),
              HasSubstr(R"({")" + binding_of(service).account_id + R"(":{"id":")" + first +
                        R"(","applied":false}})"));

  restart();
  EXPECT_EQ(must(accounts->quota(kOwner, service, true)).pending_reset_id, first);
  EXPECT_THAT(failure_of(accounts->reset_quota(kOwner, service, other, kResetConfirmation)),
              HasSubstr("额度恢复结果尚未确认"));
  const QuotaResetResult done =
      must(accounts->reset_quota(kOwner, service, first, kResetConfirmation));
  EXPECT_EQ(provider.credits(), 1);
  ASSERT_TRUE(done.snapshot);
  EXPECT_FALSE(done.snapshot->pending_reset_id);

  const std::size_t consumed = provider.count("/backend-api/wham/rate-limit-reset-credits/consume");
  must(accounts->reset_quota(kOwner, service, first, kResetConfirmation));
  EXPECT_EQ(provider.count("/backend-api/wham/rate-limit-reset-credits/consume"), consumed);
}

TEST_F(Flows, ARenewalWhoseRelayWasDeletedMeanwhileSavesNothing) {
  const std::string service = sign_in("旧账号");
  const StartedSignIn started =
      must(accounts->start_sign_in(kOwner, Provider::ChatGpt, "旧账号", service));
  {
    auto transaction = must(relay_file.begin());
    transaction.store().accounts[0].services.clear();
    must(transaction.commit());
  }
  const std::string accounts_before = folder.read("provider-oauth.json");
  provider.approve();
  clock.advance(std::chrono::seconds(started.interval));
  EXPECT_EQ(failure_of(accounts->poll_sign_in(kOwner, started.login_id)),
            "该服务不存在，请刷新后重试");
  EXPECT_TRUE(relay_file.load().value().accounts[0].services.empty());
  EXPECT_EQ(folder.read("provider-oauth.json"), accounts_before);
}

TEST_F(Flows, ASignInAgainReplacesTokensThatCanNoLongerBeOpened) {
  const std::string service = sign_in("旧账号");
  const Binding binding = binding_of(service);
  // Sealed with a key that this machine does not hold, as after a move to another profile.
  const SecretSealer elsewhere{{"test.pelmora", folder / "other-keys"}};
  must(store().edit([&](AccountFile& file) -> Result<> {
    file.accounts[0].access_token = must(elsewhere.seal("at-elsewhere"));
    file.accounts[0].refresh_token = must(elsewhere.seal("rt-elsewhere"));
    return {};
  }));
  EXPECT_EQ(failure_of(accounts->status(kOwner, service, false)), kReloginNeeded);

  const StartedSignIn started =
      must(accounts->start_sign_in(kOwner, Provider::ChatGpt, "旧账号", service));
  provider.approve();
  clock.advance(std::chrono::seconds(started.interval));
  const SignInProgress done = must(accounts->poll_sign_in(kOwner, started.login_id));
  ASSERT_EQ(done.status, "complete");
  EXPECT_EQ(done.saved->id, service);
  EXPECT_EQ(must(store().find(kOwner, binding)).generation, 2u);
  EXPECT_FALSE(must(accounts->status(kOwner, service, false)).needs_login);
}

TEST_F(Flows, ASignInAgainRebindsARelayWhoseAccountIsNoLongerKept) {
  const std::string service = sign_in("旧账号");
  const Binding binding = binding_of(service);
  // As after the account file was removed, or written over by a copy that did not know it.
  must(store().edit([](AccountFile& file) -> Result<> {
    file.accounts.clear();
    return {};
  }));
  EXPECT_EQ(failure_of(accounts->status(kOwner, service, false)), kReloginNeeded);

  const StartedSignIn started =
      must(accounts->start_sign_in(kOwner, Provider::ChatGpt, "旧账号", service));
  provider.approve();
  clock.advance(std::chrono::seconds(started.interval));
  const SignInProgress done = must(accounts->poll_sign_in(kOwner, started.login_id));
  ASSERT_EQ(done.status, "complete");
  EXPECT_EQ(done.saved->id, service);
  EXPECT_EQ(done.saved->summary.services.at(0).oauth, binding);
  const Account account = must(store().find(kOwner, binding));
  EXPECT_EQ(account.identity, "sub-1:ws-1");
  EXPECT_EQ(account.generation, 1u);
  EXPECT_FALSE(must(accounts->status(kOwner, service, false)).needs_login);
}

TEST_F(Flows, MaintenanceRemovesUnboundAccountsUnlessTheRelayFileIsDamaged) {
  const std::string kept = sign_in("留下");
  const std::string dropped = sign_in("删除");
  const Binding dropped_binding = binding_of(dropped);
  {
    auto transaction = must(relay_file.begin());
    std::erase_if(transaction.store().accounts[0].services,
                  [&](const auto& service) { return service.id == dropped; });
    must(transaction.commit());
  }

  const std::string intact = folder.read("custom-relay.json");
  folder.write("custom-relay.json", "{damaged");
  testing::internal::CaptureStderr();
  accounts->maintain();
  // A line of its own, as the other lines of the accounts are.
  EXPECT_THAT(
      split_lines(testing::internal::GetCapturedStderr()),
      testing::Contains("provider oauth skipped cleanup: provider configuration unavailable"));
  EXPECT_EQ(store().accounts().size(), 2u);

  folder.write("custom-relay.json", intact);
  accounts->maintain();
  EXPECT_EQ(store().accounts().size(), 1u);
  EXPECT_FALSE(store().find(kOwner, dropped_binding));
  EXPECT_TRUE(store().find(kOwner, binding_of(kept)));
}

TEST_F(Flows, MaintenanceRenewsTheTokensThatEndWithinAMinuteUnlessTheyNeedASignIn) {
  const Binding due = binding_of(sign_in("到期"));
  const Binding fresh = binding_of(sign_in("未到期"));
  const Binding revoked = binding_of(sign_in("需重登"));
  const std::int64_t now = accounts->refresher().now();
  must(store().edit([&](AccountFile& file) -> Result<> {
    file.accounts[0].expires_at = now + 60;
    file.accounts[1].expires_at = now + 61;
    file.accounts[2].expires_at = now - 1;
    file.accounts[2].reauth = true;
    return {};
  }));
  const int exchanged = provider.exchanges();

  testing::internal::CaptureStderr();
  accounts->maintain();
  ASSERT_TRUE(eventually([&] { return must(store().find(kOwner, due)).generation == 2; }));
  EXPECT_EQ(provider.exchanges(), exchanged + 1);
  EXPECT_EQ(must(store().find(kOwner, fresh)).generation, 1u);
  EXPECT_EQ(must(store().find(kOwner, revoked)).generation, 1u);
  // A revoked account is not even tried, so no failed refresh is reported for it.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              Not(HasSubstr("provider oauth background refresh failed")));
}

TEST_F(Flows, AStoreThatCannotBeLoadedIsSaidToBeUnavailableOnceARun) {
  folder.write("provider-oauth.json", "{damaged");
  restart();
  testing::internal::CaptureStderr();
  accounts->maintain();
  accounts->maintain();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::ranges::count(split_lines(said), "provider oauth credential store unavailable"),
            1);
}

}  // namespace
}  // namespace pelmora::accounts
