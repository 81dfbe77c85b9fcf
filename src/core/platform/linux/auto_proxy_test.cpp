// The Linux side of the system's proxy settings and of PAC evaluation.

#include "core/platform/auto_proxy.h"

#include <filesystem>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/utf8.h"
#include "core/platform/internet_settings.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

using namespace std::chrono_literals;

/// The first process that `parent` started and that is still there, or 0.
pid_t first_child_of(const std::string& parent) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + parent + "/task")) {
    std::ifstream children(task.path() / "children");
    pid_t first = 0;
    if (children >> first) return first;
  }
  return 0;
}

/// Whether a process that this one started is still there.
bool has_child_process() {
  return first_child_of("self") != 0;
}

class AutoProxyTest : public testing::Test {
 protected:
  /// The answer for `url`, "DIRECT", or the failure's text.
  std::string evaluate(std::string_view body, std::string_view url = "http://www.a.example/x",
                       std::string_view host = "www.a.example") {
    const Path script = folder.write("proxy.pac", body);
    const auto answer = find_proxy_for_url({.script_url = "file://" + to_utf8(script)}, url, host);
    if (!answer) return "failed: " + answer.error().message;
    return answer->direct ? "DIRECT" : answer->proxies;
  }

  const TempDir folder;
};

TEST_F(AutoProxyTest, RunsTheScriptWithTheStandardFunctions) {
  const auto returning = [](std::string_view expression) {
    return "function FindProxyForURL(url, host) { return " + std::string(expression) + "; }";
  };
  for (
      const auto& [expression, expected] : std::vector<std::pair<std::string, std::string>>{
          {R"("PROXY a:1; socks5 b:2 ;SOCKS c:3; HTTPS d:4; DIRECT")",
           "a:1;socks5://b:2;socks5://c:3;https://d:4;DIRECT"},
          {R"(" DIRECT ")", "DIRECT"},
          {R"(isPlainHostName(host) ? "PROXY x:1" : "PROXY y:1")", "y:1"},
          {R"(dnsDomainIs(host, ".A.example") && !dnsDomainIs(host, "b.example") ? "PROXY x:1" : "DIRECT")",
           "x:1"},
          {R"(localHostOrDomainIs("www", host) && dnsDomainLevels(host) == 2 ? "PROXY x:1" : "DIRECT")",
           "x:1"},
          {R"(shExpMatch(url, "http://*.a.example/?") ? "PROXY x:1" : "DIRECT")", "x:1"},
          {R"(isInNet("10.1.2.3", "10.0.0.0", "255.0.0.0") && !isInNet("11.0.0.1", "10.0.0.0", "255.0.0.0") ? "PROXY x:1" : "DIRECT")",
           "x:1"},
          {R"(dnsResolve("localhost") == "127.0.0.1" && isResolvable("localhost") ? "PROXY x:1" : "DIRECT")",
           "x:1"},
          // The usual test of a name that only the proxy can resolve: its address is null.
          {R"(isInNet(dnsResolve("nowhere.invalid"), "10.0.0.0", "255.0.0.0") ||
              dnsResolve(null) !== null || dnsResolve() !== null || isResolvable(undefined)
              ? "DIRECT" : "PROXY x:1")",
           "x:1"},
          {R"(myIpAddress().split(".").length == 4 ? "PROXY x:1" : "DIRECT")", "x:1"},
          {R"(weekdayRange("SUN", "SAT") && timeRange(0, 24) && dateRange(1, 31) ? "PROXY x:1" : "DIRECT")",
           "x:1"},
          // Scripts written for browsers log with alert() and compare addresses as numbers.
          {R"((alert("checking " + host), convert_addr("10.1.2.3") == 167838211 &&
              (convert_addr("255.255.255.255") & convert_addr("10.0.0.0")) == 167772160)
              ? "PROXY x:1" : "DIRECT")",
           "x:1"},
      }) {
    EXPECT_EQ(evaluate(returning(expression)), expected) << expression;
  }
}

