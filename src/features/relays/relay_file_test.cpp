#include "features/relays/relay_file.h"

#include <thread>

#include "features/relays/relays.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::relays {
namespace {

using testing::HasSubstr;
using testing::Not;

class RelayFileTest : public testing::Test {
 protected:
  const TempDir folder_;
  const SecretSealer sealer_{{"test.pelmora", folder_ / "keys"}};
  RelayFile file_{folder_.path(), sealer_};
  NoAccounts accounts_;
  Relays relays_{file_, accounts_};
};

TEST_F(RelayFileTest, ConcurrentSavesLoseNothingAndKeysAreSealed) {
  std::vector<std::jthread> writers;
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&, i] {
      must(relays_.save("user-1", {.name = "中转" + std::to_string(i),
                                   .base_url = "https://r" + std::to_string(i) + ".example/v1",
                                   .api_key = "sk-secret-" + std::to_string(i)}));
    });
  }
  writers.clear();
  const CustomRelaySummary summary = must(relays_.list("user-1"));
  ASSERT_EQ(summary.services.size(), 6u);
  EXPECT_THAT(folder_.read("custom-relay.json"), Not(HasSubstr("sk-secret-")));
  const auto& third = summary.services[2];
  EXPECT_THAT(must(relays_.effective_service("user-1", third.id)).api_key, HasSubstr("sk-secret-"));
}

TEST_F(RelayFileTest, ADamagedFileIsNeverOverwritten) {
  folder_.write("custom-relay.json", "{damaged");
  EXPECT_FALSE(relays_.save("user-1",
                            {.name = "甲", .base_url = "https://a.example/v1", .api_key = "sk-a"}));
  EXPECT_EQ(folder_.read("custom-relay.json"), "{damaged");
}

TEST_F(RelayFileTest, AFileThatIsNotTextIsUnreadableAndADamagedRecordIsToBeCleared) {
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"{\"version\":3,\"accounts\":[],\"x\":\"\xff\"}", "无法读取已保存的自定义中转配置"},
      {"{\"version\":300,\"accounts\":[]}", "已保存的自定义中转配置无法读取，请清除后重新配置"},
  };
  for (const auto& [content, message] : cases) {
    folder_.write("custom-relay.json", content);
    const auto listed = relays_.list("user-1");
    ASSERT_FALSE(listed) << content;
    EXPECT_EQ(listed.error().message, message) << content;
    EXPECT_EQ(folder_.read("custom-relay.json"), content);
  }
}

TEST_F(RelayFileTest, TheFileIsIndentedWithNoLineBreakAfterItsLastBrace) {
  const SavedCustomRelay saved = must(
      relays_.save("u1", {.name = "甲", .base_url = "https://a.example/v1", .api_key = "sk-a"}));
  must(relays_.remove("u1", saved.id));
  EXPECT_EQ(folder_.read("custom-relay.json"),
            "{\n"
            "  \"version\": 3,\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"ownerUserId\": \"u1\",\n"
            "      \"morapelPosition\": 0,\n"
            "      \"services\": []\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace pelmora::relays
