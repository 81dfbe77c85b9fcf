#include "features/codex/config/commands.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/ipc/testing/call.h"
#include "core/product/product.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using testing::HasSubstr;
using testing::Not;

class ConfigCommandsTest : public testing::Test {
 protected:
  ConfigCommandsTest() {
    register_config_commands(commands, codex, link, settings);
    register_transport_commands(commands, codex, [this] { return gateway; });
  }

  Result<json::Value> call(std::string_view command, const json::Object& arguments = {}) {
    return ipc::call(commands, command, json::to_text(arguments));
  }

  void apply() {
    must(ipc::call(commands, "apply_relay_config",
                   R"({"config":{"baseUrl":"http://127.0.0.1:43127/v1","apiKey":"SECRET-1",
                       "model":"m","providerId":"p","providerName":"Pelmora","via":"proxy"}})"));
  }

  void replace_in_config(std::string_view from, std::string_view to) {
    home.write("config.toml", replace_all(home.read("config.toml"), from, to));
  }

  Result<json::Value> save(const json::Value& opened, std::string content) {
    return call("save_codex_config_editor",
                {{"input", json::Object{{"expectedHash", opened["expectedHash"]},
                                        {"content", std::move(content)}}}});
  }

  TestCodexHome home;
  CodexConfig codex{home.environment().set("OPENAI_API_KEY", "SECRET-env"), home.clock};
  SettingsStore settings{home / "settings.json"};
  RelayLink link{codex, settings, client_identity_headers({}), [] {}};
  std::optional<GatewayRun> gateway = GatewayRun{43127, "run-1"};
  ipc::Commands commands;
};