TEST_F(AutoProxyTest, AScriptThatIsNotUtf8IsReadAsLatin1) {
  // "für" with its "ü" as one byte in the comment and in the text, then the same as UTF-8: each
  // text must come out as the one character U+00FC.
  const std::string body =
      "// Proxy f\xfcr das B\xfcro\n"
      "function FindProxyForURL(url, host) {\n"
      "  return \"\xfc\".length == 1 && \"\xfc\".charCodeAt(0) == 0xfc ? \"PROXY x:1\" : "
      "\"DIRECT\";\n"
      "}\n";
  EXPECT_EQ(evaluate(body), "x:1");
  std::string utf8 = body;
  for (std::size_t at; (at = utf8.find('\xfc')) != std::string::npos;)
    utf8.replace(at, 1, "\xc3\xbc");
  EXPECT_EQ(evaluate(utf8), "x:1");
}

TEST_F(AutoProxyTest, AnyDoubtIsAFailure) {
  for (const std::string script : {
           "function FindProxyForURL(url, host) {",
           "var nothing = 1;",
           "function FindProxyForURL(url, host) { throw new Error('no'); }",
           "function FindProxyForURL(url, host) { return null; }",
           "function FindProxyForURL(url, host) { return ''; }",
           "function FindProxyForURL(url, host) { return 'TUNNEL a:1'; }",
           "function FindProxyForURL(url, host) { return 'PROXY'; }",
       }) {
    EXPECT_THAT(evaluate(script), testing::StartsWith("failed: ")) << script;
  }
  EXPECT_THAT(to_optional(find_proxy_for_url({.script_url = "file:///nowhere/proxy.pac"},
                                             "http://a/", "a")),
              testing::Eq(std::nullopt));
  // A pipe where the script should be is not waited on.
  const Path pipe = folder / "pipe.pac";
  ASSERT_TRUE(make_pipe(pipe));
  EXPECT_FALSE(without_waiting_on(pipe, [&] {
    return find_proxy_for_url({.script_url = "file://" + to_utf8(pipe)}, "http://a/", "a");
  }));
  EXPECT_FALSE(find_proxy_for_url({}, "http://a/", "a"));
}

TEST_F(AutoProxyTest, StopsAScriptThatNeverEndsAndLendsItNoneOfOurDescriptors) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const auto start = std::chrono::steady_clock::now();
  auto answer = std::async(std::launch::async, [&] {
    return evaluate("function FindProxyForURL(url, host) { for (;;) {} }");
  });

  // While the script runs in its own process, an end that is closed here is closed for good.
  ASSERT_TRUE(eventually([] { return has_child_process(); }));
  ::close(ends[1]);
  pollfd wait{.fd = ends[0], .events = POLLIN};
  EXPECT_EQ(::poll(&wait, 1, 2000), 1);
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  ::close(ends[0]);

  EXPECT_EQ(answer.get(), "failed: 自动代理脚本运行超时");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
}

