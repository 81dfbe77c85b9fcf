#include "features/accounts/account_store.h"

#include <thread>

#include "core/json/json.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::accounts {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kPlainFile =
    R"({"accounts":[)"
    R"({"id":"a1","owner":"u1","provider":"chatgpt","identity":"s:w","label":"","access_token":"plain-access-1","refresh_token":"plain-refresh-1","github_token":"","expires_at":100,"token_endpoint":"t","api_base":"b"},)"
    R"({"id":"a2","owner":"u1","provider":{"grok":null},"identity":"s:w","label":"","access_token":"x","refresh_token":"y","github_token":"","expires_at":100,"token_endpoint":"t","api_base":"b","generation":4}]})";

class Store : public testing::Test {
 protected:
  std::unique_ptr<AccountStore> open() { return must(AccountStore::load(folder_.path(), sealer_)); }

  const TempDir folder_;
  const SecretSealer sealer_{{"test.pelmora", folder_ / "keys"}};
};

TEST_F(Store, AMissingFileIsEmptyAndADamagedOneIsLeftAlone) {
  const auto store = open();
  EXPECT_TRUE(store->accounts().empty());
  EXPECT_FALSE(folder_.has("provider-oauth.json"));

  for (const std::string_view damaged : {"", "{oops", R"({"accounts":[{"id":"a"}]})"}) {
    folder_.write("provider-oauth.json", damaged);
    EXPECT_EQ(failure_of(AccountStore::load(folder_.path(), sealer_)), kFileDamaged);
    EXPECT_EQ(folder_.read("provider-oauth.json"), damaged);
  }
}

TEST_F(Store, PlainTokensAreReadAndSealedByTheNextSave) {
  folder_.write("provider-oauth.json", kPlainFile);
  const auto store = open();
  const Account account = must(store->find("u1", {Provider::ChatGpt, "a1"}));
  EXPECT_EQ(account.access_token, "plain-access-1");
  EXPECT_EQ(failure_of(store->find("u1", {Provider::ChatGpt, "a2"})), kReloginNeeded);
  EXPECT_THAT(failure_of(store->find("u1", {Provider::Grok, "a2"})), HasSubstr("仅支持 ChatGPT"));

  must(store->remove("u1", "missing"));
  const std::string file = folder_.read("provider-oauth.json");
  EXPECT_THAT(file, Not(HasSubstr("plain-access-1")));
  EXPECT_THAT(file, Not(HasSubstr("plain-refresh-1")));
  EXPECT_EQ(std::filesystem::status(folder_ / "provider-oauth.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(must(open()->find("u1", {Provider::ChatGpt, "a1"})).refresh_token, "plain-refresh-1");
}

TEST_F(Store, ATokenThatCannotBeUnsealedIsNeverOverwritten) {
  const std::string sealed = "pelmora-sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  std::string text(kPlainFile);
  text.replace(text.find("plain-access-1"), 14, sealed);
  folder_.write("provider-oauth.json", text);
  const auto store = open();
  EXPECT_EQ(failure_of(store->find("u1", {Provider::ChatGpt, "a1"})), kReloginNeeded);
  must(store->remove("u1", "a2"));
  EXPECT_THAT(folder_.read("provider-oauth.json"), HasSubstr(sealed));
}

TEST_F(Store, AReplaceThatLostARaceGetsTheWinner) {
  folder_.write("provider-oauth.json", kPlainFile);
  const auto store = open();
  Account start = must(store->find("u1", {Provider::ChatGpt, "a1"}));
  Account first = start;
  first.access_token = "first";
  first.generation = start.generation + 1;
  Account second = first;
  second.access_token = "second";

  EXPECT_EQ(must(store->replace(start, first)).access_token, "first");
  EXPECT_EQ(must(store->replace(start, second)).access_token, "first");
  EXPECT_EQ(must(open()->find("u1", {Provider::ChatGpt, "a1"})).access_token, "first");
}

TEST_F(Store, PruningKeepsOnlyBoundAccountsAndTheirResets) {
  folder_.write("provider-oauth.json", kPlainFile);
  const auto store = open();
  must(store->edit([](AccountFile& file) -> Result<> {
    file.pending_resets["a1"] = {"r1", false};
    file.pending_resets["a2"] = {"r2", false};
    return {};
  }));
  const std::vector<relays::OwnedBinding> in_use = {{"u1", {Provider::Grok, "a2"}},
                                                    {"u2", {Provider::ChatGpt, "a1"}}};
  must(store->prune(in_use));
  ASSERT_EQ(store->accounts().size(), 1u);
  EXPECT_EQ(store->accounts()[0].id, "a2");
  EXPECT_FALSE(store->pending_reset("a1"));

  must(store->prune({}));
  EXPECT_THAT(folder_.read("provider-oauth.json"), HasSubstr(R"({"accounts":[])"));
}

TEST_F(Store, ConcurrentChangesAreAllSaved) {
  const auto store = open();
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      const std::string id = "a" + std::to_string(i);
      must(store->put({.id = id, .owner = "u1", .access_token = "at-" + id, .refresh_token = "r"}));
    });
  }
  writers.clear();
  const auto reloaded = open();
  EXPECT_EQ(reloaded->accounts().size(), 8u);
  EXPECT_EQ(must(reloaded->find("u1", {Provider::ChatGpt, "a5"})).access_token, "at-a5");
}

}  // namespace
}  // namespace pelmora::accounts
