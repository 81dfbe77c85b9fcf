#include "features/workbuddy/workbuddy.h"

#include <atomic>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/net/blocking_http_client.h"
#include "core/net/testing/scripted_server.h"
#include "core/store/files.h"
#include "features/relays/relays.h"
#include "features/routes/testing/route_setup.h"
#include "features/workbuddy/config_files.h"
#include "features/workbuddy/gateway_server.h"
#include "features/workbuddy/models_file.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora::workbuddy {
namespace {

TEST(WorkBuddyRecords, ReadAndWriteAsStoredFilesExpect) {
  const auto binding = must(json::parse<ModelBinding>(R"({"providerId":"p","model":"m"})"));
  EXPECT_TRUE(binding.supports_tool_call);
  EXPECT_FALSE(binding.supports_images);
  EXPECT_EQ(
      json::to_text(binding),
      R"({"providerId":"p","model":"m","supportsImages":false,"supportsReasoning":false,"supportsToolCall":true})");
  EXPECT_FALSE(json::parse<ModelBinding>(R"({"providerId":"p","model":"m","label":"x"})"));
  // The array form needs only the first two; every later field has its default.
  EXPECT_EQ(must(json::parse<ModelBinding>(R"(["p","m"])")), binding);
  EXPECT_EQ(must(json::parse<ModelBinding>(R"(["p","m",null,"d"])")).display_menu_id, "d");
  EXPECT_FALSE(json::parse<ModelBinding>(R"(["p"])"));
  EXPECT_FALSE(json::parse<Ledger>(
      R"({"version":1,"installationId":"i","ownerUserId":"u","bindings":[{"providerId":"p","model":"m","x":1}],"knownEntries":[],"desiredEntries":[],"addedWhitelistIds":[],"pending":false})"));
  EXPECT_FALSE(json::parse<Ledger>(
      R"({"version":1,"installationId":"i","ownerUserId":"u","bindings":[],"knownEntries":[],"desiredEntries":[],"addedWhitelistIds":[]})"));

  const TempDir folder;
  EXPECT_TRUE(write_workbuddy_ledger(folder.path(), Ledger{.installation_id = "i"}));
  const std::string text = folder.read(".pelmora-workbuddy.json");
  EXPECT_NE(text.find("\"backupPath\": null\n}\n"), std::string::npos);
  EXPECT_TRUE(must(load_workbuddy_ledger(folder.path())));

  WorkBuddySettings settings{.installation_id = "i",
                             .accounts = {{"b", {"d", "t"}}, {"a", {"d", "t"}}}};
  EXPECT_TRUE(write_workbuddy_settings(folder / "workbuddy.json", settings));
  EXPECT_LT(folder.read("workbuddy.json").find("\"a\""),
            folder.read("workbuddy.json").find("\"b\""));
  folder.write("workbuddy.json", R"({"version":2,"installationId":"i","port":0,"accounts":{}})");
  EXPECT_EQ(load_workbuddy_settings(folder / "workbuddy.json").error().message,
            "接入配置版本暂不支持，请更新 Pelmora。");
  folder.write("workbuddy.json", "{");
  EXPECT_EQ(load_workbuddy_settings(folder / "workbuddy.json").error().message, kMalformed);
  EXPECT_EQ(folder.read("workbuddy.json"), "{");
  EXPECT_EQ(must(load_workbuddy_settings(folder / "missing.json")).installation_id.size(), 36u);
}

TEST(WorkBuddyRecords, APathThatIsNotUtf8IsNotStoredAsAnotherPath) {
  // Written with U+FFFD in place of the broken byte, it would name another folder.
  const std::string broken = "/home/h\xff/.workbuddy";
  const TempDir folder;
  const WorkBuddySettings settings{.installation_id = "i", .accounts = {{"u", {broken, "t"}}}};
  EXPECT_EQ(failure_of(write_workbuddy_settings(folder / "workbuddy.json", settings)),
            "无法生成 WorkBuddy 配置。");
  EXPECT_EQ(failure_of(write_workbuddy_ledger(folder.path(),
                                              {.installation_id = "i", .backup_path = broken})),
            "无法生成 WorkBuddy 配置。");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(WorkBuddyModelsFile, WhatIsAppendedComesOutAgainByteForByte) {
  const std::vector<std::string> originals{
      "{\n  \"theme\": \"dark\",\n  \"models\": [\n    {\"id\": \"mine\", \"extra\": [1, 2]}\n  "
      "],\n"
      "  \"availableModels\": [\"mine\"]\n}\n",
      R"({"models":[{"id":"a"},{"id":"b"}],"x":{"y":"]}"}})",
      "{\"models\": []}",
  };
  const std::vector<std::string> ours{R"({"id": "ours-1"})", "{\n  \"id\": \"ours-2\"\n}"};
  for (const std::string& original : originals) {
    auto file = must(ModelsFile::parse(original));
    const std::size_t before = file.entries().size();
    file.append_entries(ours);
    const auto added = file.add_to_whitelist(std::vector<std::string>{"ours-1", "mine"});
    ASSERT_TRUE(json::parse(file.text())) << file.text();
    EXPECT_EQ(file.entries().size(), before + 2) << file.text();
    file.remove_entries([](const json::Value& entry) {
      return entry["id"].as_string().value_or("").starts_with("ours");
    });
    file.remove_from_whitelist(added);
    EXPECT_EQ(file.text(), original);
  }
  EXPECT_EQ(ModelsFile::parse(std::string(R"({"models":{}})")).error().message,
            "WorkBuddy 的 models 字段不是列表，未进行修改。");
  EXPECT_EQ(ModelsFile::parse(std::string("[]")).error().message, kMalformed);
  // A file without a list gets one, and keeps the rest.
  auto listless = must(ModelsFile::parse(std::string("{\n\t\"z\": 1\n}")));
  listless.append_entries(ours);
  EXPECT_EQ(listless.text().substr(0, 11), "{\n\t\"z\": 1,\n");
  EXPECT_EQ(listless.entries().size(), 2u);
  auto created = must(ModelsFile::parse(std::nullopt));
  created.append_entries(ours);
  EXPECT_EQ(created.entries().size(), 2u);
  EXPECT_TRUE(created.add_to_whitelist(std::vector<std::string>{"x"}).empty());
}

