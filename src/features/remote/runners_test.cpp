#include "features/remote/runners.h"

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/net/listener.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/raw_server.h"
#include "core/store/files.h"
#include "features/remote/origin_proxy.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/repository.h"
#include "support/temp_dir.h"

namespace pelmora::remote {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(OriginProxyHead, AdmitsOnlyTheProgramsOwnPagesWithTheToken) {
  const std::string token(64, 'a');
  const auto head = [&](std::string target, std::string headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
  };
  const struct {
    std::string head;
    bool admitted;
  } cases[] = {
      {head("/" + token, "Origin: pelmora://localhost\r\n"), true},
      {head("//" + token, "ORIGIN:  pelmora://localhost \r\n"), true},
      {head("/" + token, "Origin: pelmora://localhost\r\nOrigin: https://evil\r\n"), true},
      {head("/" + token, "Origin: pelmora://localhost/\r\n"), false},
      {head("/" + token, "Origin: PELMORA://localhost\r\n"), false},
      {head("/" + token, "Origin: null\r\n"), false},
      {head("/" + token, "Origin: http://localhost:5173\r\n"), false},
      {head("/" + token, ""), false},
      {head("/" + token + "?x=1", "Origin: pelmora://localhost\r\n"), false},
      {head("/" + std::string(64, 'b'), "Origin: pelmora://localhost\r\n"), false},
      {"GET /" + token + "\r\nOrigin: pelmora://localhost\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_origin(c.head) && request_target_matches_token(c.head, token), c.admitted)
        << c.head;
  }
  EXPECT_EQ(strip_origin_headers(rewrite_request_target(
                "GET /" + token + " HTTP/1.1\r\norigin: a\r\nHost: x\r\nORIGIN: b\r\n\r\n")),
            "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(rewrite_request_target("GET /t\r\nHost: x\r\n\r\n"), "GET /t\r\nHost: x\r\n\r\n");
}

// A client that trickles its head, or sends none, is cut off unanswered, and a page that sends
// its head at once is still answered.
TEST(OriginProxyHead, CutsOffAClientThatDoesNotFinishItsHead) {
  const std::string token(64, 'a');
  auto proxy = must(OriginProxy::start(token, 9, platform::current_process_id()));
  net::RawClient silent(proxy->port());
  net::RawClient trickling(proxy->port());
  const auto started = std::chrono::steady_clock::now();
  for (const char byte : "GET /" + token + " HTTP/1.1\r\nOrigin: pelmora://localhost\r\n") {
    if (!trickling.send(std::string(1, byte))) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(trickling.read_to_end(), "");
  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 14s);

  net::RawClient refused(proxy->port());
  refused.send("GET /" + token + " HTTP/1.1\r\n\r\n");
  EXPECT_THAT(refused.read_to_end(), testing::StartsWith("HTTP/1.1 403 "));
}

// What the app-server gets: the cleaned head and then, unchanged, what the page sent after it.
TEST(OriginProxyRelay, ForwardsTheCleanedHeadThenTheRestAndRefusesOrDropsTheOthers) {
  const std::string token(64, 'a');
  net::RawServer app_server([](net::RawPeer& peer) -> Task<> {
    std::string head = co_await peer.read_until();
    std::string rest = co_await peer.read(5);
    co_await peer.write(head + rest);
  });
  auto proxy = must(OriginProxy::start(token, app_server.port(), platform::current_process_id()));
  const std::string origin = "Origin: pelmora://localhost\r\n";

  for (const std::string& host : {"127.0.0.1:" + std::to_string(proxy->port()), "LocalHost"s}) {
    net::RawClient page(proxy->port());
    page.send("GET /" + token + " HTTP/1.1\r\nHost: " + host + "\r\n" + origin + "\r\nhello");
    EXPECT_EQ(page.read_to_end(), "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\nhello");
  }

  // A page whose name was made to point here is told nothing of what listens, whatever it sends.
  for (const std::string& hosts :
       {"Host: rebound.example\r\n"s, "host:127.0.0.1.rebound.example:80\r\n"s,
        "Host: 127.0.0.1\r\nHost: rebound.example\r\n"s}) {
    net::RawClient rebound(proxy->port());
    rebound.send("GET /" + token + " HTTP/1.1\r\n" + hosts + origin + "\r\nhello");
    EXPECT_EQ(rebound.read_to_end(),
              "HTTP/1.1 421 Misdirected Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        << hosts;
  }

  // A long head that ends within the limit is still a head.
  const std::string padding = "X-Pad: " + std::string(31900, 'p') + "\r\n";
  net::RawClient padded(proxy->port());
  padded.send("GET /" + token + " HTTP/1.1\r\n" + origin + padding + "\r\nabcde");
  EXPECT_EQ(padded.read_to_end(), "GET / HTTP/1.1\r\n" + padding + "\r\nabcde");

  net::RawClient endless(proxy->port());
  endless.send("GET /" + token + " HTTP/1.1\r\n" + origin + std::string(40000, 'x'));
  EXPECT_EQ(endless.read_to_end(), "");

  net::RawClient stranger(proxy->port());
  stranger.send("GET /" + token + " HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n");
  EXPECT_EQ(stranger.read_to_end(),
            "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

// With nothing listening, the page's connection goes unanswered after the last of the attempts.
TEST(OriginProxyRelay, GivesUpOnAnAbsentAppServerAfterItsAttempts) {
  const std::string token(64, 'a');
  std::uint16_t unused = 0;
  {
    const net::Listener taken = must(net::Listener::bind(net::kLoopback, net::kAnyPort));
    unused = taken.port();
  }
  auto proxy = must(OriginProxy::start(token, unused, platform::current_process_id()));
  net::RawClient page(proxy->port());
  const auto started = std::chrono::steady_clock::now();
  page.send("GET /" + token + " HTTP/1.1\r\nOrigin: pelmora://localhost\r\n\r\n");
  EXPECT_EQ(page.read_to_end(), "");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 8s);
}

TEST(RunnerRules, ChecksIdsTokensAndTheLedgerForm) {
  EXPECT_TRUE(is_valid_runner_id(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_runner_id(std::string(129, 'a')));
  EXPECT_FALSE(is_valid_runner_id("a.b"));
  EXPECT_FALSE(is_valid_runner_id(""));
  const std::string body(43, 'Q');
  EXPECT_TRUE(is_valid_run_scope_token("1ab_" + body));
  EXPECT_TRUE(is_valid_run_scope_token("9zz_" + std::string(42, '-') + "_"));
  EXPECT_FALSE(is_valid_run_scope_token("1ab_" + body.substr(1)));
  EXPECT_FALSE(is_valid_run_scope_token("1ab_" + body + "Q"));
  EXPECT_FALSE(is_valid_run_scope_token("1aB_" + body));
  EXPECT_FALSE(is_valid_run_scope_token("1ab_" + body.substr(1) + "="));
  EXPECT_FALSE(is_valid_run_scope_token("1ab_" + body.substr(1) + "+"));
  EXPECT_EQ(read_pid_list("12\r\nabc\n  34  \r\n+5\n-6\n"),
            (std::vector<std::uint32_t>{12, 34, 5}));
  EXPECT_EQ(write_pid_list({12, 34}), "12\n34");
  EXPECT_EQ(write_pid_list({}), "");
}

/// Processes of a process group that still run; the dead that nobody has reaped yet do not count.
int live_in_group(std::uint32_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto stat = read_file_if_present(entry.path() / "stat");
    if (!stat || !*stat) continue;
    // "pid (command) state ppid pgrp ...": the command may hold spaces, so read after its ")".
    std::istringstream fields((*stat)->substr((*stat)->rfind(')') + 2));
    char state = 0;
    std::uint32_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z') ++live;
  }
  return live;
}

class RunnersTest : public testing::Test {
 protected:
  RunnersTest() {
    home_.write(".codex/config.toml",
                "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"custom\"\n"
                "base_url = \"http://127.0.0.1:9/v1\"\n\n[analytics]\nenabled = false\n");
    environment_.set("HOME", to_utf8(home_.path()))
        .set("CODEX_HOME", to_utf8(home_ / ".codex"))
        .set("PATH", "/usr/bin:/bin");
  }

  RunnersOptions options(std::vector<Path> candidates) {
    return {.data_folder = home_ / "data",
            .home = home_.path(),
            .environment = environment_,
            .candidates = [candidates] { return candidates; },
            .desktop_app_installed = [this] { return app_installed_; },
            // Other tests of this file run at the same time in processes of their own.
            .preferred_port = net::Listener::bind(net::kLoopback, net::kAnyPort).value().port()};
  }

  /// A WebSocket handshake through the proxy, on `client`; answers its status line.
  static std::string handshake(net::RawClient& client, const std::string& token,
                               std::string_view origin = kAdmittedOrigin) {
    client.send("GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(origin) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string head = client.read_head();
    return head.substr(0, head.find("\r\n"));
  }
  static std::string handshake(const AppServerEndpoint& endpoint, const std::string& token,
                               std::string_view origin = kAdmittedOrigin) {
    net::RawClient client(endpoint.port);
    return handshake(client, token, origin);
  }

  /// The first handshake once the app-server listens: a cold start may outlast the proxy's
  /// three seconds of retries many times over on a machine busy with sanitized tests.
  static std::string first_handshake(const AppServerEndpoint& endpoint) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::string answer;
    while (answer.empty() && std::chrono::steady_clock::now() < give_up) {
      answer = handshake(endpoint, endpoint.token);
    }
    return answer;
  }

  std::vector<std::uint32_t> ledger() {
    return read_pid_list(
        read_file_if_present(home_ / "data/codex-appserver.pgids").value().value_or(""));
  }

  TempDir home_;
  platform::Environment environment_;
  bool app_installed_ = false;
};

TEST_F(RunnersTest, TwoRealAppServersEachAnswerOnlyTheirOwnToken) {
  Runners runners(options({pinned_codex()}));
  const std::string token = "1ab_" + std::string(43, 'x');
  // Codex makes its state database on its first start; two first starts at once would race.
  const AppServerEndpoint warm = must(runners.start_codex_app_server(std::nullopt, std::nullopt));
  ASSERT_EQ(first_handshake(warm), "HTTP/1.1 101 Switching Protocols");
  runners.stop_app_server();

  const std::string other_token = "3ef_" + std::string(43, 'z');
  const AppServerEndpoint first = must(runners.start_runner("run-1", std::nullopt, token));
  const AppServerEndpoint second =
      must(runners.start_runner("run-2", " " + to_utf8(pinned_codex()) + " ", other_token));
  EXPECT_NE(first.port, second.port);
  // Each access token is two random version-4 UUIDs of 32 lower-case digits each.
  for (const std::string& access : {first.token, second.token}) {
    EXPECT_TRUE(
        std::regex_match(access, std::regex("([0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}){2}")))
        << access;
  }
  EXPECT_NE(first.token, second.token);
  // The same id while its app-server lives: the same endpoint, no new process.
  const AppServerEndpoint again =
      must(runners.start_runner("run-1", std::nullopt, "2cd_" + std::string(43, 'y')));
  EXPECT_EQ(again.port, first.port);
  EXPECT_EQ(again.token, first.token);
  const std::vector<std::uint32_t> pids = ledger();
  ASSERT_EQ(pids.size(), 2u);
  // Both still run: a start that found its app-server gone would have launched anew.
  EXPECT_EQ(runners.start_runner("run-2", std::nullopt, token)->token, second.token);
  // Each app-server bills its own run: the token is in its environment, and its provider sends it.
  const auto proc = [](std::uint32_t pid, std::string_view file) {
    return read_file(to_path(fmt::format("/proc/{}/{}", pid, file))).value();
  };
  // Started right after one another: each was given a port of its own.
  const auto listen_port = [&](std::uint32_t pid) {
    const std::string line = proc(pid, "cmdline");
    const std::size_t at = line.find("ws://127.0.0.1:");
    return at == std::string::npos ? std::string() : line.substr(at, line.find('\0', at) - at);
  };
  EXPECT_NE(listen_port(pids[0]), listen_port(pids[1]));
  EXPECT_NE(listen_port(pids[0]), "");
  EXPECT_NE(proc(pids[0], "environ").find("TESSARY_RUN_SCOPE_TOKEN=" + token + '\0'),
            std::string::npos);
  EXPECT_NE(proc(pids[1], "environ").find("TESSARY_RUN_SCOPE_TOKEN=" + other_token + '\0'),
            std::string::npos);
  EXPECT_NE(proc(pids[0], "cmdline")
                .find("-c\0model_provider=\"custom\"\0-c\0"s +
                      R"(model_providers.custom.env_http_headers={"x-pelmora-tessary-run")" +
                      R"(="TESSARY_RUN_SCOPE_TOKEN"})" + '\0' + "app-server\0--listen\0"s +
                      "ws://127.0.0.1:"),
            std::string::npos);

  EXPECT_EQ(first_handshake(first), "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(first_handshake(second), "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(handshake(first, second.token), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(handshake(second, second.token, "http://evil.example"), "HTTP/1.1 403 Forbidden");

  ASSERT_GT(live_in_group(pids[0]), 0);
  runners.stop_all_runners();
  EXPECT_EQ(ledger(), std::vector<std::uint32_t>{});
  // Nothing of either is left: neither the app-server nor anything that it started.
  for (const std::uint32_t pid : pids) {
    EXPECT_EQ(live_in_group(pid), 0) << pid;
  }
  EXPECT_FALSE(net::RawClient::can_connect(first.port));
  EXPECT_EQ(failure_of(runners.stop_runner("a b")), "runnerId 非法");
  EXPECT_TRUE(runners.stop_runner("unknown"));
}

TEST_F(RunnersTest, AnotherProgramThatTakesThePortGetsNoneOfTheRunnersTraffic) {
  // This Codex starts a second late, which gives a stranger time to take the port that was free.
  const Path marker = home_ / "started";
  const Path codex =
      home_.write("late-codex", fmt::format("#!/bin/sh\n: > '{}'\nsleep 1\nexec '{}' \"$@\"\n",
                                            to_utf8(marker), to_utf8(pinned_codex())));
  std::filesystem::permissions(codex, std::filesystem::perms::owner_all);
  RunnersOptions late = options({codex});
  const std::uint16_t preferred = late.preferred_port;
  Runners runners(std::move(late));
  auto started = std::async(std::launch::async, [&] {
    return runners.start_runner("run-1", std::nullopt, "1ab_" + std::string(43, 'x'));
  });
  while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(5ms);
  const net::Listener stranger = must(net::Listener::bind(net::kLoopback, preferred));

  // The app-server that lost its port is started again on another.
  const AppServerEndpoint endpoint = must(started.get());
  EXPECT_EQ(first_handshake(endpoint), "HTTP/1.1 101 Switching Protocols");
  const std::vector<std::uint32_t> pids = ledger();
  ASSERT_EQ(pids.size(), 1u);
  const std::string line =
      read_file(to_path(fmt::format("/proc/{}/cmdline", pids.front()))).value();
  EXPECT_EQ(line.find(fmt::format("ws://127.0.0.1:{}\0", preferred)), std::string::npos);
  EXPECT_NE(line.find("ws://127.0.0.1:"), std::string::npos);

  // A caller's own port is used as it is: the proxy then relays to no one.
  std::string heard;
  net::RawServer other([&](net::RawPeer& peer) -> Task<> { heard += co_await peer.read_until(); });
  const AppServerEndpoint general =
      must(runners.start_codex_app_server(other.port(), std::nullopt));
  EXPECT_EQ(handshake(general, general.token), "");
  EXPECT_EQ(heard, "");
}

TEST_F(RunnersTest, RefusesBadArgumentsAndSaysWhatToInstall) {
  Runners runners(options({}));
  const std::string token = "1ab_" + std::string(43, 'x');
  EXPECT_EQ(failure_of(runners.start_runner("a.b", std::nullopt, token)), "runnerId 非法");
  EXPECT_EQ(failure_of(runners.start_runner("a", std::nullopt, token + "=")), "任务计费凭据不合法");
  EXPECT_EQ(failure_of(runners.start_runner("a", std::nullopt, token)),
            "未找到可用的任务程序，请先安装 ChatGPT 或 Codex CLI");
  EXPECT_EQ(json::to_text(runners.list_codex_spawn_candidates()),
            R"({"paths":[],"officialAppInstalled":false,"remedy":"install_official_app"})");
  app_installed_ = true;
  EXPECT_EQ(json::to_text(runners.list_codex_spawn_candidates()),
            R"({"paths":[],"officialAppInstalled":true,"remedy":"open_official_app"})");
  Runners found(options({"/opt/codex"}));
  EXPECT_EQ(json::to_text(found.list_codex_spawn_candidates()),
            R"({"paths":["/opt/codex"],"officialAppInstalled":null,"remedy":null})");
}

TEST_F(RunnersTest, TheGeneralAppServerKeepsItsSlotUntilStopped) {
  Runners runners(options({pinned_codex()}));
  // A ledger that is not text cannot be read, so it counts as empty and is written anew.
  home_.write("data/codex-appserver.pgids", "12\n\xff\n34");
  const AppServerEndpoint endpoint =
      must(runners.start_codex_app_server(std::nullopt, std::nullopt));
  EXPECT_EQ(ledger().size(), 1u);
  EXPECT_EQ(runners.start_codex_app_server(5000, std::nullopt)->token, endpoint.token);
  EXPECT_EQ(first_handshake(endpoint), "HTTP/1.1 101 Switching Protocols");
  // A WebSocket that is open when the app-server stops is closed with it.
  net::RawClient open(endpoint.port);
  ASSERT_EQ(handshake(open, endpoint.token), "HTTP/1.1 101 Switching Protocols");
  runners.stop_app_server();
  const auto stopped = std::chrono::steady_clock::now();
  std::ignore = open.read_to_end();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_FALSE(net::RawClient::can_connect(endpoint.port));
  EXPECT_EQ(ledger(), std::vector<std::uint32_t>{});
}

TEST_F(RunnersTest, APipeInPlaceOfTheLedgerIsNeverOpened) {
  Runners runners(options({pinned_codex()}));
  const Path pipe = home_ / "data" / "codex-appserver.pgids";
  std::filesystem::create_directories(pipe.parent_path());
  ASSERT_TRUE(make_pipe(pipe));
  const auto started = without_waiting_on(
      pipe, [&] { return runners.start_codex_app_server(std::nullopt, std::nullopt); });
  ASSERT_TRUE(started) << started.error().message;
  // Written anew in its place, with the one app-server that runs.
  EXPECT_EQ(ledger().size(), 1u);
  runners.stop_app_server();
  EXPECT_EQ(ledger(), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace pelmora::remote
