#include "features/proxy/system_proxy.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "features/proxy/preference.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

constexpr std::string_view kOurs = "http://127.0.0.1:43128/pelmora-proxy.pac";

class SystemProxyTest : public testing::Test {
 protected:
  void settings(std::string_view text) { home.write("config/internet-settings.reg", text); }
  std::string settings_file() const { return home.read("config/internet-settings.reg"); }
  SystemProxySnapshot current() const {
    return must(list_system_proxy_snapshots(environment)).at(0);
  }
  SystemProxyInfo info() const { return inspect_system_proxy_ownership(environment); }

  TempDir home;
  const platform::Environment environment = platform::Environment()
                                                .set("HOME", to_utf8(home.path()))
                                                .set("XDG_CONFIG_HOME", to_utf8(home / "config"));
};

TEST_F(SystemProxyTest, ReadsTheAutomaticConfigurationAndWhatElseIsInForce) {
  settings("");
  EXPECT_EQ(json::to_text(current()),
            R"({"auto":{"service":"HKCU","url":"","enabled":false},"fields":{},)"
            R"("foreign_enabled":false})");
  EXPECT_EQ(info(), (SystemProxyInfo{.probed = true}));

  settings(R"("AutoConfigURL"="  ")");
  EXPECT_EQ(json::to_text(current()),
            R"({"auto":{"service":"HKCU","url":"","enabled":false},)"
            R"("fields":{"AutoConfigURL":"  "},"foreign_enabled":false})");
  for (const std::string foreign : {"\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"p:1\"",
                                    "\"AutoDetect\"=dword:00000001"}) {
    settings(foreign);
    EXPECT_TRUE(current().foreign_enabled) << foreign;
    EXPECT_EQ(info(), (SystemProxyInfo{.probed = true, .fixed = true}));
  }
  settings(R"("ProxyEnable"="1")");
  EXPECT_EQ(failure_of(list_system_proxy_snapshots(environment)),
            "读取代理注册表失败: 代理设置值类型不符");
  EXPECT_EQ(info(), SystemProxyInfo{});
  EXPECT_EQ(failure_of(read_system_proxy_settings("hkcu", environment)), "未知的代理登记范围");
}

TEST_F(SystemProxyTest, TellsOurTakeoverFromAnotherProgramsConfiguration) {
  settings("\"AutoConfigURL\"=\"" + std::string(kOurs) + "\"");
  const SystemProxyInfo foreign{.probed = true, .pac = true, .pac_url = std::string(kOurs)};
  EXPECT_EQ(info(), foreign);
  EXPECT_EQ(json::to_text(info()),
            R"({"probed":true,"pac":true,"fixed":false,"ours":false,"pacUrl":")" +
                std::string(kOurs) + R"("})");

  const std::string journal = json::to_text(SystemProxyJournal{2, std::string(kOurs), {}});
  home.write(".pelmora/system-proxy-v2.json", journal);
  EXPECT_EQ(info(), (SystemProxyInfo{.probed = true, .ours = true}));
  EXPECT_EQ(json::to_text(info()),
            R"({"probed":true,"pac":false,"fixed":false,"ours":true,"pacUrl":null})");

  home.write(".pelmora/system-proxy-v2.json", "{ torn");
  home.write(".pelmora/system-proxy.json",
             R"({"pacUrl":")" + std::string(kOurs) + R"(","previous":[]})");
  EXPECT_EQ(info(), (SystemProxyInfo{.probed = true, .ours = true}));
  home.write(".pelmora/system-proxy.json", R"({"pacUrl":"","previous":[]})");
  EXPECT_EQ(info(), foreign);

  // A pipe in a journal's place is passed over, not waited on.
  home.write(".pelmora/system-proxy.json",
             R"({"pacUrl":")" + std::string(kOurs) + R"(","previous":[]})");
  const Path pipe = home / ".pelmora/system-proxy-v2.json";
  std::filesystem::remove(pipe);
  ASSERT_TRUE(make_pipe(pipe));
  EXPECT_EQ(without_waiting_on(pipe, [&] { return info(); }),
            (SystemProxyInfo{.probed = true, .ours = true}));
}

TEST_F(SystemProxyTest, RestoresOnlyOverTheSettingsItExpects) {
  settings("\"AutoConfigURL\"=\"" + std::string(kOurs) + "\"");
  const SystemProxySnapshot taken_over = current();
  SystemProxySnapshot earlier{
      .auto_proxy = {"HKCU", "http://pac.example/a.pac", true},
      .fields = json::Object{{"AutoConfigURL", "http://pac.example/a.pac"}}};

  EXPECT_EQ(failure_of(restore_system_proxy_settings(earlier, earlier, environment)),
            "代理设置已被更改");
  SystemProxySnapshot odd = earlier;
  odd.fields = json::Object{{"AutoConfigURL", 5}};
  EXPECT_EQ(failure_of(restore_system_proxy_settings(taken_over, odd, environment)),
            "登记地址格式错误");
  EXPECT_EQ(current(), taken_over);

  ASSERT_TRUE(restore_system_proxy_settings(taken_over, earlier, environment));
  EXPECT_EQ(current(), earlier);
  ASSERT_TRUE(restore_system_proxy_settings(earlier, {.fields = json::Object{}}, environment));
  EXPECT_EQ(current().fields, json::Object{});
  ASSERT_TRUE(restore_system_proxy_settings(current(), {.fields = json::Object{}}, environment));
  ASSERT_TRUE(restore_system_proxy_settings(
      current(), {.auto_proxy = {"HKCU", "http://pac.example/b.pac", true}}, environment));
  EXPECT_EQ(current().auto_proxy.url, "http://pac.example/b.pac");
}

TEST(SystemProxyRecords, KeepTheirFormsAndKeyOrder) {
  const std::string stored =
      R"({"version":2,"pac_url":"p","previous":[{"auto":{"service":"HKCU","url":"u","enabled":true},)"
      R"("foreign_enabled":false,"extra":1},{"auto":["HKCU","",false],"fields":{"b":1,"a":[true]},)"
      R"("foreign_enabled":true}]})";
  const auto journal = must(json::parse<SystemProxyJournal>(stored));
  EXPECT_EQ(
      json::to_text(journal),
      R"({"version":2,"pac_url":"p","previous":[{"auto":{"service":"HKCU","url":"u","enabled":true},)"
      R"("fields":null,"foreign_enabled":false},{"auto":{"service":"HKCU","url":"","enabled":false},)"
      R"("fields":{"a":[true],"b":1},"foreign_enabled":true}]})");
  EXPECT_EQ(must(json::parse<SystemProxyJournal>(json::to_text(journal))), journal);
  EXPECT_FALSE(json::parse<SystemProxyJournal>(
      R"({"version":2,"pac_url":"p","previous":[{"auto":["HKCU","",false]}]})"));

  for (const auto& [text, mode] : std::vector<std::pair<std::string, std::optional<Mode>>>{
           {R"({"mode":"system","other":1})", Mode::System},
           {R"({"mode":{"direct":null}})", Mode::Direct},
           {R"({"mode":"System"})", std::nullopt},
           {R"({"mode":null})", std::nullopt},
           {R"({})", std::nullopt},
       }) {
    const auto read = json::parse<Preference>(text);
    EXPECT_EQ(read ? std::optional(read->mode) : std::nullopt, mode) << text;
  }
}

}  // namespace
}  // namespace pelmora::proxy