TEST(WorkBuddyGateway, ReplacesOnlyTheModel) {
  EXPECT_EQ(with_model(R"({"stream":true, "model" : "menu-id","n":1})", "real"),
            R"({"stream":true, "model" : "real","n":1})");
}

class WorkBuddyTest : public testing::Test {
 protected:
  WorkBuddyTest() {
    routes::install_routes(routes.store, {service.url()});
    service.reply_by([](const net::RecordedRequest& request) -> net::Reply {
      if (request.path == "/api/workbuddy/credential") {
        if (request.headers.get("authorization") != "Bearer session-1") return {.status = 401};
        return net::Reply::json(R"({"token":"credential-1","expiresAt":99999999999999})");
      }
      if (request.path == "/v1/chat/completions") return chat_reply();
      if (request.path == "/v1/models")
        return net::Reply::json(R"({"data":[{"id":"gpt-5"},"gpt-5",{"id":" "}]})");
      return {.status = 404};
    });
    relay.reply_by([](const net::RecordedRequest& request) -> net::Reply {
      if (request.path == "/v1/chat/completions") return chat_reply();
      return {.status = 404};
    });
    relay_id =
        must(relays.save("user-1",
                         {.name = "Relay", .base_url = relay.url("/v1"), .api_key = "sk-relay"}))
            .id;
    directory = (home.path() / ".workbuddy").string();
    std::filesystem::create_directories(directory);
    home.write(".workbuddy/models.json", kOriginal);
  }