TEST_F(ConfigCommandsTest, ARelayInArrayFormMayLeaveOutItsWay) {
  const auto apply_array = [&](std::string_view elements) {
    return ipc::call(commands, "apply_relay_config",
                     fmt::format(R"({{"config":["http://127.0.0.1:43127/v1","k",{}]}})", elements));
  };
  EXPECT_EQ(must(apply_array(R"("m","p","Pelmora")"))["appliedVia"], "direct");
  EXPECT_EQ(must(apply_array(R"("m","p","Pelmora",null)"))["appliedVia"], "direct");
  EXPECT_EQ(must(apply_array(R"("m","p","Pelmora","proxy")"))["appliedVia"], "proxy");
  EXPECT_EQ(failure_of(apply_array(R"("m","p")")),
            "invalid args `config` for command `apply_relay_config`: invalid length 4, expected "
            "struct RelayConfig with 6 elements");
}

TEST_F(ConfigCommandsTest, SnapshotExplainsTheFilesAndHoldsNoSecret) {
  home.write(kCatalogFile,
             R"({"models":[{"slug":"gpt"},{"slug":"k--m","display_name":"My relay · m"}]})");
  home.write("auth.json", R"({"tokens":{"refresh_token":"SECRET-2"}})");
  home.write("config.toml", R"(model_catalog_json = ".pelmora-model-catalog.json"
notify = ["ping", "--token", "SECRET-3"]
zeta = 1
[mcp_servers.z]
command = "z"
env.A = "SECRET-4"
[mcp_servers.morapel_hub]
enabled = false
[[skills.config]]
path = "/skills/review/SKILL.md"
enabled = false
[tui]
)");
  apply();
  const json::Value view = must(call("read_codex_config_snapshot"));
  EXPECT_THAT(json::to_text(view), Not(HasSubstr("SECRET")));
  EXPECT_EQ(view["managedStatus"], must(json::parse(R"({"level":"warning","source":"snapshot",
      "issues":[{"code":"envOpenaiApiKeySet","expected":null,"actual":null}]})")));
  EXPECT_EQ(view["digest"]["route"]["localPort"], 43127);
  EXPECT_EQ(view["digest"]["model"]["catalog"]["relayLabels"], json::Array{"My relay"});
  EXPECT_EQ(view["digest"]["scope"], must(json::parse(R"({
      "trustedProjects":[], "plugins":[], "features":[], "notify":"ping --token ********",
      "mcpServers":[{"name":"z","command":"z","enabled":true,"managed":false},
                    {"name":"morapel_hub","command":null,"enabled":false,"managed":true}],
      "skills":[{"name":"review","enabled":false,"managed":false}],
      "otherSections":["tui"], "otherTopKeys":["zeta"]})")));
  EXPECT_EQ(view["digest"]["reset"]["removes"], must(json::parse(R"([
      {"code":"provider","count":1,"detail":"custom"},
      {"code":"topKeys","count":2,"detail":"model_provider、model"},
      {"code":"modelCatalog","count":1,"detail":null},
      {"code":"authFields","count":2,"detail":"OPENAI_API_KEY、auth_mode"},
      {"code":"service","count":null,"detail":null}])")));

  must(call("clear_relay_config", {{"providerId", "someone-else"}}));
  const json::Value cleared = must(call("read_codex_config_snapshot"));
  EXPECT_EQ(cleared["digest"]["route"]["owner"], "official");
  EXPECT_EQ(cleared["digest"]["reset"]["available"], false);
}

TEST_F(ConfigCommandsTest, SnapshotMarksDriftAndOutlivesABrokenFile) {
  apply();
  replace_in_config("SECRET-1", "SECRET-2");
  json::Value view = must(call("read_codex_config_snapshot"));
  EXPECT_THAT(json::to_text(view), Not(HasSubstr("SECRET")));
  EXPECT_EQ(view["managedStatus"]["level"], "error");
  EXPECT_EQ(view["config"]["lineMarks"], must(json::parse(R"([{"line":1,"level":"expected"},
      {"line":6,"level":"expected"}, {"line":10,"level":"mismatch"}])")));

  home.write("config.toml", "api_key = SECRET\n#" + std::string(300'000, 'x'));
  view = must(call("read_codex_config_snapshot"));
  EXPECT_THAT(json::to_text(view), Not(HasSubstr("SECRET")));
  EXPECT_EQ(view["digest"]["parsed"], false);
  EXPECT_EQ(view["config"]["truncated"], true);
  EXPECT_EQ(view["managedStatus"]["issues"].elements()[0]["code"], "configParseFailed");
}

TEST_F(ConfigCommandsTest, EditorRestoresUntouchedSecretsAndRefusesBadSaves) {
  const std::string original = "a_key = 'one'\r\nb_key = 'two'\r\n[broken\r\n";
  home.write("config.toml", original);
  const json::Value opened = must(call("read_codex_config_editor"));
  EXPECT_EQ(opened["content"], "a_key = '<masked:1>'\r\nb_key = '<masked:2>'\r\n[broken\r\n");
  EXPECT_EQ(opened["expectedHash"], crypto::sha256_hex(original));

  EXPECT_EQ(failure_of(save(opened, "[")), "config.toml 语法错误，未保存任何改动，请检查编辑内容");
  must(save(opened, "b_key = '<masked:2>'\na_key = 'new'\n"));
  EXPECT_EQ(home.read("config.toml"), "b_key = 'two'\r\na_key = 'new'\r\n");
  EXPECT_EQ(home.read(".pelmora-backups/" + home.backups().at(0)), original);

  EXPECT_THAT(failure_of(save(opened, "")), HasSubstr("配置文件在编辑期间已被其它程序修改"));
}

TEST_F(ConfigCommandsTest, TransportIsRepairedOnlyForTheNoticeThatWasShown) {
  const auto notice = [&] { return must(call("read_codex_transport_notice")); };
  apply();
  const std::string healthy = home.read("config.toml");
  EXPECT_TRUE(notice().is_null());
  replace_in_config("supports_websockets = false", "supports_websockets = true");

  const json::Object shown = *notice().as_object();
  const auto repair_with = [&](const std::string& key, const char* value) {
    json::Object arguments = shown;
    arguments[key] = value;
    return failure_of(call("repair_codex_http_transport", arguments));
  };
  EXPECT_EQ(repair_with("generation", "run-0"), "transport_proxy_changed");
  // A stopped gateway is one that changed: its run is over.
  const auto running = std::exchange(gateway, std::nullopt);
  EXPECT_EQ(failure_of(call("repair_codex_http_transport", shown)), "transport_proxy_changed");
  gateway = running;
  EXPECT_EQ(repair_with("expectedHash", "0"), "transport_config_changed");
  EXPECT_EQ(repair_with("providerId", "other"), "transport_provider_changed");
  EXPECT_EQ(must(call("repair_codex_http_transport", shown)), true);
  EXPECT_EQ(home.read("config.toml"), healthy);

  gateway->rejected_websocket = true;
  EXPECT_EQ(notice()["requestRejected"], true);
  EXPECT_EQ(must(call("repair_codex_http_transport", *notice().as_object())), false);
  gateway->port = 1;
  EXPECT_TRUE(notice().is_null());
}

}  // namespace
}  // namespace pelmora::codex
