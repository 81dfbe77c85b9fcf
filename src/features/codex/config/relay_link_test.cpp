#include "features/codex/config/relay_link.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/testing/scripted_server.h"
#include "core/product/product.h"
#include "core/store/files.h"
#include "features/codex/config/context_window.h"
#include "features/codex/config/settings.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// The id token is a well-formed JWT without claims, as Codex insists.
constexpr std::string_view kChatGptSignIn = R"({
  "auth_mode": "chatgpt", "OPENAI_API_KEY": null, "last_refresh": "2099-01-01T00:00:00Z",
  "tokens": {"id_token": "e30.e30.c2ln", "access_token": "access", "refresh_token": "refresh"}})";

class RelayLinkTest : public testing::Test {
 protected:
  RelayStatus apply() { return must(link.apply(relay)); }
  toml::Document config() { return must(home.config.read()); }
  json::Value auth() { return must(json::parse(home.read("auth.json"))); }
  void choose_window(std::optional<std::int64_t> window) {
    must(store_context_window_override(settings, {.global = window}));
  }
  void user_sets(const toml::Path& path, const toml::Value& value) {
    toml::Document document = config();
    must(document.set(path, value));
    home.write("config.toml", document.text());
  }

  TestCodexHome home;
  SettingsStore settings{home / "settings.json"};
  int applied = 0;
  RelayLink link{home.config, settings, client_identity_headers({.version = "1.2.3"}),
                 [this] { ++applied; }};
  RelayConfig relay{
      "http://127.0.0.1:43127/v1", "pelmoralocal-1", "gpt-ours", "p1", "Pelmora", std::nullopt};
};