  static net::Reply chat_reply() {
    return {.status = 200,
            .headers = {{"content-type", "text/event-stream"}},
            .body = "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n"};
  }

  WorkBuddyStatus apply(std::vector<ModelBinding> models) {
    const auto before = must(workbuddy.status("user-1", directory));
    return must(workbuddy.apply("user-1", directory, before.revision, models));
  }

  net::FetchedResponse chat(std::string_view token, std::string_view model, std::uint16_t port) {
    return must(client.fetch(
        {.method = "POST",
         .url = must(net::Url::parse(fmt::format("http://127.0.0.1:{}{}", port, kChatPath))),
         .headers = {{"authorization", "Bearer " + std::string(token)}},
         .body = fmt::format(R"({{"model":"{}","stream":true,"messages":[]}})", model)},
        1 << 20));
  }

  std::string token() const {
    return must(load_workbuddy_settings(data.path() / "workbuddy.json"))
        .accounts.at("user-1")
        .token;
  }
  std::uint16_t port() const {
    return must(load_workbuddy_settings(data.path() / "workbuddy.json")).port;
  }

  static constexpr char kOriginal[] =
      "{\n  \"models\": [\n    {\"id\": \"theirs\", \"vendor\": \"Them\", \"secret\": 1}\n  ],\n"
      "  \"availableModels\": [\"theirs\"],\n  \"unknown\": {\"kept\": true}\n}\n";

  TempDir data;
  TempDir home;
  ManualClock clock;
  ipc::RecordedEvents events;
  net::ScriptedServer service;
  net::ScriptedServer relay;
  Product product{.version = "1.2.3", .development = true};
  routes::Routes routes{product, data.path(), {}, clock, events};
  const SecretSealer sealer{{"test.pelmora", data / "keys"}};
  relays::RelayFile relay_file{data.path(), sealer};
  relays::NoAccounts accounts;
  relays::Relays relays{relay_file, accounts};
  WorkBuddy workbuddy{{.data_folder = data.path(),
                       .home = home.path(),
                       .client_identity = {{"x-pelmora-client", "desktop"}}},
                      routes,
                      relays,
                      clock};
  net::BlockingHttpClient client;
  std::string relay_id;
  std::string directory;
};

TEST_F(WorkBuddyTest, AppliesAndRemovesLeavingWorkBuddysOwnBytes) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  const auto applied = apply({{.provider_id = "morapel", .model = "gpt-5"},
                              {.provider_id = relay_id, .model = "m1", .supports_images = true}});
  EXPECT_EQ(applied.applied_count, 2u);
  EXPECT_TRUE(applied.running);
  EXPECT_FALSE(applied.pending);
  EXPECT_FALSE(applied.needs_update);
  ASSERT_EQ(applied.models.size(), 2u);
  EXPECT_EQ(applied.models[0].menu_id, "gpt-5");
  EXPECT_EQ(applied.models[1].menu_id, "relay--m1");

  const auto models = must(json::parse(home.read(".workbuddy/models.json")));
  const auto entries = models["models"].elements();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2]["name"], json::Value("Relay · m1"));
  EXPECT_EQ(entries[2]["apiKey"], json::Value(token()));
  EXPECT_EQ(entries[1]["url"],
            json::Value(fmt::format("http://127.0.0.1:{}{}", port(), kChatPath)));
  EXPECT_EQ(models["availableModels"].elements().size(), 3u);
  EXPECT_EQ(home.read(".workbuddy/models.json.pelmora-backup"), kOriginal);
  EXPECT_TRUE(*platform::is_owner_only(data / "workbuddy.json"));

  const auto after = must(workbuddy.status("user-1", directory));
  EXPECT_EQ(must(workbuddy.remove("user-1", directory, after.revision)).retained_count, 0u);
  EXPECT_EQ(home.read(".workbuddy/models.json"), kOriginal);
  EXPECT_FALSE(home.has(".workbuddy/.pelmora-workbuddy.json"));
  EXPECT_FALSE(must(workbuddy.status("user-1", directory)).running);
}

