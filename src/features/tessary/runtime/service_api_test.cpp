#include "features/tessary/runtime/service_api.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/net/testing/scripted_server.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

TEST(ServiceRunApi, CallsTheServiceWithTheSessionAndChecksWhatItGives) {
  net::ScriptedServer service;
  std::optional<ServiceSession> session;
  ServiceRunApi api(
      {.client_identity = {{"x-client", "pelmora"}}, .session = [&] { return session; }});
  EXPECT_EQ(failure_of(api.create_run_credential("personal")), "请先登录");
  EXPECT_TRUE(service.requests().empty());

  session = ServiceSession{"tok", service.url(), "team-1"};
  const std::string token = "1ab_" + std::string(43, 'x');
  service.reply(net::Reply::json(R"({"token":")" + token + R"(","credentialId":"c1"})"));
  service.reply(net::Reply::json(R"({"token":"short","credentialId":"c2"})"));
  service.reply(net::Reply::json(R"({"revoked":true})"));
  service.reply(net::Reply::json(R"({"error":{"code":"x","message":"推送未送达"}})", 502));

  const RunCredential credential = must(api.create_run_credential("team-2"));
  EXPECT_EQ(credential.token, token);
  EXPECT_EQ(failure_of(api.create_run_credential("personal")), "任务计费凭据不合法");
  must(api.revoke_run_credential("c1"));
  EXPECT_EQ(failure_of(api.deliver_notification({"n1", "turn_completed", "phone", "opaque"}, {})),
            "推送未送达");

  const auto created = service.request(0);
  EXPECT_EQ(std::tuple(created.method, created.path),
            std::tuple("POST", "/api/tessary/run-credentials"));
  EXPECT_EQ(created.headers.get("authorization"), "Bearer tok");
  EXPECT_EQ(created.headers.get("x-workspace-id"), "team-2");
  EXPECT_EQ(created.headers.get("x-client"), "pelmora");
  EXPECT_EQ(created.body, R"({"billingScopeId":"team-2"})");
  const auto revoked = service.request(2);
  EXPECT_EQ(std::tuple(revoked.method, revoked.body),
            std::tuple("DELETE", std::string(R"({"credentialId":"c1"})")));
  EXPECT_EQ(revoked.headers.get("x-workspace-id"), "team-1");
  EXPECT_EQ(service.request(3).body,
            R"({"notificationId":"n1","kind":"turn_completed","phoneDeviceId":"phone",)"
            R"("opaqueThreadToken":"opaque"})");
}

}  // namespace
}  // namespace pelmora::tessary::runtime