TEST_F(AutoProxyTest, AScriptThatNeverEndsGoesWithTheProcessThatRanIt) {
  // The script's process is adopted here when the one that ran it is killed, so that it can be
  // waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const Path script =
      folder.write("proxy.pac", "function FindProxyForURL(url, host) { for (;;) {} }");
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    (void)find_proxy_for_url({.script_url = "file://" + to_utf8(script)}, "http://a/", "a");
    ::_exit(0);
  }
  pid_t evaluator = 0;
  ASSERT_TRUE(
      eventually([&] { return (evaluator = first_child_of(std::to_string(runner))) != 0; }));
  ::kill(runner, SIGKILL);
  ASSERT_EQ(::waitpid(runner, nullptr, 0), runner);

  // Well within the script's own time limit, which nobody is left to enforce.
  int status = 0;
  const bool ended =
      eventually([&] { return ::waitpid(evaluator, &status, WNOHANG) == evaluator; }, 3s);
  if (!ended) {
    ::kill(evaluator, SIGKILL);
    ::waitpid(evaluator, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(ended);
  // Killed with the one that ran it, or, where that one was gone before the script's process
  // could ask for it, ended by itself at once.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 1))
      << status;
}

TEST(InternetSettingsFile, ReadsAndWritesValuesOfTheRegistrysShape) {
  const TempDir home;
  const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text("ProxyServer")),
            std::nullopt);
  EXPECT_EQ(must(current_user_proxy(environment)), std::nullopt);

  home.write("internet-settings.reg",
             "[HKEY_CURRENT_USER\\Software]\r\n; a comment\n\"ProxyEnable\"=dword:0000000a\n"
             "\"ProxyServer\"=\"a\\\"b\\\\c\"\n\"AutoDetect\"=dword:00000001\n\"Other\"=hex:01\n");
  auto settings = must(InternetSettings::open(environment, true));
  EXPECT_EQ(must(settings.read_number("ProxyEnable")), 10U);
  EXPECT_EQ(must(settings.read_text("ProxyServer")), "a\"b\\c");
  EXPECT_EQ(must(settings.read_text("Missing")), std::nullopt);
  EXPECT_FALSE(settings.read_text("ProxyEnable"));
  EXPECT_FALSE(settings.read_number("Other"));

  ASSERT_TRUE(settings.write_text("AutoConfigURL", "http://pac.example/p.pac"));
  ASSERT_TRUE(settings.remove("ProxyServer"));
  ASSERT_TRUE(settings.remove("ProxyServer"));
  const auto reopened = must(InternetSettings::open(environment, false));
  EXPECT_EQ(must(reopened.read_text("AutoConfigURL")), "http://pac.example/p.pac");
  EXPECT_EQ(must(reopened.read_text("ProxyServer")), std::nullopt);
  EXPECT_FALSE(reopened.read_number("Other"));
  const auto current = must(current_user_proxy(environment)).value();
  EXPECT_TRUE(current.auto_detect);
  EXPECT_EQ(current.auto_config_url, "http://pac.example/p.pac");
  EXPECT_EQ(current.proxy, std::nullopt);

  home.write("internet-settings.reg", "ProxyEnable=1\n");
  EXPECT_FALSE(InternetSettings::open(environment, false));
}

// Settings that cannot be read are a failure, never the same as having none; a pipe in the file's
// place is not waited on.
TEST(InternetSettingsFile, AFolderOrAPipeInItsPlaceIsNotReadAsNoSettings) {
  for (const bool pipe : {false, true}) {
    const TempDir home;
    const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
    const Path file = home / "internet-settings.reg";
    ASSERT_TRUE(pipe ? make_pipe(file) : std::filesystem::create_directories(file));
    EXPECT_FALSE(
        without_waiting_on(file, [&] { return InternetSettings::open(environment, false); }));
    EXPECT_FALSE(without_waiting_on(file, [&] { return current_user_proxy(environment); }));
  }
}

// A write that fails, as on a full disk, leaves the user's folder as it was: no copy of the new
// text stays beside the file.
TEST(InternetSettingsFile, AWriteThatFailsLeavesNoTemporaryFileBehind) {
  const TempDir home;
  const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  home.write("internet-settings.reg", "\"AutoConfigURL\"=\"http://a.example/p.pac\"\n");
  auto settings = must(InternetSettings::open(environment, true));
  // A folder now in the file's place, so that nothing can be moved over it.
  std::filesystem::remove(home / "internet-settings.reg");
  ASSERT_TRUE(std::filesystem::create_directories(home / "internet-settings.reg" / "inside"));

  EXPECT_FALSE(settings.write_text("AutoConfigURL", "http://b.example/p.pac"));
  EXPECT_FALSE(settings.remove("AutoConfigURL"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"internet-settings.reg"});
}