TEST_F(WorkBuddyTest, AnEditedEntryIsAConflictThatRemoveKeepsAndCounts) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  apply({{.provider_id = "morapel", .model = "gpt-5"}, {.provider_id = "morapel", .model = "o4"}});
  std::string text = home.read(".workbuddy/models.json");
  text.replace(text.find("\"name\": \"o4\""), 12, "\"name\": \"o4 (mine)\"");
  home.write(".workbuddy/models.json", text);

  const auto status = must(workbuddy.status("user-1", directory));
  EXPECT_EQ(status.conflict_count, 1u);
  EXPECT_EQ(status.applied_count, 1u);
  EXPECT_EQ(
      workbuddy
          .apply("user-1", directory, status.revision, {{.provider_id = "morapel", .model = "x"}})
          .error()
          .message,
      "WorkBuddy 配置已发生变化，请重新检测后核对。");
  EXPECT_EQ(workbuddy.remove("user-1", directory, "stale").error().message,
            "WorkBuddy 配置已发生变化，请重新检测后核对。");
  EXPECT_EQ(must(workbuddy.remove("user-1", directory, status.revision)).retained_count, 1u);
  const auto file = must(json::parse(home.read(".workbuddy/models.json")));
  const auto left = file["models"].elements();
  ASSERT_EQ(left.size(), 2u) << home.read(".workbuddy/models.json");
  EXPECT_EQ(left[1]["name"], json::Value("o4 (mine)")) << home.read(".workbuddy/models.json");
}

TEST_F(WorkBuddyTest, RefusesWhatItMustNotTouch) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  const auto status = must(workbuddy.status("user-1", directory));
  const auto refusal = [&](std::vector<ModelBinding> models, std::string owner = "user-1") {
    return workbuddy.apply(owner, directory, status.revision, models).error().message;
  };
  EXPECT_EQ(refusal({}), "请选择 1 至 100 个接入模型。");
  EXPECT_EQ(refusal({{.provider_id = "morapel", .model = "theirs"}}),
            "该模型标识已被 WorkBuddy 中的现有条目使用，请先在 WorkBuddy 中核对或移除该条目。");
  EXPECT_EQ(refusal({{.provider_id = "morapel", .model = "a"}}, "user-2"),
            "登录账号已变化，请重新选择接入模型。");
  EXPECT_EQ(
      refusal({{.provider_id = "morapel", .model = "a"}, {.provider_id = "morapel", .model = "a"}}),
      "模型名称为空、重复或过长，请检查后重试。");
  EXPECT_EQ(refusal({{.provider_id = "deleted-relay", .model = "a"}}),
            "请先在 Pelmora Switch 中为供应商保存 API Key。");
  EXPECT_EQ(home.read(".workbuddy/models.json"), kOriginal);
  // A refusal leaves nothing behind: no settings, no account, no gateway.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "workbuddy.json"));
  EXPECT_FALSE(must(workbuddy.status("user-1", directory)).running);

  // Another installation's receipt is not ours to change.
  apply({{.provider_id = "morapel", .model = "gpt-5"}});
  auto ledger = *must(load_workbuddy_ledger(directory));
  ledger.installation_id = "someone-else";
  ASSERT_TRUE(write_workbuddy_ledger(directory, ledger));
  const auto foreign = must(workbuddy.status("user-1", directory));
  EXPECT_TRUE(foreign.foreign_owner);
  EXPECT_EQ(workbuddy.remove("user-1", directory, foreign.revision).error().message,
            "此目录已有其他账号或另一份 Pelmora 管理的接入，请先由原管理方移除接入。");
}

