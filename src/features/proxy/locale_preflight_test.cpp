#include "features/proxy/locale_preflight.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/net/testing/raw_server.h"
#include "core/net/testing/scripted_server.h"
#include "core/platform/system_info.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

using Findings = std::vector<PreflightDetection>;
using Interfaces = std::vector<platform::InterfaceAddress>;

const Interfaces kWired = {{"lo", "127.0.0.1", true, false}, {"eth0", "192.0.2.2", true, false}};

class PreflightTest : public testing::Test {
 protected:
  PreflightSources sources() {
    return {.environment = environment,
            .system_proxy = [this] { return info; },
            .inventory = [this] { return inventory; },
            .interfaces = [this] { return interfaces; }};
  }
  std::optional<LocalePreflight> run() { return run_locale_fix_preflight(sources()); }

  TempDir folder;
  platform::Environment environment = platform::Environment().set("PATH", to_utf8(folder.path()));
  SystemProxyInfo info{.probed = true};
  Result<std::string> inventory =
      R"({"names":["explorer"],"virtual_network":false,"virtual_network_names":[]})";
  Result<Interfaces> interfaces = kWired;
};

TEST_F(PreflightTest, IsClearOnAPlainMachine) {
  EXPECT_EQ(run(), std::nullopt);
}

TEST_F(PreflightTest, NamesWhatATakeoverWouldCollideWith) {
  info = {.probed = true, .pac = true, .ours = true};
  environment.set("HTTPS_PROXY", "http://p:1").set("HTTP_PROXY", "");
  EXPECT_EQ(run(), (LocalePreflight{{{"system_pac", std::nullopt},
                                     {"existing_pelmora_proxy", std::nullopt},
                                     {"proxy_environment", "HTTPS_PROXY"}},
                                    "foreign_proxy"}));
  info = {};
  EXPECT_EQ(run(),
            (LocalePreflight{{{"system_proxy_unknown", std::nullopt}}, "preflight_unknown"}));
}

TEST_F(PreflightTest, FindsProxyProgramsOnThePathAndInTheInventory) {
  folder.write("not-a-folder", "");
  environment.set("PATH",
                  to_utf8(folder / "not-a-folder") + ":/nonexistent:" + to_utf8(folder.path()));
  const std::string tool = platform::executable_name("wg");
  folder.write(tool, "");
  EXPECT_EQ(run(), (LocalePreflight{{{"proxy_software", tool}}, "proxy_software"}));
  std::filesystem::remove(folder / tool);

  inventory =
      R"({"names":["C:\\Program Files\\Clash Verge\\clash-verge.exe","io.github.clashverge",)"
      R"("Surge","surgery","V2rayN","v2rayn","Nekoray","Hiddify","Stash","Loon"],)"
      R"("virtual_network":true,"virtual_network_names":[]})";
  EXPECT_EQ(run(), (LocalePreflight{{{"proxy_software", "clash-verge.exe"},
                                     {"proxy_software", "io.github.clashverge"},
                                     {"proxy_software", "Surge"},
                                     {"proxy_software", "V2rayN"},
                                     {"proxy_software", "Nekoray"}},
                                    "proxy_software"}));
  inventory =
      "\xEF\xBB\xBF"
      R"({"names":["x"],"virtual_network":true,"virtual_network_names":[]})";
  EXPECT_EQ(run(),
            (LocalePreflight{{{"virtual_network", "活动 VPN 或虚拟网络"}}, "virtual_network"}));
  for (const Result<std::string>& broken :
       {Result<std::string>(""), Result<std::string>("\xFF"),
        Result<std::string>(fail("inventory spawn: gone")),
        Result<std::string>(
            R"({"names":[],"virtual_network":false,"virtual_network_names":[]})")}) {
    inventory = broken;
    EXPECT_EQ(run(), (LocalePreflight{{{"software_inventory_unknown", std::nullopt}},
                                      "preflight_unknown"}));
  }
}

TEST_F(PreflightTest, FindsVirtualNetworksAmongTheInterfaces) {
  interfaces = Interfaces{{"lo", "127.0.0.1", true, false},
                          {"veth0a1", "10.1.0.2", true, false},
                          {"vEthernet (WSL)", "172.20.0.1", true, false},
                          {"bridge0", "169.254.3.4", true, false},
                          {"tun0", "10.8.0.2", false, false},
                          {"Wi-Fi", "192.0.2.7", true, false},
                          {"", "100.64.0.1", true, true}};
  EXPECT_EQ(run(), (LocalePreflight{
                       {{"virtual_network", "veth0a1"}, {"virtual_network", "vEthernet (WSL)"}},
                       "virtual_network"}));
  interfaces = Interfaces{{"lo", "::1", true, false}, {"eth0", "fe80::1", true, false}};
  EXPECT_EQ(run(),
            (LocalePreflight{{{"active_network_unknown", std::nullopt}}, "preflight_unknown"}));
  interfaces = fail("getifaddrs failed");
  EXPECT_EQ(run(),
            (LocalePreflight{{{"network_interface_unknown", std::nullopt}}, "preflight_unknown"}));
}

