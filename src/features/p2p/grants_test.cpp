/*
 * Runs the grant table against files in a temporary folder and compares saved text byte for byte.
 * The tests go from an empty table through saving and loading to SharedGrants, which is checked in
 * memory and, after clear, on disk.
 */
#include "features/p2p/grants.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelmora::p2p {
namespace {

TEST(Grants, AMissingFileIsAnEmptyTableThatSavesItself) {
  TempDir home;
  // The folder "new" does not exist either; load accepts that and save creates it.
  auto authorizer = Authorizer::load(home / "new/p2p-grants.json");
  ASSERT_TRUE(authorizer);
  EXPECT_EQ(authorizer->size(), 0u);
  ASSERT_TRUE(authorizer->save());
  EXPECT_EQ(home.read("new/p2p-grants.json"), "{\n  \"grants\": []\n}");
}

TEST(Grants, SaveSortedPrettyAndUnescaped) {
  TempDir home;
  Authorizer authorizer(home / "p2p-grants.json");
  const EndpointId a = NodeSecretKey::generate().public_id();
  const EndpointId b = NodeSecretKey::generate().public_id();
  authorizer.insert(a, "旧", 1);
  authorizer.insert(b, "平板", 2);
  // Replaces the label and time first stored for a, so two entries are saved, not three.
  authorizer.insert(a, "手机", 3);
  ASSERT_TRUE(authorizer.save());
  // The keys are random, so which id sorts first can differ from run to run.
  const std::string first = std::min(a.text(), b.text());
  const std::string second = std::max(a.text(), b.text());
  const auto entry = [&](const std::string& id) {
    return id == a.text()
               ? "    {\n      \"endpoint_id\": \"" + id +
                     "\",\n      \"label\": \"手机\",\n      \"granted_at_ms\": 3\n    }"
               : "    {\n      \"endpoint_id\": \"" + id +
                     "\",\n      \"label\": \"平板\",\n      \"granted_at_ms\": 2\n    }";
  };
  EXPECT_EQ(home.read("p2p-grants.json"),
            "{\n  \"grants\": [\n" + entry(first) + ",\n" + entry(second) + "\n  ]\n}");
  auto loaded = Authorizer::load(home / "p2p-grants.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->grants(), authorizer.grants());
}

TEST(Grants, LoadByTheFilesRules) {
  TempDir home;
  const std::string id = NodeSecretKey::generate().public_id().text();
  // A list that is absent defaults to empty, in the object and the array form alike, and unknown
  // members are ignored. Two grants for "x" make one entry.
  const std::pair<std::string, std::size_t> loaded[] = {
      {"{}", 0},
      {"[]", 0},
      {R"({"grants":[],"other":1})", 0},
      {R"({"grants":[{"endpoint_id":"x","label":"a","granted_at_ms":1,"more":2},
                     {"endpoint_id":"x","label":"b","granted_at_ms":2}]})",
       1},
  };
  for (const auto& [text, count] : loaded) {
    auto authorizer = Authorizer::load(home.write("g.json", text));
    ASSERT_TRUE(authorizer) << text << ": " << authorizer.error().full_text();
    EXPECT_EQ(authorizer->size(), count) << text;
  }
  // Loads the last row again: of its two grants for "x" the later one, labelled "b", is kept.
  EXPECT_EQ(Authorizer::load(home.write("g.json", loaded[3].first))->grants().at("x").label, "b");

  // The list may be absent but not null. A time must be a non-negative integer, so -1 is refused,
  // and so is 1.7e12 for its notation, although its value is whole.
  for (const std::string text :
       {R"({"grants":[],"grants":[]})", R"({"grants":null})",
        R"({"grants":[{"endpoint_id":"x","granted_at_ms":1}]})",
        R"({"grants":[{"endpoint_id":"x","label":"a","granted_at_ms":-1}]})",
        R"({"grants":[{"endpoint_id":"x","label":"a","granted_at_ms":1.7e12}]})", "{} x"}) {
    auto authorizer = Authorizer::load(home.write("g.json", text));
    ASSERT_FALSE(authorizer) << text;
    EXPECT_EQ(authorizer.error().message, "授权表内容非法：" + to_utf8(home / "g.json"));
    EXPECT_NE(authorizer.error().cause, nullptr);
  }
  // The UTF-8 check comes before parsing, so this counts as unreadable, not as bad content.
  auto broken = Authorizer::load(home.write("g.json", "\xff"));
  EXPECT_EQ(broken.error().message, "授权表存在但无法读取：" + to_utf8(home / "g.json"));
}

TEST(Grants, CheckAgainstTheCanonicalText) {
  TempDir home;
  const EndpointId phone = NodeSecretKey::generate().public_id();
  const EndpointId other = NodeSecretKey::generate().public_id();
  Authorizer empty;
  EXPECT_EQ(empty.check(phone), GrantCheck::NoGrants);
  EXPECT_EQ(empty.save().error().message, "这个 Authorizer 没有绑定路径，无法保存");

  std::string upper = phone.text();
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  auto stored = Authorizer::load(home.write("g.json", R"({"grants":[{"endpoint_id":")" + upper +
                                                          R"(","label":"a","granted_at_ms":1}]})"));
  ASSERT_TRUE(stored);
  // load keeps the upper-case text as the key, and check looks for phone.text(), which differs.
  // The table is not empty, hence NotAuthorized and not NoGrants.
  EXPECT_EQ(stored->check(phone), GrantCheck::NotAuthorized);

  SharedGrants shared(Authorizer(home / "shared.json"));
  // The file does not exist yet, which load takes as an empty table. "not an id" does not parse
  // and is skipped, so the count is 1.
  ASSERT_TRUE(shared.replace({{phone.text(), "手机", 5}, {"not an id", "x", 1}}));
  EXPECT_EQ(shared.count(), 1u);
  EXPECT_EQ(shared.check(phone), GrantCheck::Authorized);
  EXPECT_EQ(shared.check(other), GrantCheck::NotAuthorized);
  ASSERT_TRUE(shared.clear());
  EXPECT_EQ(shared.check(phone), GrantCheck::NoGrants);
  EXPECT_EQ(home.read("shared.json"), "{\n  \"grants\": []\n}");
}

}  // namespace
}  // namespace pelmora::p2p