TEST_F(RelayLinkTest, WritesAFreshHomeAndTakesItAllBack) {
  choose_window(300'000);
  const RelayStatus status = apply();
  EXPECT_EQ(home.read("config.toml"), R"(model_provider = "custom"
model = "gpt-ours"
model_context_window = 300000

[model_providers.custom]
name = "Pelmora"
base_url = "http://127.0.0.1:43127/v1"
wire_api = "responses"
requires_openai_auth = true
supports_websockets = false
experimental_bearer_token = "pelmoralocal-1"
http_headers = { "x-pelmora-client" = "desktop", "x-pelmora-client-version" = "1.2.3", "x-pelmora-client-channel" = "web", "x-pelmora-client-platform" = "windows" }
)");
  EXPECT_EQ(status.config_owner, "desktop");
  EXPECT_EQ(status.applied_via, "direct");
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(codex_config_targets_desktop_client(home.config));
  for (const char* file : {"config.toml", "auth.json", ".pelmora-snapshot/state.json"}) {
    EXPECT_TRUE(must(platform::is_owner_only(home / file))) << file;
  }

  apply();
  EXPECT_THAT(home.backups(), IsEmpty()) << "nothing changed";

  must(link.clear());
  EXPECT_EQ(home.read("config.toml"), "");
  EXPECT_FALSE(home.has("auth.json"));
  EXPECT_FALSE(home.has(".pelmora-snapshot"));
  EXPECT_FALSE(home.has(".pelmora.lock"));
}

TEST_F(RelayLinkTest, ClearRunsItsFollowUpAndKeepsTheSnapshotOfAnApplyThatCameMeanwhile) {
  std::function<Result<>()> follow_up;
  const RelayLink clearing{home.config, settings, client_identity_headers({}), [] {},
                           [&] { return follow_up(); }};
  apply();
  follow_up = [] { return Result<>(fail("cleanup refused")); };
  EXPECT_EQ(failure_of(clearing.clear()), "cleanup refused");
  EXPECT_TRUE(home.has(".pelmora-snapshot/state.json"));

  // The follow-up runs without the lock, so another apply can come in before the snapshot goes.
  follow_up = [&] {
    relay.api_key = "pelmoralocal-2";
    apply();
    return Result<>();
  };
  must(clearing.clear());
  EXPECT_TRUE(home.has(".pelmora-snapshot/state.json"));
  EXPECT_NE(home.read("config.toml").find("pelmoralocal-2"), std::string::npos);

  follow_up = [] { return Result<>(); };
  must(clearing.clear());
  EXPECT_FALSE(home.has(".pelmora-snapshot"));
  EXPECT_EQ(home.read("config.toml"), "");
}

TEST_F(RelayLinkTest, ClearKeepsTheSnapshotOfAnApplyMeanwhileThatWroteTheSameOne) {
  // A stop and a start from another window, with the same relay: the new snapshot reads as the
  // old one, but without it the next clear would not know the user's own key.
  home.write("config.toml", "model_provider = \"theirs\"\nmodel = \"their-model\"\n");
  home.write("auth.json", R"({"OPENAI_API_KEY":"sk-theirs","auth_mode":"apikey"})");
  std::function<Result<>()> follow_up = [] { return Result<>(); };
  const RelayLink clearing{home.config, settings, client_identity_headers({.version = "1.2.3"}),
                           [] {}, [&] { return follow_up(); }};
  apply();
  follow_up = [&] {
    follow_up = [] { return Result<>(); };
    apply();
    return Result<>();
  };
  must(clearing.clear());
  EXPECT_TRUE(home.has(".pelmora-snapshot/state.json"));
  EXPECT_THAT(own_provider_ids(config()), ElementsAre("custom"));

  must(clearing.clear());
  EXPECT_EQ(auth(), must(json::parse(R"({"OPENAI_API_KEY":"sk-theirs","auth_mode":"apikey"})")));
  EXPECT_EQ(config()["model"].text(), "their-model");
}

TEST_F(RelayLinkTest, RealCodexUsesTheRelayAndThenItsOwnSignIn) {
  net::ScriptedServer server;
  server.reply_by([](const net::RecordedRequest&) {
    return net::Reply{.headers = {{"content-type", "text/event-stream"}},
                      .body = R"(data: {"type":"response.completed","response":{"id":"r"}})"
                              "\n\n"};
  });
  relay.base_url = server.url("/v1");
  home.write("auth.json", kChatGptSignIn);
  // Codex refuses to start with any one of these.
  home.write("config.toml",
             "profile = 'work'\nmodel_catalog_json = 'gone.json'\n[profiles.work]\n"
             "[model_providers.custom]\nname = 'Old'\nwire_api = 'chat'\n");
  std::vector<std::string> codes;
  for (const ConfigChange& change : apply().config_changes) codes.push_back(change.code);
  EXPECT_THAT(codes, ElementsAre("removed_profile_pointer", "rewrote_wire_api",
                                 "removed_external_model_catalog"));

  const auto turn = home.run_codex({"exec", "--skip-git-repo-check", "hello"});
  ASSERT_TRUE(turn.succeeded()) << turn.errors;
  const net::RecordedRequest request = server.requests().back();
  EXPECT_EQ(request.path, "/v1/responses");
  EXPECT_EQ(request.headers.get("authorization"), "Bearer pelmoralocal-1");
  EXPECT_EQ(request.headers.get("x-pelmora-client"), "desktop");
  EXPECT_EQ(request.headers.get("x-pelmora-client-version"), "1.2.3");
  EXPECT_EQ(must(json::parse(request.body))["model"], "gpt-ours");

  must(link.clear());
  EXPECT_EQ(auth(), must(json::parse(kChatGptSignIn)));
  const auto login = home.run_codex({"login", "status"});
  EXPECT_TRUE(login.succeeded());
  EXPECT_THAT(login.errors, HasSubstr("Logged in using ChatGPT"));
}

TEST_F(RelayLinkTest, AwkwardFilesSurviveByteForByte) {
  for (const std::string original : {
           "# only a comment",
           "\xEF\xBB\xBF# 注释\r\nmodel   =  'mine'   # why\r\n\r\n[features]\r\nx = true",
           "#:schema https://example.test/s.json\n# servers\n[mcp_servers.a]\ncommand = 'a'\n\n\n",
           "developer_instructions = \"\"\"\n[model_providers.custom]\nmodel = \"x\"\n\"\"\"\n",
           "model_providers.other.name = \"O\"\n\"quoted key\".'x.y' = 1\n",
           "[model_providers.a]\nname = 'A'\n[projects.'C:\\Users\\我']\ntrust_level = 'trusted'\n"
           "[model_providers.a.http_headers]\nx = 'y'\n# base_url = 'old'\n\n[tui]\n",
           "[model_providers]\nother = { name = 'O' } # inline\n",
           "notify = [\n  'a', # first\n  'b',\n]\n[[skills.config]]\npath = 'a'\n"
           "[[skills.config]]\n\tpath = 'b'\n\tenabled = false\n",
           "a = 1\r\nb = 2\n[mcp_servers.x]\nenv = {\n  A = '1',\n}\n",
       }) {
    SCOPED_TRACE(original);
    home.write("config.toml", original);
    apply();
    EXPECT_TRUE(codex_config_targets_desktop_client(home.config));

    const std::string linked = home.read("config.toml");
    const auto lines = split_lines(trim_start(linked, "\xEF\xBB\xBF"));
    auto next = lines.begin();
    for (const std::string_view line : split_lines(trim_start(original, "\xEF\xBB\xBF"))) {
      next = std::find(next, lines.end(), line);
      ASSERT_NE(next++, lines.end()) << "lost " << line << " in\n" << linked;
    }

    must(link.clear());
    EXPECT_EQ(home.read("config.toml"), original);
  }
}

TEST_F(RelayLinkTest, ClearRestoresTheFirstOriginalsButNotTheSelection) {
  const std::string rest =
      "model = \"theirs\"\nmodel_context_window = 111\n\n"
      "[model_providers.custom] # mine\nname='Theirs'\n# "
      "note\nbase_url='https://t.test'\n\n[tui]\n";
  home.write("config.toml", "model_provider = 'custom'\n" + rest);
  home.write("auth.json", R"({"OPENAI_API_KEY":"sk-theirs"})");
  for (const int round : {1, 2}) {
    relay.api_key = "direct-key-" + std::to_string(round);
    choose_window(400'000 + round);
    apply();
  }
  EXPECT_EQ(config()["model"].text(), "gpt-ours");
  EXPECT_EQ(config()["model_context_window"].integer(), 400'002);

  // Codex refreshes its tokens in the meantime.
  json::Value refreshed = auth();
  (*refreshed.as_object())["tokens"] = "fresh";
  home.write("auth.json", json::to_text(refreshed));

  must(link.clear());
  EXPECT_EQ(home.read("config.toml"), rest);
  EXPECT_EQ(json::to_text(auth()), R"({"OPENAI_API_KEY":"sk-theirs","tokens":"fresh"})");
}

TEST_F(RelayLinkTest, AuthJsonKeepsItsLayout) {
  // As Codex writes it, as a person edits it, and without the members that apply adds.
  const std::string codex = std::string(kChatGptSignIn);
  const std::string by_hand =
      "{\r\n\t\"tokens\" : {\"b\": 1,  \"a\": 2},\r\n\t\"zeta\" : \"\\u00e9\"\r\n}\r\n";
  const std::string keyed = R"({"z":1,"OPENAI_API_KEY":"sk-theirs","a":[1.50, 2]})";
  const std::string escaped = R"({"OPENAI_API_KEY":"sk-\u0041\/b","auth_mode":"api\u006bey"})";
  for (const auto& [original, applied] : std::vector<std::pair<std::string, std::string>>{
           {codex, R"({
  "auth_mode": "apikey", "OPENAI_API_KEY": "pelmoralocal-1", "last_refresh": "2099-01-01T00:00:00Z",
  "tokens": {"id_token": "e30.e30.c2ln", "access_token": "access", "refresh_token": "refresh"}})"},
           {by_hand,
            "{\r\n\t\"tokens\" : {\"b\": 1,  \"a\": 2},\r\n\t\"zeta\" : \"\\u00e9\",\r\n"
            "\t\"OPENAI_API_KEY\" : \"pelmoralocal-1\",\r\n\t\"auth_mode\" : \"apikey\"\r\n}\r\n"},
           {keyed,
            R"({"z":1,"OPENAI_API_KEY":"pelmoralocal-1","a":[1.50, 2],"auth_mode":"apikey"})"},
           {escaped, R"({"OPENAI_API_KEY":"pelmoralocal-1","auth_mode":"api\u006bey"})"},
       }) {
    SCOPED_TRACE(original);
    home.write("auth.json", original);
    // A second apply finds our key in the file and the user's in the snapshot.
    for (int round = 0; round < 2; ++round) {
      apply();
      EXPECT_EQ(home.read("auth.json"), applied);
    }
    must(link.clear());
    EXPECT_EQ(home.read("auth.json"), original);
    std::filesystem::remove_all(home / kSnapshotFolder);
  }
}

TEST_F(RelayLinkTest, ClearPutsBackTheirCustomTableInItsOwnWords) {
  for (const std::string original : {
           "[model_providers.custom]\nname = 'Theirs'\n[model_providers.custom.http_headers]\nA = "
           "'b'\n",
           "[model_providers]\ncustom = { name = 'Theirs', base_url = 'https://t.test' } # mine\n",
           // Nothing that Codex could read, but it is theirs all the same.
           "model_providers.custom = 'weird'\n",
           "[[model_providers.custom]]\nname = 'a'\n\n[[model_providers.custom]]\nname = 'b'\n",
       }) {
    SCOPED_TRACE(original);
    home.write("config.toml", original);
    apply();
    EXPECT_TRUE(codex_config_targets_desktop_client(home.config));
    must(link.clear());
    EXPECT_EQ(home.read("config.toml"), original);
  }
}

TEST_F(RelayLinkTest, LaterChoicesOfTheUserStay) {
  choose_window(400'000);
  apply();
  choose_window(std::nullopt);
  user_sets({"model"}, "picked");
  apply();
  EXPECT_FALSE(config()["model_context_window"].exists());

  user_sets({"model_context_window"}, 5);
  apply();
  home.write("auth.json", kChatGptSignIn);
  must(link.clear());
  EXPECT_EQ(home.read("config.toml"), "model = \"picked\"\nmodel_context_window = 5\n");
  EXPECT_EQ(home.read("auth.json"), kChatGptSignIn);
}

TEST_F(RelayLinkTest, ClearTakesOurCatalogAndItsModelsAlong) {
  home.write("config.toml", "model = \"mine\"\n");
  apply();
  user_sets({"model"}, "relay--model");
  user_sets({"model_catalog_json"}, to_utf8(home.write(kCatalogFile, "{}")));
  home.write(kCatalogMetaFile, "{}");
  EXPECT_THAT(apply().config_changes, IsEmpty());

  must(link.clear());
  EXPECT_EQ(home.read("config.toml"), "model = \"mine\"\n");
  EXPECT_FALSE(home.has(kCatalogFile) || home.has(kCatalogMetaFile));
}

TEST_F(RelayLinkTest, ClearRemovesOnlyWhatIsOursEvenWithoutASnapshot) {
  const std::string theirs =
      "model_provider = 'custom'\nmodel = 'a--b'\n[model_providers.custom]\nname = 'T'\n";
  home.write("config.toml",
             theirs + "[model_providers.relay.http_headers]\nx-pelmora-client = 'desktop'\n");
  home.write("auth.json", R"({"OPENAI_API_KEY":"pelmoralocal-0","auth_mode":"apikey","x":1})");
  home.write(".pelmora-snapshot/state.json", "damaged");
  must(link.clear());
  EXPECT_EQ(home.read("config.toml"), theirs);
  EXPECT_EQ(json::to_text(auth()), R"({"x":1})");

  std::filesystem::remove_all(home.path());
  must(link.clear());
  EXPECT_FALSE(std::filesystem::exists(home.path()));
}

TEST_F(RelayLinkTest, MalformedFilesAndBadArgumentsChangeNothing) {
  for (const auto& [toml, json, message] :
       std::vector<std::array<std::string, 3>>{{"a = ", "{}", "解析 config.toml 失败："},
                                               {"# \xFF", "{}", "读取 config.toml 失败："},
                                               {"", "[]", "解析 auth.json 失败："}}) {
    home.write("config.toml", toml);
    home.write("auth.json", json);
    EXPECT_THAT(failure_of(link.apply(relay)), StartsWith(message));
    EXPECT_THAT(failure_of(link.clear()), StartsWith(message));
    EXPECT_EQ(home.read("config.toml"), toml);
    EXPECT_EQ(home.read("auth.json"), json);
  }
  home.write("auth.json", "{}");
  EXPECT_FALSE(link.apply({.base_url = "https://a.test", .api_key = " "}));
  EXPECT_FALSE(link.apply({.base_url = "http://a.test", .api_key = "k"}));
  // Codex will not load a configuration whose provider has a blank name.
  for (const char* name : {"", " \t"}) {
    EXPECT_EQ(
        failure_of(link.apply({.base_url = relay.base_url, .api_key = "k", .provider_name = name})),
        "服务商名称不能为空。");
  }
  EXPECT_EQ(home.read("config.toml"), "");
  EXPECT_FALSE(home.has(".pelmora-snapshot"));
  EXPECT_EQ(applied, 0);
}

TEST_F(RelayLinkTest, FailedWriteOfConfigPutsTheOtherFilesBack) {
  // Reads as an empty file, but there is no folder to write its target in.
  std::filesystem::create_symlink("/proc/self/no-such-folder/config.toml", home / "config.toml");
  home.write("auth.json", kChatGptSignIn);
  EXPECT_THAT(failure_of(link.apply(relay)), StartsWith("写入 config.toml 失败："));
  EXPECT_EQ(home.read("auth.json"), kChatGptSignIn);
  EXPECT_FALSE(home.has(".pelmora-snapshot/state.json"));
}

TEST_F(RelayLinkTest, StatusReportsDrift) {
  const auto status = [&] { return must(inspect_codex_relay_link(home.config)); };
  EXPECT_TRUE(status().config_readable);
  EXPECT_THAT(apply().link_drift, IsEmpty());

  user_sets({"model_providers", "custom", "base_url"}, "https://else.test");
  user_sets({"model_providers", "custom", "experimental_bearer_token"}, "else");
  EXPECT_THAT(status().link_drift, ElementsAre("baseUrlMismatch", "bearerTokenMismatch"));

  home.write("config.toml", "");
  home.write(".cc-switch/cc-switch.db", "");
  EXPECT_THAT(status().link_drift, ElementsAre("modelProviderMismatch", "providerMissing"));
  EXPECT_TRUE(status().third_party_switcher);

  home.write("config.toml", "[");
  EXPECT_FALSE(status().config_readable);
}

TEST_F(RelayLinkTest, LegacyKeysAreRetiredOnlyWhenTheyCannotBeTheUsers) {
  const auto survives = [&] {
    user_sets({"model_auto_compact_token_limit"}, 900'000);
    link.retire_legacy_keys();
    return config()["model_auto_compact_token_limit"].exists();
  };
  EXPECT_TRUE(survives()) << "the provider is not ours";
  apply();
  EXPECT_TRUE(survives()) << "this version applied it";
  std::filesystem::remove_all(home / kSnapshotFolder);
  choose_window(400'000);
  EXPECT_TRUE(survives()) << "the user chose a window";
  choose_window(std::nullopt);
  EXPECT_FALSE(survives());
}

TEST_F(RelayLinkTest, StoredWindowSettingIsReadLeniently) {
  const auto read_back = [&](std::string_view stored) {
    must(settings.put("codex.contextWindowOverride", must(json::parse(stored))));
    return must(read_context_window_setting(settings));
  };
  EXPECT_EQ(json::to_text(read_back("300000")),
            R"({"mode":"global","global":300000,"perModel":{},"billingThreshold":272000,)"
            R"("activeOverrides":[300000]})");
  EXPECT_EQ(read_back(R"("x")").global, std::nullopt);
  EXPECT_THAT(read_back(R"({"mode":"perModel","global":500000,"perModel":{"a":1,"b":272000}})")
                  .active_overrides,
              ElementsAre(272'000));
}

}  // namespace
}  // namespace pelmora::codex
