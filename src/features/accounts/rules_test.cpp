// The readers of the provider's loosely typed answers.

#include <limits>

#include "core/json/json.h"
#include "features/accounts/account_service.h"
#include "features/accounts/quota.h"
#include "features/accounts/testing/fake_provider.h"
#include "features/accounts/token_refresh.h"
#include "support/expect.h"

namespace pelmora::accounts {
namespace {

json::Value parsed(std::string_view text) {
  return must(json::parse(text));
}

TEST(Rules, IntegerFieldsTakeDecimalTextsOnly) {
  const json::Value object = parsed(
      R"({"a":3600,"b":"3600","c":"+7","d":"3600.0","e":3600.5,"f":"","g":"-","h":"-5","i":"+-5","j":18446744073709551615})");
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"a", 3600}, {"b", 3600}, {"c", 7},  {"d", -1}, {"e", -1},
      {"f", -1},   {"g", -1},   {"h", -5}, {"i", -1}, {"j", -1}};
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(json_i64_field(object, name, -1), expected) << name;
}

TEST(Rules, RefusalsBecomeTheUsersMessages) {
  const std::vector<std::tuple<int, const char*, const char*>> cases = {
      {200, R"({"error":null})", "账号服务暂时无法完成授权，请稍后重试。"},
      {400, R"({"error":"invalid_grant"})",
       "账号授权已失效，请在 Pelmora Switch 中重新登录该账号。"},
      {400, R"({"error":{"code":"refresh_token_reused"}})",
       "账号授权已失效，请在 Pelmora Switch 中重新登录该账号。"},
      {401, "null", "账号授权已失效，请在 Pelmora Switch 中重新登录该账号。"},
      {429, "{}", "账号服务请求过于频繁，请稍后重试。"},
      {407, "{}", "无法通过当前系统代理连接账号授权服务，请检查代理认证设置后重试。"},
      {403, "{}", "授权服务拒绝了当前请求，请检查网络环境及供应商的访问限制。"},
      {502, "null", "账号服务暂时无法完成授权，请稍后重试。"},
  };
  for (const auto& [status, body, message] : cases) {
    EXPECT_EQ(failure_of(classify_account_service_reply({status, parsed(body)})), message) << body;
  }
  EXPECT_TRUE(classify_account_service_reply({200, parsed("{}")}));
  EXPECT_EQ(failure_of(required_string_field(parsed(R"({"a":"x\u0085y"})"), "a")),
            "账号服务返回的数据不完整，请重新登录。");
}