TEST_F(WorkBuddyTest, AnApplyThatWouldOutgrowWhatIsReadWritesNothing) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  // Room for WorkBuddy's own file, but not for one entry more.
  const std::string full =
      "{\"models\": [], \"notes\": \"" + std::string(kMaxConfigSize - 100, 'x') + "\"}\n";
  home.write(".workbuddy/models.json", full);
  const auto status = must(workbuddy.status("user-1", directory));
  EXPECT_EQ(
      workbuddy
          .apply("user-1", directory, status.revision, {{.provider_id = relay_id, .model = "m1"}})
          .error()
          .message,
      "配置文件过大，未进行修改。");
  EXPECT_TRUE(home.read(".workbuddy/models.json") == full);
  EXPECT_FALSE(home.has(".workbuddy/.pelmora-workbuddy.json"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "workbuddy.json"));
  EXPECT_EQ(must(workbuddy.status("user-1", directory)).revision, status.revision);
}

TEST_F(WorkBuddyTest, OneAccountIsAppliedInOneFolderAtATime) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  apply({{.provider_id = relay_id, .model = "m1"}});
  const std::string other = (home.path() / "other").string();
  std::filesystem::create_directories(other);
  home.write("other/models.json", kOriginal);
  const auto there = must(workbuddy.status("user-1", other));
  EXPECT_EQ(
      workbuddy.apply("user-1", other, there.revision, {{.provider_id = relay_id, .model = "m2"}})
          .error()
          .message,
      "此账号已在另一个 WorkBuddy 配置目录中接入，请先在该目录移除接入。");
  EXPECT_EQ(home.read("other/models.json"), kOriginal);
  EXPECT_EQ(chat(token(), "relay--m1", port()).status, 200);

  // Once the user has taken our entries out of the first folder by hand, the account moves on; its
  // record left there is removed without taking the access away.
  home.write(".workbuddy/models.json", kOriginal);
  must(
      workbuddy.apply("user-1", other, there.revision, {{.provider_id = relay_id, .model = "m2"}}));
  const auto first = must(workbuddy.status("user-1", directory));
  EXPECT_EQ(must(workbuddy.remove("user-1", directory, first.revision)).retained_count, 0u);
  EXPECT_EQ(home.read(".workbuddy/models.json"), kOriginal);
  const auto left = must(workbuddy.status("user-1", std::nullopt));
  EXPECT_EQ(left.directory, other);
  EXPECT_EQ(left.applied_count, 1u);
  EXPECT_TRUE(left.running);
  EXPECT_EQ(chat(token(), "relay--m2", port()).status, 200);
}

TEST_F(WorkBuddyTest, APipeInPlaceOfItsFilesIsUnreadableAndNeverWaitedOn) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  for (const char* name : {"models.json", ".pelmora-workbuddy.json"}) {
    const Path pipe = to_path(directory) / name;
    std::filesystem::remove(pipe);
    ASSERT_TRUE(make_pipe(pipe));
    EXPECT_EQ(
        without_waiting_on(pipe, [&] { return failure_of(workbuddy.status("user-1", directory)); }),
        "无法读取 WorkBuddy 配置，请检查目录权限。")
        << name;
    std::filesystem::remove(pipe);
  }
}

