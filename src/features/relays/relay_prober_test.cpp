#include "features/relays/relay_prober.h"

#include "core/net/testing/scripted_server.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "features/relays/relays.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::relays {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kOwner = "user-1";
// Relays echo a refused key as it is, or with its slash escaped.
constexpr std::string_view kKey = "sk-echoed/0123456789";

class Prober : public testing::Test {
 protected:
  std::string add() {
    return must(relays_.save(
                    kOwner,
                    {.name = "回声", .base_url = relay_.url("/v1/"), .api_key = std::string(kKey)}))
        .id;
  }

  const TempDir folder_;
  const SecretSealer sealer_{{"test.pelmora", folder_ / "keys"}};
  RelayFile file_{folder_.path(), sealer_};
  NoAccounts accounts_;
  Relays relays_{file_, accounts_};
  codex::TestCodexHome home_;
  RelayProber prober_{relays_, home_.config, {}, home_.clock};
  net::ScriptedServer relay_;
};

TEST_F(Prober, ARefusalIsToldAndNeitherItsLogNorItsShownErrorHoldsTheKey) {
  const std::string id = add();
  relay_.reply(net::Reply::json(
      R"({"error":{"message":"Incorrect API key provided: sk-echoed\/0123456789"},)"
      R"("key":"sk-echoed/0123456789"})",
      401));
  testing::internal::CaptureStderr();
  const RelayTestResult tested = must(prober_.test(kOwner, id, std::nullopt, {}));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(relay_.request(0).path, "/v1/responses");
  EXPECT_EQ(relay_.request(0).headers.get("authorization"), "Bearer " + std::string(kKey));
  EXPECT_FALSE(tested.ok);
  EXPECT_EQ(tested.status, 401);
  EXPECT_EQ(tested.model, "gpt-5.2");
  EXPECT_EQ(tested.message, "API Key 无效或没有权限");
  EXPECT_THAT(log, HasSubstr("custom relay test " + relay_.url("/v1/responses") + " -> 401: "));
  EXPECT_THAT(log, Not(HasSubstr("0123456789")));
  EXPECT_EQ(tested.upstream_error, "Incorrect API key provided: ********");

  // A long error is cut after the key is masked, so no start of the key is left at its end.
  const std::string padding(296, 'x');
  relay_.reply(net::Reply::json(
      R"({"error":{"message":")" + padding + "sk-echoed\\/0123456789" + R"("}})", 403));
  const auto shown = must(prober_.test(kOwner, id, std::nullopt, {})).upstream_error.value();
  EXPECT_EQ(shown, padding + "****…");

  relay_.reply(net::Reply::json(R"({"data":[{"id":"a"},"b",{"id":"a"},{"id":""},7]})"));
  const ModelListResult listed = must(prober_.list_models(kOwner, id, std::nullopt, {}));
  EXPECT_EQ(relay_.request(2).path, "/v1/models");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.models, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listed.status_code, std::nullopt);
}

}  // namespace
}  // namespace pelmora::relays
