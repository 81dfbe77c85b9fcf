#include <fmt/format.h>

#include "core/json/json.h"
#include "features/relays/field_rules.h"
#include "features/relays/names.h"
#include "features/relays/relay_list.h"
#include "support/expect.h"

namespace pelmora::relays {
namespace {

constexpr std::string_view kOwner = "user-1";

/// What a rule gave: the value, or its message.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? std::string(*result) : result.error().message;
}

TEST(FieldRules, TypedFieldsAreCleanedOrRefusedWithTheirMessage) {
  const std::string long_url = "https://relay.example/" + std::string(2049 - 22, 'a');
  const std::vector<std::tuple<Result<std::string> (*)(std::string_view), std::string, std::string>>
      cases = {
          {validate_owner_id, "  user-1 ", "user-1"},
          {validate_owner_id, "   ", "请先登录后再配置自定义中转站"},
          {validate_owner_id, std::string(129, 'u'), "请先登录后再配置自定义中转站"},
          {validate_custom_relay_name, " My \u200b  Relay ", "My Relay"},
          {validate_custom_relay_name, "八个汉字的中转站", "八个汉字的中转站"},
          {validate_custom_relay_name, "九个汉字的中转站点", "名称最多 8 个字符，请精简后重试"},
          {validate_custom_relay_name, "\u200b ", "请填写名称"},
          {validate_custom_relay_name, "Relay/1",
           "名称只能包含中英文、数字、空格和 - _ . 这几种字符"},
          {normalize_custom_relay_api_url, " https://relay.example/v1// ",
           "https://relay.example/v1"},
          {normalize_custom_relay_api_url, "http://localhost:8080/v1", "http://localhost:8080/v1"},
          {normalize_custom_relay_api_url, "http://127.0.0.1/v1", "http://127.0.0.1/v1"},
          {normalize_custom_relay_api_url, "http://relay.example/v1",
           "API 地址必须使用 HTTPS；仅本机 localhost 可使用 HTTP"},
          {normalize_custom_relay_api_url, "HTTPS://relay.example/v1",
           "API 地址必须使用 HTTPS；仅本机 localhost 可使用 HTTP"},
          {normalize_custom_relay_api_url, "https://relay.example/v1?",
           "API 地址不能包含账号、查询参数或片段"},
          {normalize_custom_relay_api_url, "https://relay.example/v1#",
           "API 地址不能包含账号、查询参数或片段"},
          {normalize_custom_relay_api_url, "https://me:pw@relay.example/v1",
           "API 地址不能包含账号、查询参数或片段"},
          {normalize_custom_relay_api_url, "https://relay.example/v1/chat/completions",
           "请填写 API 的基础地址，不要带上具体接口路径"},
          {normalize_custom_relay_api_url, "https://relay.example/v1/responses/",
           "请填写 API 的基础地址，不要带上具体接口路径"},
          {normalize_custom_relay_api_url, long_url, "请填写有效的 API 地址"},
          {normalize_custom_relay_api_url, " ", "请填写有效的 API 地址"},
          {validate_custom_relay_website_url, "  ", ""},
          {validate_custom_relay_website_url, "ftp://relay.example",
           "官网地址必须以 http:// 或 https:// 开头"},
          {validate_custom_relay_website_url, "https://me@relay.example",
           "官网地址不能包含账号信息"},
          {validate_custom_relay_website_url, "relay", "请填写有效的官网地址"},
          {validate_custom_relay_api_key, "  sk-1  ", "sk-1"},
          {validate_custom_relay_api_key, std::string(8192, 'k'), std::string(8192, 'k')},
          {validate_custom_relay_api_key, std::string(8193, 'k'), "API Key 格式不正确"},
          {validate_custom_relay_api_key, "sk-1\nsk-2", "API Key 格式不正确"},
          {validate_custom_relay_api_key, " ", "请填写 API Key"},
          {validate_custom_relay_api_key, "pelmoraoauth-abc",
           "这是本机账号连接令牌，请通过账号登录添加供应商。"},
          {validate_custom_relay_api_key, "pelmoralocal-abc",
           "这串 Key 是 Pelmora 本机代理的临时令牌,不是该供应商的 API Key,请填写供应商提供的 "
           "Key"},
      };
  for (const auto& [rule, typed, expected] : cases) {
    EXPECT_EQ(outcome(rule(typed)), expected) << typed;
  }
}

TEST(FieldRules, ForeignNamesAreFittedAndMadeFree) {
  EXPECT_EQ(custom_relay_name_key("  Open/Router  Pro "), "OpenRout");
  EXPECT_EQ(custom_relay_name_key("///"), "");
  const std::vector<CustomRelayService> services = {{.id = "a", .name = "OpenRout"},
                                                    {.id = "b", .name = "OpenRo-2"}};
  EXPECT_EQ(unique_custom_relay_name(services, "OpenRout"), "OpenRo-3");
  EXPECT_EQ(unique_custom_relay_name(services, "Other"), "Other");
  EXPECT_EQ(unique_custom_relay_name({}, "Pelmora"), "Pelmor-2");

  EXPECT_EQ(new_custom_relay_slug_key("My Relay!", {}), "my-relay");
  EXPECT_EQ(new_custom_relay_slug_key("!!!", {}), "relay");
  EXPECT_EQ(new_custom_relay_slug_key("morapel", {}), "morapel-2");
  const std::vector<CustomRelayService> slugged = {{.id = "a", .slug_key = "abc"}};
  EXPECT_EQ(new_custom_relay_slug_key("ABC", slugged), "abc-2");
}

TEST(SaveCustomRelayConfig, OnlyTheAddressMustStandInTheArrayForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "invalid length 2, expected struct SaveCustomRelayConfig with 5 elements"},
      {R"([null,"n"])", "invalid length 2, expected struct SaveCustomRelayConfig with 5 elements"},
      {R"([null,"n","https://a.example"])",
       R"({"id":null,"name":"n","baseUrl":"https://a.example","apiKey":null,"websiteUrl":""})"},
      {R"(["id-1","n","https://a.example",null,"https://w.example"])",
       R"({"id":"id-1","name":"n","baseUrl":"https://a.example","apiKey":null,"websiteUrl":"https://w.example"})"},
      {R"({"baseUrl":"x"})",
       R"({"id":null,"name":"","baseUrl":"x","apiKey":null,"websiteUrl":""})"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = json::from_value<SaveCustomRelayConfig>(must(json::parse(text)));
    EXPECT_EQ(read ? json::to_text(*read) : read.error().message, expected) << text;
  }
}

TEST(CustomRelayService, ElementsAfterTheKeyMayBeLeftOffTheStoredArrayForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["a"])",
       "invalid length 2, expected struct CustomRelayService with 7 elements at line 1 column 5"},
      {R"(["a","n","https://a.example"])",
       "invalid length 3, expected struct CustomRelayService with 7 elements at line 1 column 29"},
      {R"(["a","n","https://a.example","k"])",
       R"({"id":"a","name":"n","baseUrl":"https://a.example","apiKey":"k","websiteUrl":"","slugKey":""})"},
      {R"(["a","n","https://a.example","",["chatgpt","acct-1"],"https://w.example"])",
       R"({"id":"a","name":"n","baseUrl":"https://a.example","apiKey":"","oauth":{"provider":"chatgpt","accountId":"acct-1"},"websiteUrl":"https://w.example","slugKey":""})"},
      {R"({"id":"a","baseUrl":"u","apiKey":"k","oauth":null})",
       R"({"id":"a","name":"","baseUrl":"u","apiKey":"k","websiteUrl":"","slugKey":""})"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = json::parse<CustomRelayService>(text);
    EXPECT_EQ(read ? json::to_text(*read) : read.error().message, expected) << text;
  }
}

class RelayList : public testing::Test {
 protected:
  std::string add(std::string name, std::string key = "sk-1") {
    return must(custom_relay_store_upsert_service(
        store_, kOwner,
        {.name = std::move(name), .base_url = "https://relay.example/v1", .api_key = key}));
  }
  std::string refusal(const SaveCustomRelayConfig& config) {
    CustomRelayStore before = store_;
    const auto saved = custom_relay_store_upsert_service(store_, kOwner, config);
    EXPECT_EQ(json::to_text(store_), json::to_text(before));
    return saved ? "saved" : saved.error().message;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    for (const auto& service : services_of(store_, kOwner)) ids.push_back(service.id);
    return ids;
  }

  CustomRelayStore store_;
};

TEST_F(RelayList, NamesAreUniqueInAnyCaseAndAnOwnerHasTenServices) {
  const std::string first = add("My Relay");
  const SaveCustomRelayConfig again{
      .name = "my relay", .base_url = "https://b.example/v1", .api_key = "sk-2"};
  EXPECT_EQ(refusal(again), "已有同名的中转站，请换一个名称");
  EXPECT_EQ(refusal({.name = "pelmora", .base_url = "https://b.example/v1", .api_key = "sk-2"}),
            "已有同名的中转站，请换一个名称");
  EXPECT_EQ(refusal({.name = "New", .base_url = "https://b.example/v1"}), "请填写 API Key");

  // A rename in another case, and an edit without a key, keep the stored key.
  must(custom_relay_store_upsert_service(
      store_, kOwner, {.id = first, .name = "MY RELAY", .base_url = "https://c.example/v1/"}));
  const CustomRelayService edited = *must(find_service(store_, kOwner, first));
  EXPECT_EQ(edited.name, "MY RELAY");
  EXPECT_EQ(edited.base_url, "https://c.example/v1");
  EXPECT_EQ(edited.api_key, "sk-1");
  EXPECT_EQ(refusal({.id = "gone", .name = "X", .base_url = "https://c.example/v1"}),
            "该服务不存在，请刷新后重试");

  for (int i = 2; i <= 10; ++i) add(fmt::format("中转{}", i));
  EXPECT_EQ(refusal({.name = "十一", .base_url = "https://b.example/v1", .api_key = "sk-2"}),
            "最多保存 10 个自定义中转站");
  must(custom_relay_store_upsert_service(
      store_, kOwner, {.id = first, .name = "Mine", .base_url = "https://c.example/v1"}));
}

TEST_F(RelayList, ASignInServiceChangesOnlyItsNameAndWebsite) {
  const std::string id = add("Account");
  CustomRelayService bound = *must(find_service(store_, kOwner, id));
  bound.api_key.clear();
  bound.oauth = Binding{Provider::ChatGpt, "account-1"};
  replace_service(store_, kOwner, bound);

  constexpr auto kManaged = "账号登录供应商的地址与凭据由授权服务管理，请使用重新登录。";
  EXPECT_EQ(refusal({.id = id, .name = "Account", .base_url = "https://other.example/v1"}),
            kManaged);
  EXPECT_EQ(refusal({.id = id, .name = "Account", .base_url = bound.base_url, .api_key = "sk-9"}),
            kManaged);
  must(custom_relay_store_upsert_service(store_, kOwner,
                                         {.id = id,
                                          .name = "Renamed",
                                          .base_url = bound.base_url,
                                          .website_url = "https://chatgpt.com"}));
  EXPECT_EQ(must(find_service(store_, kOwner, id))->oauth, bound.oauth);
}

TEST_F(RelayList, AReorderMustNameEveryServiceOnceAndDeletesKeepPelmorasNeighbours) {
  for (const char* name : {"A", "B", "C"}) add(name);
  const auto [a, b, c] = std::tuple{ids()[0], ids()[1], ids()[2]};
  const std::vector<ReorderCustomRelay> refused = {
      {0, {a, b}}, {0, {a, a, b}}, {0, {a, b, "x"}}, {4, {a, b, c}}};
  for (const ReorderCustomRelay& order : refused) {
    EXPECT_EQ(reorder_services(store_, kOwner, order).error().message,
              "排序未生效：列表已发生变化，请重试");
  }
  EXPECT_FALSE(reorder_services(store_, "nobody", {0, {}}));
  must(reorder_services(store_, kOwner, {3, {c, a, b}}));
  EXPECT_EQ(ids(), (std::vector{c, a, b}));
  EXPECT_EQ(custom_relay_services_of_owner(store_, kOwner).morapel_position, 3u);

  must(reorder_services(store_, kOwner, {2, {c, a, b}}));
  remove_service(store_, kOwner, b);  // After Pelmora's entry.
  EXPECT_EQ(custom_relay_services_of_owner(store_, kOwner).morapel_position, 2u);
  remove_service(store_, kOwner, c);  // Before it.
  EXPECT_EQ(custom_relay_services_of_owner(store_, kOwner).morapel_position, 1u);
  remove_service(store_, kOwner, "unknown");
  EXPECT_EQ(ids(), std::vector{a});
}

}  // namespace
}  // namespace pelmora::relays