TEST(InternetSettingsFile, ReadsTheRegistrysOwnExport) {
  const TempDir home;
  const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  for (const std::string_view header :
       {"Windows Registry Editor Version 5.00", "\xEF\xBB\xBFWindows Registry Editor Version 5.00",
        "REGEDIT4"}) {
    home.write(
        "internet-settings.reg",
        std::string(header) +
            "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion"
            "\\Internet Settings]\r\n\"ProxyEnable\"=dword:00000001\r\n"
            "\"ZonesSecurityUpgrade\"=hex:be,67,8c,3a,2d,62,d5,01,00,00,00,00,00,00,00,00,\\\r\n"
            "  00,00,00,00\r\n\"ProxyServer\"=\"127.0.0.1:3128\"\r\n");
    const auto settings = InternetSettings::open(environment, false);
    ASSERT_TRUE(settings) << header << ": " << settings.error().message;
    EXPECT_EQ(must(settings->read_text("ProxyServer")), "127.0.0.1:3128");
    EXPECT_EQ(must(current_user_proxy(environment))->proxy, "127.0.0.1:3128");
  }
  home.write("internet-settings.reg", "\"ProxyEnable\"=dword:00000001\nWindows Registry Editor\n");
  EXPECT_FALSE(InternetSettings::open(environment, false));
}

/// The file in UTF-16LE with a byte order mark, as the registry editor saves it.
std::string in_utf16(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : to_utf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// What the registry editor writes for the whole key: its subkeys, a default value, and texts and
// numbers of other types as bytes; in its own encoding, or in UTF-8.
TEST(InternetSettingsFile, ReadsOnlyTheKeysOwnValuesAndChangesNoOtherLine) {
  const TempDir home;
  const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  const std::string key =
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion"
      "\\Internet Settings";
  const std::string original =
      "Windows Registry Editor Version 5.00\r\n\r\n" + key + "]\r\n@=\"\"\r\n" +
      "\"User Agent\"=\"Mozilla/4.0 (compatible; MSIE 8.0; Win32) 中文\"\r\n"
      "\"ProxyEnable\"=dword:00000001\r\n"
      "\"ProxyServer\"=hex(2):31,00,32,00,37,00,2e,00,30,00,2e,00,30,00,2e,00,31,00,3a,00,\\\r\n"
      "  33,00,31,00,32,00,38,00,00,00\r\n"
      "\"ProxyOverride\"=hex(7):61,00,2e,00,74,00,65,00,73,00,74,00,00,00,3c,00,6c,00,6f,00,\\\r\n"
      "  63,00,61,00,6c,00,3e,00,00,00,00,00\r\n"
      "\"MigrateProxy\"=hex(5):00,00,00,02\r\n\r\n" +
      key + "\\ZoneMap]\r\n\"AutoDetect\"=dword:00000001\r\n\"ProxyEnable\"=dword:00000000\r\n";
  constexpr std::string_view kPac = "http://127.0.0.1:43128/pelmora-proxy.pac";
  std::string taken_over = original;
  const std::string after = "\"MigrateProxy\"=hex(5):00,00,00,02\r\n";
  taken_over.insert(taken_over.find(after) + after.size(),
                    fmt::format("\"AutoConfigURL\"=\"{}\"\r\n", kPac));

  for (const auto encode : {+[](std::string_view text) { return std::string(text); }, &in_utf16}) {
    home.write("internet-settings.reg", encode(original));
    auto settings = must(InternetSettings::open(environment, true));
    EXPECT_EQ(must(settings.read_number("ProxyEnable")), 1U);
    EXPECT_EQ(must(settings.read_text("ProxyServer")), "127.0.0.1:3128");
    EXPECT_EQ(must(settings.read_text("ProxyOverride")), "a.test\n<local>");
    EXPECT_EQ(must(settings.read_number("MigrateProxy")), 2U);
    EXPECT_EQ(must(settings.read_number("AutoDetect")), std::nullopt);
    EXPECT_FALSE(must(current_user_proxy(environment))->auto_detect);

    ASSERT_TRUE(settings.write_text("AutoConfigURL", kPac));
    EXPECT_EQ(home.read("internet-settings.reg"), encode(taken_over));
    ASSERT_TRUE(settings.write_text("AutoConfigURL", "x"));
    ASSERT_TRUE(settings.remove("AutoConfigURL"));
    EXPECT_EQ(home.read("internet-settings.reg"), encode(original));
    EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text("ProxyServer")),
              "127.0.0.1:3128");
  }
}