TEST_F(PreflightTest, AnswersDirectlyFromTheSiteStopTheFix) {
  net::ScriptedServer site;
  site.reply_by([](const net::RecordedRequest&) { return net::Reply{.status = 403}; });
  const std::string refused = "http://127.0.0.1:1/";
  EXPECT_EQ(probe_locale_preflight_network(sources(), {{site.url("/"), site.url("/b")}, {}}),
            (LocalePreflight{{{"network_response", "127.0.0.1"}, {"network_response", "127.0.0.1"}},
                             "network_reachable"}));
  EXPECT_EQ(site.request(0).headers.get("user-agent"), "PELMORA-Locale-Preflight");
  EXPECT_EQ(probe_locale_preflight_network(sources(), {{refused, refused}, {}}), std::nullopt);
  // A link-local address without its interface cannot even be dialled (EINVAL): no refusal.
  for (const std::string_view other : {"http://name.invalid/", "http://[fe80::1]:1/"}) {
    EXPECT_EQ(probe_locale_preflight_network(sources(), {{refused, std::string(other)}, {}}),
              (LocalePreflight{{{"target_network_unknown", std::nullopt}}, "preflight_unknown"}))
        << other;
  }
}

// Sites that the fix is for reset the connection, in the handshake or once the request has come.
// That is no answer, while an answer that is not HTTP may be a filter's and proves nothing.
TEST_F(PreflightTest, AResetIsUnreachableAndGarbageInconclusive) {
  const net::RawServer at_once([](net::RawPeer& peer) -> Task<> {
    peer.reset();
    co_return;
  });
  const net::RawServer after_reading([](net::RawPeer& peer) -> Task<> {
    co_await peer.read(1);
    peer.reset();
  });
  const net::RawServer garbage([](net::RawPeer& peer) -> Task<> {
    co_await peer.read(1);
    co_await peer.write("SSH-2.0\r\n\r\n");
  });
  const auto targets = [](std::string_view scheme, const net::RawServer& server) {
    const auto url = std::string(scheme) + "://" + server.url().host_and_port() + "/";
    return PreflightTargets{{url, url}, {}};
  };
  for (const std::string_view scheme : {"https", "http"}) {
    for (const net::RawServer* resetting : {&at_once, &after_reading}) {
      EXPECT_EQ(probe_locale_preflight_network(sources(), targets(scheme, *resetting)),
                std::nullopt)
          << scheme << ' ' << (resetting == &at_once ? "at once" : "after reading");
    }
    EXPECT_EQ(probe_locale_preflight_network(sources(), targets(scheme, garbage)),
              (LocalePreflight{{{"target_network_unknown", std::nullopt}}, "preflight_unknown"}))
        << scheme;
  }
}

// A head is an answer: a body that breaks off or never ends does not make the site unreachable.
TEST_F(PreflightTest, AHeadIsAnAnswerWhateverItsBodyDoes) {
  net::ScriptedServer site;
  site.reply_live().head(200).send("<html>").cut();
  net::LiveReply stalled = site.reply_live();
  stalled.head(200).send("<html>");
  const auto first = site.url("/");
  const auto verdict = probe_locale_preflight_network(sources(), {{first, first}, {}});
  EXPECT_EQ(verdict,
            (LocalePreflight{{{"network_response", "127.0.0.1"}, {"network_response", "127.0.0.1"}},
                             "network_reachable"}));
  stalled.finish();
}

TEST(WindowsInventory, OnlyTheNamesOfVirtualNetworksMayBeLeftOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([["x"]])",
       "invalid length 1, expected struct WindowsInventory with 3 elements at line 1 column 7"},
      {R"([["x"],true])", R"({"names":["x"],"virtual_network":true,"virtual_network_names":[]})"},
      {R"({"names":["x"]})", "missing field `virtual_network` at line 1 column 15"},
      {R"({"names":["x"],"virtual_network":true})",
       R"({"names":["x"],"virtual_network":true,"virtual_network_names":[]})"},
      {R"({"names":["x"],"virtual_network":true,"virtual_network_names":null})",
       "invalid type: null, expected a sequence at line 1 column 66"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = json::parse<WindowsInventory>(text);
    EXPECT_EQ(read ? json::to_text(*read) : read.error().message, expected) << text;
  }
}

TEST(PreflightLabels, AreShortPrintableAndCaseBlind) {
  EXPECT_EQ(short_path_label("C:\\Tools\\ my\tpro\ngram.exe \\ "), "myprogram.exe");
  EXPECT_EQ(short_path_label(" \t "), std::nullopt);
  EXPECT_EQ(printable_prefix("a\tb\nc汉字😀e", 5), "abc汉字");
  EXPECT_EQ(printable_prefix("abc", 0), "");
  EXPECT_EQ(ascii_alphanumerics("Clash Verge-2.0 ９"), "ClashVerge20");
  EXPECT_EQ(without_white_space("a\u00A0b\u3000c\u200Bd"), "abc\u200Bd");
  for (const std::string_view known : {"clashverge2", "surgev5", "clashwin64", "flclash"}) {
    EXPECT_TRUE(is_known_proxy_software(known)) << known;
  }
  for (const std::string_view other : {"surgev", "surgery", "clashwi"}) {
    EXPECT_FALSE(is_known_proxy_software(other)) << other;
  }
}

}  // namespace
}  // namespace pelmora::proxy