TEST(Rules, ATokenAnswerFillsTheAccount) {
  const ProviderAddresses provider{.auth_claim = "https://api.openai.com/auth"};
  const std::string access = FakeProvider::signed_token(
      R"({"sub":"s","exp":5000,"email":"a@b.c","https://api.openai.com/auth":{"chatgpt_account_id":"w"}})");
  const auto apply = [&](Account account, std::string answer) {
    return std::pair(apply_token_response(account, parsed(answer), provider, 1000), account);
  };

  auto [filled, account] =
      apply({.refresh_token = "old"}, R"({"access_token":")" + access + R"(","expires_in":"60"})");
  ASSERT_TRUE(filled);
  EXPECT_EQ(account.identity, "s:w");
  EXPECT_EQ(account.label, "a@b.c");
  EXPECT_EQ(account.expires_at, 1060);
  EXPECT_EQ(account.refresh_token, "old");

  EXPECT_EQ(
      apply({.refresh_token = "old"}, R"({"access_token":")" + access + R"("})").second.expires_at,
      5000);
  // A lifetime beyond what the clock can count lasts as long as it can.
  EXPECT_EQ(apply({.refresh_token = "old"},
                  R"({"access_token":")" + access + R"(","expires_in":9223372036854775807})")
                .second.expires_at,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(failure_of(apply({.identity = "s:other", .refresh_token = "r"},
                             R"({"access_token":")" + access + R"("})")
                           .first),
            "登录账号或工作区与原账号不一致，请添加为新的供应商。");
  EXPECT_EQ(failure_of(apply({}, R"({"access_token":")" + access + R"("})").first),
            "授权响应缺少续期凭据，请重新登录。");
  EXPECT_EQ(failure_of(apply({}, R"({"access_token":"opaque"})").first),
            "授权响应缺少 ChatGPT 工作区信息。");
  EXPECT_TRUE(decode_jwt_claims("a.eyJhIjoxfQ==.c").is_null());
  EXPECT_EQ(decode_jwt_claims("a.eyJhIjoxfQ.c")["a"].as_u64(), 1u);
}

TEST(Rules, UsageAnswersBecomeWindows) {
  const QuotaSnapshot snapshot = must(parse_usage_answer(parsed(R"({
    "plan_type": "pro\u0007",
    "rate_limit": {"allowed": false, "primary_window": {"used_percent": 120, "reset_at": "2025-01-01T00:00:00+08:00"},
                   "secondary_window": {"used_percent": "37.5", "reset_at": 0, "reset_after_seconds": 3600}},
    "code_review_rate_limit": {"primary_window": {"used_percent": -5}},
    "additional_rate_limits": [{"limit_name": "图片", "rate_limit": {"primary_window": {}}}, {}, {"rate_limit": {"primary_window": {}}}],
    "credits": {"balance": "12.50"}
  })"),
                                                         100));
  ASSERT_EQ(snapshot.windows.size(), 5u);
  EXPECT_EQ(snapshot.plan, "pro");
  EXPECT_EQ(snapshot.windows[0].remaining_percent, 0.0);
  EXPECT_EQ(snapshot.windows[0].reset_at, 1735660800);
  EXPECT_TRUE(snapshot.windows[0].limited && snapshot.windows[1].limited);
  EXPECT_EQ(snapshot.windows[1].remaining_percent, 62.5);
  EXPECT_EQ(snapshot.windows[1].reset_at, 3700);
  EXPECT_EQ(snapshot.windows[2].remaining_percent, 100.0);
  EXPECT_EQ(snapshot.windows[3].name, "图片");
  EXPECT_EQ(snapshot.windows[4].id, "extra-2:primary_window");
  EXPECT_EQ(snapshot.windows[4].name, "附加额度 3");
  EXPECT_EQ(snapshot.credit_balance, "12.5");
  EXPECT_THAT(json::to_text(snapshot.windows[2]),
              testing::HasSubstr(R"("remainingPercent":100.0)"));

  EXPECT_EQ(must(parse_usage_answer(parsed(R"({"credits":{"balance":100.0}})"), 0)).credit_balance,
            "100");
  EXPECT_FALSE(parse_usage_answer(parsed("{}"), 0));
}

TEST(Rules, ResetCreditsCountWhatIsAvailableAndUnexpired) {
  const ResetCredits credits = must(parse_reset_credits(parsed(R"({"credits": [
    {"status": "AVAILABLE", "expires_at": 500},
    {"status": "used"},
    {"expires_at": 50},
    {"reset_type": "other"}
  ]})"),
                                                        100));
  EXPECT_EQ(credits.available, 1u);
  EXPECT_EQ(credits.expirations, std::vector<std::int64_t>{500});
  EXPECT_EQ(credits.expires_at, 500);
  EXPECT_EQ(must(parse_reset_credits(parsed(R"({"available_count":"2"})"), 0)).available, 2u);
  // A count that is none gives way to the other spelling.
  const ResetCredits spelled = must(parse_reset_credits(
      parsed(R"({"available_count":"many","availableCount":3,"applicableAvailableCount":1})"), 0));
  EXPECT_EQ(spelled.available, 3u);
  EXPECT_EQ(spelled.applicable, 1u);
  EXPECT_FALSE(parse_reset_credits(parsed("{}"), 0));
  EXPECT_FALSE(parse_reset_credits(parsed("[1]"), 0));
}

}  // namespace
}  // namespace pelmora::accounts