// A file that is empty, or whose last line has no line break, as one written by hand may be,
// comes back as it was once the value written at its end is taken back, and keeps its mode; a
// value rewritten keeps the letter case of its name.
TEST(InternetSettingsFile, AValueWrittenAndTakenBackLeavesTheFileAsItWas) {
  const TempDir home;
  const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  constexpr std::string_view kPac = "http://127.0.0.1:43128/pelmora-proxy.pac";
  struct Case {
    std::string_view original;
    std::optional<std::string_view> earlier;  // The value to write back, or none to remove.
  };
  for (const auto& [original, earlier] : std::vector<Case>{
           {"", std::nullopt},
           {"\"ProxyEnable\"=dword:00000000", std::nullopt},
           {"[Internet Settings]\r\n\"ProxyEnable\"=dword:00000000", std::nullopt},
           {"\"AutoConfigURL\"=\"http://pac.example/a.pac\"", "http://pac.example/a.pac"},
           {"\"ProxyEnable\"=dword:00000000\n\"AutoConfigURL\"=\"   \"", "   "},
           {"\"autoconfigurl\"=\"http://pac.example/a.pac\"\n", "http://pac.example/a.pac"},
       }) {
    home.write("internet-settings.reg", original);
    namespace fs = std::filesystem;
    constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(home / "internet-settings.reg", kPrivate);
    auto settings = must(InternetSettings::open(environment, true));
    ASSERT_TRUE(settings.write_text("AutoConfigURL", kPac));
    EXPECT_EQ(fs::status(home / "internet-settings.reg").permissions(), kPrivate);
    const auto written = must(InternetSettings::open(environment, false));
    EXPECT_EQ(must(written.read_text("AutoConfigURL")), kPac) << original;
    ASSERT_TRUE(earlier ? settings.write_text("AutoConfigURL", *earlier)
                        : settings.remove("AutoConfigURL"));
    EXPECT_EQ(home.read("internet-settings.reg"), original);
  }
}

// A settings file that is a link, as a file of the user's dotfiles is, stays one: a write
// changes the file that it leads to.
TEST(InternetSettingsFile, AWriteFollowsALinkAndKeepsIt) {
  const TempDir home;
  const auto environment = Environment().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  const std::string original = "\"ProxyOverride\"=\"<local>\"\n";
  home.write("dotfiles/settings.reg", original);
  std::filesystem::create_symlink("dotfiles/settings.reg", home / "internet-settings.reg");
  auto settings = must(InternetSettings::open(environment, true));
  ASSERT_TRUE(settings.write_text("AutoConfigURL", "http://127.0.0.1:43128/pelmora-proxy.pac"));
  EXPECT_TRUE(std::filesystem::is_symlink(home / "internet-settings.reg"));
  EXPECT_TRUE(home.read("dotfiles/settings.reg").contains("pelmora-proxy.pac"));
  ASSERT_TRUE(settings.remove("AutoConfigURL"));
  EXPECT_TRUE(std::filesystem::is_symlink(home / "internet-settings.reg"));
  EXPECT_EQ(home.read("dotfiles/settings.reg"), original);
}

}  // namespace
}  // namespace pelmora::platform