TEST_F(WorkBuddyTest, TheGatewayStreamsToTheServiceAndToARelayForItsTokenOnly) {
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  apply({{.provider_id = "morapel", .model = "gpt-5"}, {.provider_id = relay_id, .model = "m1"}});

  const auto served = chat(token(), "gpt-5", port());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers.get("content-type"), "text/event-stream");
  EXPECT_NE(served.body.find("data: [DONE]"), std::string::npos);
  net::RecordedRequest upstream;
  for (const auto& request : service.requests()) {
    if (request.path == "/v1/chat/completions") upstream = request;
  }
  EXPECT_EQ(upstream.headers.get("authorization"), "Bearer credential-1");
  EXPECT_EQ(upstream.headers.get("x-pelmora-client"), "desktop");
  EXPECT_EQ(must(json::parse(upstream.body))["model"], json::Value("gpt-5"));

  EXPECT_EQ(chat(token(), "relay--m1", port()).status, 200);
  const auto relayed = relay.request(0);
  EXPECT_EQ(relayed.path, "/v1/chat/completions");
  EXPECT_EQ(relayed.headers.get("authorization"), "Bearer sk-relay");
  EXPECT_FALSE(relayed.headers.contains("x-pelmora-client"));
  EXPECT_EQ(must(json::parse(relayed.body))["model"], json::Value("m1"));

  const auto wrong = chat("not-the-token", "gpt-5", port());
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(must(json::parse(wrong.body))["error"]["type"], json::Value("invalid_workbuddy_token"));
  EXPECT_EQ(chat(token(), "unbound", port()).status, 404);
  // The token is checked before anything in the body is judged.
  const auto modelless = [&](std::string_view token) {
    return must(client.fetch({.method = "POST",
                              .url = must(net::Url::parse(
                                  fmt::format("http://127.0.0.1:{}{}", port(), kChatPath))),
                              .headers = {{"authorization", "Bearer " + std::string(token)}},
                              .body = "{\"messages\":[]}"},
                             1 << 20))
        .status;
  };
  EXPECT_EQ(modelless("not-the-token"), 401);
  EXPECT_EQ(modelless(token()), 400);
  // Nor is its size: a wrong token is refused before the body is read.
  const auto oversized = [&](std::string_view token) {
    return must(client.fetch({.method = "POST",
                              .url = must(net::Url::parse(
                                  fmt::format("http://127.0.0.1:{}{}", port(), kChatPath))),
                              .headers = {{"authorization", "Bearer " + std::string(token)}},
                              .body = std::string(64 * 1024 * 1024 + 1, ' ')},
                             1 << 20))
        .status;
  };
  EXPECT_EQ(oversized("not-the-token"), 401);
  EXPECT_EQ(oversized(token()), 413);

  EXPECT_EQ(must(workbuddy.models("user-1", "morapel")), std::vector<std::string>{"gpt-5"});

  // Signing out stops the gateway and forgets the user; signing in again brings it back.
  const std::uint16_t was = port();
  ASSERT_TRUE(workbuddy.session(std::nullopt, std::nullopt));
  EXPECT_TRUE(net::Listener::bind(net::kLoopback, was));
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  EXPECT_EQ(port(), was);
  EXPECT_EQ(chat(token(), "gpt-5", was).status, 200);
}

// The service's credential serves until a minute before it ends, or until the service refuses it.
TEST_F(WorkBuddyTest, KeepsTheServicesCredentialUntilAMinuteBeforeItEndsOrIsRefused) {
  std::atomic<int> issued = 0;
  std::atomic<bool> refuse_next = false;
  service.reply_by([&](const net::RecordedRequest& request) -> net::Reply {
    if (request.path == "/api/workbuddy/credential") {
      return net::Reply::json(fmt::format(R"({{"token":"credential-{}","expiresAt":{}}})", ++issued,
                                          epoch_ms_or_zero(clock.now()) + 61'000));
    }
    if (request.path != "/v1/chat/completions") return {.status = 404};
    if (refuse_next.exchange(false)) return {.status = 401};
    return chat_reply();
  });
  const auto used = [&] {
    return std::string(service.requests().back().headers.get("authorization").value_or(""));
  };
  ASSERT_TRUE(workbuddy.session("user-1", "session-1"));
  apply({{.provider_id = "morapel", .model = "gpt-5"}});
  EXPECT_EQ(chat(token(), "gpt-5", port()).status, 200);
  EXPECT_EQ(used(), "Bearer credential-1");
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(chat(token(), "gpt-5", port()).status, 200);
  EXPECT_EQ(used(), "Bearer credential-2");
  refuse_next = true;
  EXPECT_EQ(chat(token(), "gpt-5", port()).status, 401);
  EXPECT_EQ(chat(token(), "gpt-5", port()).status, 200);
  EXPECT_EQ(used(), "Bearer credential-3");
}

}  // namespace
}  // namespace pelmora::workbuddy
