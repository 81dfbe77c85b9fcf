/*
 * Checks `StateFile` on real files: a missing file loads as nothing, a save creates its folder,
 * and damaged content survives under each policy tested.
 */
#include "core/store/state_file.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

struct Counter {
  std::uint32_t count = 0;
  static constexpr auto json = record("Counter", field("count", &Counter::count));
};

TEST(StateFile, StartsMissingAndCreatesItsFolder) {
  const TempDir folder;
  const StateFile file(folder / "data/state.json", {.access = Access::OwnerOnly});
  EXPECT_FALSE(must(file.load<Counter>()));
  must(file.save(Counter{7}));
  EXPECT_EQ(folder.read("data/state.json"), R"({"count":7})");
  EXPECT_EQ(must(file.load_or_default<Counter>()).count, 7u);
  EXPECT_TRUE(must(platform::is_owner_only(file.path())));
}

TEST(StateFile, NeverOverwritesWhatItCannotParse) {
  // The last text is valid JSON, but -1 does not fit the unsigned `count`, so it counts as
  // unparsable too.
  for (const char* text : {"", "{", R"({"count":-1})"}) {
    const TempDir folder;
    const StateFile file(folder.write("state.json", text));
    EXPECT_EQ(file.load<Counter>().error().kind, LoadError::Kind::Unparsable);
    EXPECT_FALSE(file.save(Counter{1}));
    EXPECT_EQ(folder.read("state.json"), text);
  }
}

TEST(StateFile, SetsAsideOnlyWhatIsDamaged) {
  const TempDir folder;
  const StateFileOptions options{.if_damaged = IfDamaged::SetAside};
  // `parent_path` makes the state file's path that of a folder, which exists but cannot be read as
  // a file. `SetAside` does not cover that kind, so the save fails.
  const StateFile unreadable(folder.write("folder/inside", "").parent_path(), options);
  EXPECT_EQ(unreadable.load<Counter>().error().kind, LoadError::Kind::Unreadable);
  EXPECT_FALSE(unreadable.save(Counter{1}));

  must(StateFile(folder.write("data/state.json", "{oops"), options).save(Counter{1}));
  std::vector<std::string> contents;
  // The name of the file set aside contains the time, so the test compares contents, in any order,
  // instead of names.
  for (const auto& entry : std::filesystem::directory_iterator(folder / "data")) {
    contents.push_back(must(read_file(entry)));
  }
  EXPECT_THAT(contents, testing::UnorderedElementsAre("{oops", R"({"count":1})"));
}

}  // namespace
}  // namespace pelmora
