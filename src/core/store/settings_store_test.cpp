/*
 * Tests the settings stores and their sealer on real files in a temporary folder. Most tests write
 * through one set of stores and read through a new one, so a value that comes back has been
 * through the file. The folder and the sealer last for the whole test, which lets a later set open
 * what an earlier one sealed.
 */
#include "core/store/settings_store.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using testing::HasSubstr;
using testing::Not;

class Settings : public testing::Test {
 protected:
  /// The store as a new run of the program finds it.
  SettingsStore& reopen(std::string_view name) {
    // `emplace` destroys the former set, so a reference from an earlier call is dead after this
    // one, whichever file it was for.
    return *must(stores_.emplace(folder_.path(), sealer_).find(name));
  }

  // The order of these members matters: the sealer's options use the folder, and the stores point
  // to the sealer. Destruction runs the other way round.
  const TempDir folder_;
  const SecretSealer sealer_{{"test.pelmora", folder_ / "keys"}};
  std::optional<SettingsStores> stores_;
};

TEST_F(Settings, OnlySavedChangesLastAndOtherKeysStay) {
  folder_.write("settings.json", R"({"theirs": 1.0, "old": true})");
  auto& store = reopen("settings.json");
  must(store.set("empty", nullptr));
  EXPECT_TRUE(must(store.erase("old")));
  EXPECT_FALSE(must(store.erase("old")));
  must(store.save());
  must(store.set("unsaved", 1));

  auto& later = reopen("settings.json");
  EXPECT_EQ(must(later.get("theirs")), json::Value(1.0));
  // A stored null is not an absent key: the optional is filled and holds a JSON null.
  EXPECT_TRUE(must(later.get("empty")).value().is_null());
  EXPECT_FALSE(must(later.get("old")));
  EXPECT_FALSE(must(later.get("unsaved")));
}

TEST_F(Settings, NoOtherFileCanBeNamed) {
  SettingsStores stores(folder_.path(), sealer_);
  // Names must match exactly, including their case. The last one is a file of the stores, yet it
  // is not to be found by name.
  for (const char* name : {"", "../settings.json", "/etc/passwd", "provider-oauth.json",
                           "SESSION.JSON", "webview-storage.json"}) {
    EXPECT_FALSE(stores.find(name)) << name;
  }
}

TEST_F(Settings, ADamagedFileDoesNotLockTheUserOutButAnUnreadableOneFails) {
  folder_.write("device.json", "{oops");
  must(reopen("device.json").put("deviceId", "d1"));
  EXPECT_EQ(must(reopen("device.json").get("deviceId")), json::Value("d1"));

  auto& store = reopen("power.json");
  must(store.put("awake", false));
  // With a folder in the file's place the write must fail. `store` has its entries in memory and
  // still answers with the old value, while a new store has to read the path and fails.
  remove(folder_ / "power.json");
  create_directory(folder_ / "power.json");
  EXPECT_FALSE(store.put("awake", true));
  EXPECT_EQ(must(store.get("awake")), json::Value(false));
  EXPECT_FALSE(reopen("power.json").get("awake"));
}

TEST_F(Settings, APlainSessionIsReadAndTheNextSaveSealsIt) {
  const Path path = folder_.write("session.json", R"({"session": {"token": "t0ps3cret"}})");
  const json::Value session = json::Object{{"token", "t0ps3cret"}};
  EXPECT_EQ(must(reopen("session.json").get("session")), session);

  must(reopen("session.json").save());
  EXPECT_THAT(folder_.read("session.json"), Not(HasSubstr("t0ps3cret")));
  EXPECT_TRUE(must(platform::is_owner_only(path)));
  // This save starts from a sealed value. Were it sealed again, `get` would undo only the outer
  // seal and return a string instead of the object.
  must(reopen("session.json").save());
  EXPECT_EQ(must(reopen("session.json").get("session")), session);
}

TEST_F(Settings, ASessionFromAnotherMachineFailsUntilTheNextSignIn) {
  const SecretSealer elsewhere({"test.pelmora", folder_ / "other-keys"});
  must(SettingsStore(folder_ / "session.json", &elsewhere).put("session", "theirs"));
  EXPECT_FALSE(reopen("session.json").get("session"));
  // `put` works where `get` failed, since loading opens no seal and the new value simply takes the
  // place of the old.
  must(reopen("session.json").put("session", "ours"));
  EXPECT_EQ(must(reopen("session.json").get("session")), json::Value("ours"));
}

TEST_F(Settings, TheCopyOfLocalStorageListsItsChangesToTheOwnerOnly) {
  SettingsStores stores(folder_.path(), sealer_);
  must(stores.webview_storage().put("pelmora.customRelay.source.u1", "custom"));
  // A null is listed as an entry of its own and does not erase the key.
  must(stores.webview_storage().put("pelmora.customRelay.mode.u1", nullptr));

  SettingsStores later(folder_.path(), sealer_);
  const json::Object expected{{"pelmora.customRelay.source.u1", "custom"},
                              {"pelmora.customRelay.mode.u1", nullptr}};
  EXPECT_EQ(json::Value(must(later.webview_storage().entries())), json::Value(expected));
  EXPECT_TRUE(must(platform::is_owner_only(folder_ / "webview-storage.json")));
}

TEST_F(Settings, TheSealerPassesPlainTextAndRefusesADamagedSeal) {
  const auto sealed = must(sealer_.seal("sk-密钥"));
  EXPECT_EQ(must(sealer_.unseal(sealed)), "sk-密钥");
  EXPECT_EQ(must(sealer_.unseal("sk-plain")), "sk-plain");
  // The prefix is intact, so the text counts as sealed and may not come back as plain. The added
  // `!` is no Base64 character.
  EXPECT_FALSE(sealer_.unseal(sealed + "!"));
}

}  // namespace
}  // namespace pelmora
