/*
 * Runs SkillHub against a real HTTP server in the same process and a home folder made for the
 * test, then checks the answers together with the files left on disk. FakeHub plays the service:
 * publish() fills its tables and signs nothing yet, and answer() builds and signs each reply when
 * a request arrives, so a test can spoil a version in between. The fixture joins that service, the
 * home folder and one hub, and its helpers turn results into plain strings to compare. SkillConfig
 * needs neither server nor hub, and SkillCatalog scripts its replies one by one, so there the
 * order of calls matters.
 */
#include "features/skills/skill_hub.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base/encoding.h"
#include "core/crypto/digest.h"
#include "core/ipc/dispatcher.h"
#include "core/json/json.h"
#include "core/net/percent_encoding.h"
#include "core/net/testing/scripted_server.h"
#include "core/platform/process.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "features/skills/commands.h"
#include "features/skills/package_checks.h"
#include "features/skills/skill_config.h"
#include "support/expect.h"
#include "support/pipes.h"

namespace pelmora::skills {
namespace {

namespace fs = std::filesystem;
// Named in three places that have to agree for an install to pass: the issuer the hub is told to
// trust, the key list, and the signed payload.
constexpr char kIssuer[] = "skillhub.test";

/// The catalogue service, with one signing key and the packages a test publishes.
class FakeHub {
 public:
  /// What the service answers about one version. Tests spoil it to play a hostile service.
  struct Version {
    // What the list request answers, and what the content hash is computed from at the time of
    // each signature request.
    std::vector<ApiRemoteFile> listed;
    // The bodies handed out, by path. They are kept apart from the list, so that a test can serve
    // bytes which the list does not describe.
    std::map<std::string, std::string> served;
    // Written once by publish(). A later change to `listed` does not reach it, which is how a test
    // makes a correctly signed payload disagree with the list.
    std::string payload;
    /// What the signature covers, where that is not the payload.
    std::optional<std::string> signed_text;
    // Only the flag in the signature answer; a signature is sent along even when this is false.
    bool is_signed = true;
  };

  // The keys are made before the server is given its callback, so no request can meet unset ones,
  // and they are not written again; answer() reads them without further care. sodium_init gives 1
  // when an earlier test has already set the library up, hence the check for not negative.
  FakeHub() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    server.reply_by([this](const net::RecordedRequest& request) { return answer(request); });
  }
  // The server's callback holds `this`, so a copy would be served by the object it was copied
  // from.
  FakeHub(const FakeHub&) = delete;
  /// A request that an install gave up on may still be coming in; it must not meet a torn-down hub.
  ~FakeHub() { server.stop(); }

  // Everything the hub needs to accept this service. The site address is only used to build links,
  // and is different from the API's so that the two cannot be mixed up unnoticed.
  SkillHubAddresses addresses() const {
    return {.api_origin = server.url(),
            .site_url = "https://hub.test",
            .redirect_hosts = {"127.0.0.1"},
            .trusted_issuer = kIssuer};
  }

  /// Lists and signs these files, as the service would.
  Version& publish(const std::string& slug, const std::string& version,
                   std::map<std::string, std::string> files) {
    // The lock ends with this call, while the returned reference lives on. It stays valid when
    // further versions are added, since map nodes do not move, but a caller has to finish changing
    // the version before it starts a command that sends requests.
    const std::scoped_lock lock(mutex_);
    Version& published = versions_[slug + "@" + version];
    // Publishing the same version again begins from defaults, so a signed text or flag spoiled
    // earlier does not carry over. HostilePackagesInstallNothing relies on this between its cases.
    published = {};
    for (const auto& [path, content] : files) {
      // The map hands out paths in byte order, where capitals come first: for the demo package
      // listed[0] is SKILL.md and listed[1] is scripts/run.sh.
      published.listed.push_back({path, crypto::sha256_hex(content), content.size()});
    }
    // Moved only after the loop has hashed and measured the contents; any earlier and the list
    // would be empty.
    published.served = std::move(files);
    // Fixes the hash and file count of the list as it stands now, before the caller has a chance
    // to spoil it.
    published.payload = json::to_text(SignedSkillPayload{
        content_hash(published.listed), published.listed.size(), kIssuer, slug, version});
    // The version published last counts as the latest, whatever its number.
    latest_[slug] = version;
    return published;
  }

  /// Answers every request for this path with `reply`, whatever was published.
  void answer_at(const std::string& path, net::Reply reply) {
    // Fixed answers are looked up by path alone, without the query, and before all else, so they
    // also hide published versions.
    const std::scoped_lock lock(mutex_);
    fixed_[path] = std::move(reply);
  }

  // Declared before the tables its callback reads and therefore destroyed after them. That is why
  // the destructor stops it explicitly while they still exist.
  net::ScriptedServer server;

 private:
  // Called for each request. The lock is held until the reply is built, so requests that come in
  // together are answered one after another, and a wait in here would hold up the others too.
  net::Reply answer(const net::RecordedRequest& request) {
    const std::scoped_lock lock(mutex_);
    if (const auto fixed = fixed_.find(request.path); fixed != fixed_.end()) return fixed->second;
    std::map<std::string, std::string> query;
    for (auto& [name, value] : net::form_decode(request.query.value_or(""))) query[name] = value;
    const std::string& path = request.path;
    if (path == "/api/v1/open/platform/keys") {
      // The key goes out as the base64 of its raw bytes; sizeof gives the full length because the
      // member is an array, not a pointer.
      return net::Reply::json(json::to_text(ApiPlatformKeys{
          {{"k1", "Ed25519",
            encode_base64({reinterpret_cast<const char*>(public_key_), sizeof public_key_}),
            "active", kIssuer}}}));
    }
    const std::string prefix = "/api/v1/skills/";
    if (path.starts_with(prefix)) {
      const std::string rest = path.substr(prefix.size());
      // With no slash left, find gives npos and the slug is the whole rest: "demo" asks for the
      // skill itself, while "demo/files" has the slug "demo" and falls through to the versions
      // below.
      const std::string slug = rest.substr(0, rest.find('/'));
      if (rest == slug) {
        // The name differs from the "Demo" that the tests install under, so a listing shows
        // whether its name came from here or from the disk.
        return net::Reply::json(json::to_text(json::Object{
            {"skill", json::Object{{"slug", slug}, {"displayName", "Demo from the hub"}}},
            {"latestVersion", json::Object{{"version", latest_[slug]}}}}));
      }
      const auto found = versions_.find(slug + "@" + query["version"]);
      if (found == versions_.end()) return {.status = 404};
      if (rest == slug + "/files") {
        return net::Reply::json(
            json::to_text(ApiFilesResponse{found->second.listed.size(), found->second.listed}));
      }
      // Any other address below a slug counts as a request for one file, which the `path`
      // parameter names.
      const auto file = found->second.served.find(query["path"]);
      if (file == found->second.served.end()) return {.status = 404};
      return {.status = 200, .body = file->second};
    }
    const std::string open = "/api/v1/open/skills/";
    if (path.starts_with(open) && path.ends_with("/signature")) {
      const std::string rest = path.substr(open.size());
      const std::string slug = rest.substr(0, rest.find('/'));
      // Cuts the version out by length: ten characters stand between slug and version, and
      // "/signature" is ten more. For slug "demo" and version 1.0.0 the rest is 29 characters
      // long, so the version starts at 14 and takes 29 - 4 - 10 - 10 = 5.
      const std::string version =
          rest.substr(slug.size() + 10, rest.size() - slug.size() - 10 - 10);
      // The version has to be published: at() throws for an unknown one, where the list and file
      // requests answer 404.
      const Version& found = versions_.at(slug + "@" + version);
      unsigned char bytes[crypto_sign_BYTES];
      // Signing happens here rather than in publish(), so changes a test made to the payload or
      // the signed text since then are covered.
      const std::string& text = found.signed_text.value_or(found.payload);
      crypto_sign_detached(bytes, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size(), secret_key_);
      // The hash is taken from the current list but the payload from the time of publishing. After
      // a change to `listed`, the hash in this answer agrees with the list and the one inside the
      // payload does not.
      return net::Reply::json(json::to_text(ApiSignatureResponse{
          content_hash(found.listed), "k1", found.payload,
          encode_base64({reinterpret_cast<char*>(bytes), sizeof bytes}), found.is_signed}));
    }
    return {.status = 404};
  }

  // Guards the maps below, which the test fills while the server may be answering.
  std::mutex mutex_;
  std::map<std::string, Version> versions_;
  std::map<std::string, std::string> latest_;
  std::map<std::string, net::Reply> fixed_;
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
};

// Gives each test its own home folder, service and hub, so nothing installed or published in one
// test is seen by the next.
class SkillHubTest : public ::testing::Test {
 protected:
  // Returns the new state on success and the message on failure, so that one comparison covers
  // either outcome.
  std::string install(const std::string& slug, const std::string& version) {
    auto installed = hub.install({.slug = slug, .version = version, .display_name = "Demo"});
    return installed ? installed->state : installed.error().message;
  }

  // `version` is what the catalogue is supposed to offer, and need not be published: the tests
  // pass 0.9.0 just to see how the installed version compares with it.
  std::string state_of(const std::string& slug, const std::string& version) {
    return must(hub.status({{slug, slug, version, std::nullopt}})).at(0).state;
  }

  Path skills() const { return home / ".agents/skills"; }

  // symlink_status does not follow links, so even a link that leads nowhere counts as something
  // left. The staging folder may be missing or empty, since a refused install can end before or
  // after it is made.
  bool leaves_nothing(const std::string& slug) const {
    return !fs::exists(fs::symlink_status(skills() / slug)) &&
           (!fs::exists(home / ".agents/.pelmora-skill-hub/staging") ||
            fs::is_empty(home / ".agents/.pelmora-skill-hub/staging"));
  }

  // The order of these members matters: the hub is built from the service's address and keeps
  // references to the config and clock in `home`, so it comes last and is destroyed first.
  codex::TestCodexHome home;
  FakeHub fake;
  SkillHub hub{fake.addresses(), {}, home.environment(), home.config, home.clock};
  const std::map<std::string, std::string> demo{{"SKILL.md", "---\nname: demo\n---\nDo it.\n"},
                                                {"scripts/run.sh", "echo hi\n"}};
};

// Takes one skill through its states. With 1.0.0 on disk, a catalogue at 0.9.0 makes it
// newer_local and one at 1.1.0 update_available.
TEST_F(SkillHubTest, InstallsUpdatesAndTellsModifiedFromNewer) {
  fake.publish("demo", "1.0.0", demo);
  EXPECT_EQ(state_of("demo", "1.0.0"), "not_installed");
  EXPECT_EQ(install("demo", "1.0.0"), "current");
  EXPECT_EQ(home.read(".agents/skills/demo/scripts/run.sh"), "echo hi\n");
  const auto marker =
      json::parse<OwnerMarker>(home.read(".agents/skills/demo/.pelmora-skill.json"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->display_name, "Demo");
  // The marker in the skill's folder and the record in the hub's own folder are the same text.
  // Ownership rests on the two agreeing, as the removal tests below show.
  EXPECT_EQ(home.read(".agents/.pelmora-skill-hub/installs/demo.json"),
            home.read(".agents/skills/demo/.pelmora-skill.json"));
  // Installing the version that is already current is refused, not repeated.
  EXPECT_EQ(install("demo", "1.0.0"), "当前 Skill 状态不允许安装，请刷新后重试");
  EXPECT_EQ(state_of("demo", "0.9.0"), "newer_local");

  auto next = demo;
  next["SKILL.md"] = "Do it better.\n";
  fake.publish("demo", "1.1.0", next);
  EXPECT_EQ(state_of("demo", "1.1.0"), "update_available");
  EXPECT_EQ(install("demo", "1.1.0"), "current");
  EXPECT_EQ(home.read(".agents/skills/demo/SKILL.md"), "Do it better.\n");
  const auto backups = must(hub.backups());
  // One backup, from the update: the first install had no folder to replace.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].reason, "update");
  EXPECT_EQ(backups[0].version, "1.0.0");

  home.write(".agents/skills/demo/notes.md", "mine");
  // A local change outweighs a newer version: 1.2.0 would otherwise be an update, but that state
  // would hide that the user's file is at stake.
  EXPECT_EQ(state_of("demo", "1.2.0"), "modified");
}

// A skill's own scripts may leave a named pipe or a socket in its folder. Reading the pipe would
// wait for a writer, and every look at the skills with it; a socket cannot be opened at all.
TEST_F(SkillHubTest, APipeOrASocketInASkillFolderIsNeverOpened) {
  fake.publish("demo", "1.0.0", demo);
  EXPECT_EQ(install("demo", "1.0.0"), "current");
  const Path pipe = skills() / "demo" / "events";
  ASSERT_TRUE(make_pipe(pipe));
  const auto [status, listed] = without_waiting_on(pipe, [&] {
    return std::pair(state_of("demo", "1.0.0"), must(hub.installed()).at(0).status.state);
  });
  EXPECT_EQ(status, "modified");
  EXPECT_EQ(listed, "modified");

  // With the pipe gone, only the socket made next can account for the folder still being modified.
  fs::remove(pipe);
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  const std::string socket_path = to_utf8(skills() / "demo" / "server.sock");
  // Strictly less, which leaves room for the closing zero byte; the rest of sun_path is zeroed by
  // the initialiser, so copying the text alone is enough.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::ranges::copy(socket_path, address.sun_path);
  // Binding is what creates the socket's entry in the skill folder.
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(state_of("demo", "1.0.0"), "modified");
  EXPECT_EQ(must(hub.installed()).at(0).status.state, "modified");
  ::close(server);

  // A skill of the user's whose SKILL.md or marker is a pipe is listed under its folder's name and
  // is not ours; neither pipe is opened.
  const Path instructions = skills() / "piped" / "SKILL.md";
  const Path marker = skills() / "marked" / ".pelmora-skill.json";
  home.write(".agents/skills/marked/SKILL.md", "---\nname: Marked\n---\n");
  fs::create_directories(instructions.parent_path());
  ASSERT_TRUE(make_pipe(instructions));
  ASSERT_TRUE(make_pipe(marker));
  // The two folders differ in what can be read: "piped" has no readable name to show, while
  // "marked" still has its instructions and loses only its claim to be managed.
  for (const Path& piped : {instructions, marker}) {
    const std::string id = to_utf8(piped.parent_path().filename());
    const auto [state, local, removal] = without_waiting_on(piped, [&] {
      const auto skills_listed = must(hub.installed());
      const auto it =
          std::ranges::find(skills_listed, id, [](const auto& e) { return e.skill.id; });
      return std::tuple(
          state_of(id, "1.0.0"),
          it == skills_listed.end() ? "" : it->skill.display_name + " " + it->status.state,
          failure_of(hub.remove(id)));
    });
    EXPECT_EQ(state, "path_conflict") << id;
    EXPECT_EQ(local, id == "piped" ? "piped local" : "Marked local") << id;
    EXPECT_EQ(removal, "该 Skill 不属于 Pelmora，无法移除") << id;
  }
}

// What a killed install left is removed by the next one; what another install under way stages is
// left to it.
TEST_F(SkillHubTest, AnInstallRemovesTheDownloadsOfKilledInstalls) {
  // The folder's name begins with the id of the process that made the download, followed by 32
  // characters and the slug.
  const auto staged = [&](std::uint32_t process, std::string_view slug) {
    return home.write(fmt::format(".agents/.pelmora-skill-hub/staging/{}-{}-{}/SKILL.md", process,
                                  std::string(32, 'a'), slug),
                      "half");
  };
  // An id that belongs to no running process, against that of the test itself, which is alive.
  const Path abandoned = staged(0x7fff'fff0, "demo");
  const Path under_way = staged(platform::current_process_id(), "other");
  fake.publish("demo", "1.0.0", demo);
  EXPECT_EQ(install("demo", "1.0.0"), "current");
  EXPECT_FALSE(fs::exists(abandoned.parent_path()));
  EXPECT_TRUE(fs::exists(under_way));
}

// The package's list, signature and keys are asked for at once: the first to fail ends the install
// with its own message, and a slow one is not waited for.
TEST_F(SkillHubTest, TheFirstFailedAnswerEndsAnInstallAtOnce) {
  fake.publish("demo", "1.0.0", demo);
  net::ScriptedServer slow;
  // The list's answer never comes; whether its request reaches this server before it is ended
  // does not matter.
  std::ignore = slow.reply_live();
  // Sends the list request off to the second server. Were the fake itself to wait, it would do so
  // under its lock and delay the keys' answer as well.
  fake.answer_at("/api/v1/skills/demo/files",
                 {.status = 302, .headers = {{"location", slow.url("/files")}}});
  fake.answer_at("/api/v1/open/platform/keys", {.status = 500});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install("demo", "1.0.0"), "技能市场暂时不可用，请稍后重试");
  // A wide bound for a slow machine; it only has to tell an install that was cut short from one
  // that waited for the list.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(leaves_nothing("demo"));
}

TEST_F(SkillHubTest, HostilePackagesInstallNothing) {
  // Each case spoils one thing after the payload was written. An added path also breaks the signed
  // hash and count, yet the path's message is expected, so that finding comes first. "skill.md"
  // clashes with SKILL.md by case alone, as both would be one file on some file systems. In the
  // last three the list and signature agree, and the body is wrong: run.sh is listed with 8 bytes
  // and served with 9, 12 and 7.
  const std::vector<std::pair<std::string, std::function<void(FakeHub::Version&)>>> cases{
      {"该 Skill 安装包包含不安全或重复的文件路径，已停止安装",
       [](auto& v) { v.listed.push_back({"../escape", v.listed[0].sha256, v.listed[0].size}); }},
      {"该 Skill 安装包包含不安全或重复的文件路径，已停止安装",
       [](auto& v) {
         v.listed.push_back({"/etc/cron.d/x", v.listed[0].sha256, v.listed[0].size});
       }},
      {"该 Skill 安装包包含不安全或重复的文件路径，已停止安装",
       [](auto& v) { v.listed.push_back({"skill.md", v.listed[0].sha256, v.listed[0].size}); }},
      {"该版本内容签名校验未通过，已停止安装", [](auto& v) { v.signed_text = v.payload + " "; }},
      {"该版本内容签名校验未通过，已停止安装",
       [](auto& v) { v.listed[0].sha256 = crypto::sha256_hex("other"); }},
      {"该版本尚未提供 SkillHub 内容签名，暂时无法安装", [](auto& v) { v.is_signed = false; }},
      {kFileCorrupt, [](auto& v) { v.served["scripts/run.sh"] = "rm -rf ~\n"; }},
      {kFileCorrupt, [](auto& v) { v.served["scripts/run.sh"] += "more"; }},
      {kFileCorrupt, [](auto& v) { v.served["scripts/run.sh"].pop_back(); }},
  };
  for (const auto& [expected, spoil] : cases) {
    // Publishing anew undoes the previous case before this one is applied.
    spoil(fake.publish("demo", "1.0.0", demo));
    EXPECT_EQ(install("demo", "1.0.0"), expected);
    EXPECT_TRUE(leaves_nothing("demo"));
    EXPECT_FALSE(fs::exists(home / "escape"));
  }
  // A link where the skill would go is someone else's, and nothing goes through it.
  fake.publish("demo", "1.0.0", demo);
  // No install has succeeded so far, so the skills folder may not exist yet. The link's target is
  // never made either: the check at the end shows that the install did not create it through the
  // link.
  fs::create_directories(skills());
  fs::create_directory_symlink(home / "elsewhere", skills() / "demo");
  EXPECT_EQ(install("demo", "1.0.0"), "当前 Skill 状态不允许安装，请刷新后重试");
  EXPECT_EQ(state_of("demo", "1.0.0"), "path_conflict");
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
}

// Follows one skill through removal, restoring and deletion of its backup, with the refusals at
// each step.
TEST_F(SkillHubTest, RemovesRestoresAndDeletesBackups) {
  fake.publish("demo", "1.0.0", demo);
  ASSERT_EQ(install("demo", "1.0.0"), "current");
  // A changed skill may still be removed, since the backup keeps the change; the restored folder
  // has to contain it again.
  home.write(".agents/skills/demo/notes.md", "mine");
  EXPECT_TRUE(hub.remove("demo"));
  EXPECT_FALSE(fs::exists(skills() / "demo"));
  auto backups = must(hub.backups());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].reason, "removed");
  EXPECT_EQ(backups[0].display_name, "Demo");

  // Removing another's folder, or one that looks like ours but is not, is refused.
  home.write(".agents/skills/theirs/SKILL.md", "x");
  EXPECT_EQ(hub.remove("theirs").error().message, "该 Skill 不属于 Pelmora，无法移除");
  EXPECT_EQ(hub.remove("gone").error().message, "该 Skill 已不在本机，请刷新后重试");
  EXPECT_EQ(hub.remove("../x").error().message, "Skill 标识无效，请刷新后重试");

  // A folder of someone else's now holds the skill's place. Restoring must not overwrite it, and
  // the refused attempt must leave the backup usable for the next one.
  home.write(".agents/skills/demo/SKILL.md", "taken");
  EXPECT_EQ(hub.restore_backup(backups[0].id).error().message,
            "本机已存在同目录 Skill，无法恢复该备份");
  fs::remove_all(skills() / "demo");
  EXPECT_TRUE(hub.restore_backup(backups[0].id));
  EXPECT_EQ(home.read(".agents/skills/demo/notes.md"), "mine");
  // Back in the state it was removed in: the added file still sets it apart from the signed
  // package.
  EXPECT_EQ(state_of("demo", "1.0.0"), "modified");
  // Restoring moves the backup back, so it is no longer listed.
  EXPECT_TRUE(must(hub.backups()).empty());

  EXPECT_TRUE(hub.remove("demo"));
  backups = must(hub.backups());
  // An id is used to find a folder, so one that would climb out of the backups is refused even
  // though its last part names a real backup.
  EXPECT_EQ(hub.restore_backup("../" + backups[0].id).error().message,
            "Skill 备份记录无效，无法恢复");
  EXPECT_TRUE(hub.delete_backup(backups[0].id));
  EXPECT_TRUE(must(hub.backups()).empty());
  EXPECT_EQ(hub.delete_backup(backups[0].id).error().message, "Skill 备份记录无效，无法删除");
}

// The status and the changes to the skills are answered in the order in which they were asked
// for, so a status asked for before a removal tells the skill as it was before it.
TEST_F(SkillHubTest, AStatusAskedForBeforeARemovalIsTakenBeforeIt) {
  fake.publish("demo", "1.0.0", demo);
  ASSERT_EQ(install("demo", "1.0.0"), "current");
  // Enough to hash for a while.
  home.write(".agents/skills/demo/notes.md", std::string(std::size_t{32} << 20, 'x'));
  ipc::Commands commands;
  register_commands(commands, hub);
  ipc::Dispatcher dispatcher(commands);
  // Answers may arrive on other threads, so the list is only added to under this lock.
  std::mutex mutex;
  std::vector<std::string> answers;
  const auto keep = [&](std::string name) {
    // The name is copied because `keep` has returned by the time the answer comes. The list and
    // its lock are held by reference, so the test has to wait for the dispatcher before they go
    // out of scope.
    return [&, name](ipc::Answer answer) {
      const std::lock_guard lock(mutex);
      answers.push_back(name + " " + answer.json);
    };
  };
  dispatcher.dispatch(
      {"skill_hub_status",
       R"({"catalog":[{"id":"demo","skillName":"demo","version":"1.0.0","checksum":null}]})"},
      keep("status"));
  dispatcher.dispatch({"remove_skill_hub_skill", R"({"id":"demo"})"}, keep("remove"));
  dispatcher.wait_until_idle();
  ASSERT_EQ(answers.size(), 2u);
  // "modified" proves the order: the added file was still there to be seen, which it would not be
  // after the removal.
  EXPECT_TRUE(answers[0].starts_with(R"(status [{"id":"demo","state":"modified")")) << answers[0];
  EXPECT_EQ(answers[1], "remove null");
}

// A backup is checked against its record before it returns to the skills folder.
TEST_F(SkillHubTest, ABackupWhoseMarkerWasChangedIsNotRestored) {
  fake.publish("demo", "1.0.0", demo);
  ASSERT_EQ(install("demo", "1.0.0"), "current");
  ASSERT_TRUE(hub.remove("demo"));
  const std::string id = must(hub.backups()).at(0).id;
  const Path marker = home / ".agents/.pelmora-skill-hub/backups" / id / ".pelmora-skill.json";
  std::string text = home.read(fs::relative(marker, home.path()).string());
  // Both texts are five characters long and the result is still valid JSON, so the marker can be
  // read and differs only in its version.
  text.replace(text.find("1.0.0"), 5, "9.9.9");
  home.write(fs::relative(marker, home.path()).string(), text);
  EXPECT_EQ(hub.restore_backup(id).error().message, "Skill 备份完整性校验未通过，无法恢复");
}

// A removal that succeeds leaves a backup that restores: a folder whose own marker disagrees with
// the install record is not taken away, and one that lost its marker gets it back in the backup.
TEST_F(SkillHubTest, ARemovedSkillCanAlwaysBeRestored) {
  fake.publish("demo", "1.0.0", demo);
  ASSERT_EQ(install("demo", "1.0.0"), "current");
  const std::string marker = ".agents/skills/demo/.pelmora-skill.json";
  const std::string ours = home.read(marker);
  std::string other = ours;
  // Still a well-formed marker for the same skill, but no longer the one in the install record.
  other.replace(other.find("1.0.0"), 5, "0.9.0");
  home.write(marker, other);
  EXPECT_EQ(hub.remove("demo").error().message, "Skill 所有权信息不匹配，已停止操作");
  EXPECT_TRUE(fs::exists(skills() / "demo" / "SKILL.md"));
  EXPECT_TRUE(must(hub.backups()).empty());

  // Without a marker in the folder there is nothing to contradict the install record, and the
  // removal goes by that record.
  fs::remove(home / marker);
  ASSERT_TRUE(hub.remove("demo"));
  EXPECT_FALSE(fs::exists(skills() / "demo"));
  EXPECT_TRUE(hub.restore_backup(must(hub.backups()).at(0).id));
  EXPECT_EQ(home.read(marker), ours);
  // "current" and not "modified": the marker put back is byte for byte the old one, and no other
  // file was touched.
  EXPECT_EQ(state_of("demo", "1.0.0"), "current");
}

// Covers the listing of managed and local skills side by side, and the switch that Codex reads
// from config.toml.
TEST_F(SkillHubTest, ListsLocalSkillsAndTogglesThemInCodexConfig) {
  fake.publish("demo", "1.0.0", demo);
  ASSERT_EQ(install("demo", "1.0.0"), "current");
  // Published after the install, so the service now names 1.2.0 as the latest while 1.0.0 is on
  // disk.
  fake.publish("demo", "1.2.0", demo);
  // Long instructions below the front matter, larger than a whole file that is read.
  home.write(".agents/skills/theirs/SKILL.md",
             "---\nname: Their skill\ndescription: Helps\n---\n" + std::string(5 << 20, 'x'));
  // A folder without SKILL.md is no skill: it is missing from the two entries expected below.
  home.write(".agents/skills/no-instructions/README.md", "x");
  home.write("config.toml", "model = \"x\"\n");

  EXPECT_TRUE(hub.set_enabled("theirs", false));
  // Codex is told of the skill by the full path of its SKILL.md.
  const std::string skill_md = to_utf8(skills() / "theirs" / "SKILL.md");
  EXPECT_NE(home.read("config.toml").find(skill_md), std::string::npos);
  // The rest of the user's config has to survive the edit.
  EXPECT_NE(home.read("config.toml").find("model = \"x\""), std::string::npos);

  const auto entries = must(hub.installed());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].skill.id, "demo");
  EXPECT_TRUE(entries[0].managed);
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(entries[0].skill.display_name, "Demo from the hub");
  EXPECT_EQ(entries[0].status.state, "update_available");
  EXPECT_EQ(entries[0].skill.version, "1.2.0");
  EXPECT_EQ(entries[1].skill.display_name, "Their skill");
  EXPECT_EQ(entries[1].skill.summary, "Helps");
  EXPECT_EQ(entries[1].status.state, "local");
  EXPECT_FALSE(entries[1].managed);
  EXPECT_FALSE(entries[1].enabled);

  EXPECT_TRUE(hub.set_enabled("theirs", true));
  // Enabling takes the entry out instead of writing enabled = true, as a skill without an entry is
  // enabled.
  EXPECT_EQ(home.read("config.toml").find(skill_md), std::string::npos);
  EXPECT_EQ(hub.set_enabled("missing", false).error().message, "该 Skill 已不在本机，请刷新后重试");

  // Only a folder named as a slug is ours: another name, though its records name it, is never
  // asked about, since the name would become a path of its own on the catalogue.
  const std::string record = home.read(".agents/.pelmora-skill-hub/installs/demo.json");
  // The first is ".." in percent-encoded form, the second would begin a query: in an address,
  // either would lead somewhere other than the skill.
  for (const std::string name : {"%2e%2e", "a?b"}) {
    std::string copied = record;
    // The six characters include the quotes, so it is the value "demo" that is replaced, in marker
    // and record alike. The two therefore agree, and the name is all that speaks against the
    // folder.
    copied.replace(copied.find("\"demo\""), 6, "\"" + name + "\"");
    home.write(".agents/skills/" + name + "/SKILL.md", "x");
    home.write(".agents/skills/" + name + "/.pelmora-skill.json", copied);
    home.write(".agents/.pelmora-skill-hub/installs/" + name + ".json", copied);
  }
  const std::size_t asked = fake.server.requests().size();
  const auto listed = must(hub.installed());
  ASSERT_EQ(listed.size(), 4u);
  for (const auto& entry : listed) {
    if (entry.skill.id == "demo" || entry.skill.id == "theirs") continue;
    EXPECT_FALSE(entry.managed) << entry.skill.id;
    EXPECT_EQ(entry.status.state, "local") << entry.skill.id;
  }
  // Four skills are listed but only one request is added: just the managed one is looked up.
  ASSERT_EQ(fake.server.requests().size(), asked + 1);
  EXPECT_EQ(fake.server.requests().back().path, "/api/v1/skills/demo");
  EXPECT_EQ(hub.remove("%2e%2e").error().message, "该目录不属于 Pelmora，无法移除");

  // A catalogue that is down leaves the list as it is on disk.
  fake.server.stop();
  EXPECT_EQ(must(hub.installed()).size(), 4u);
}

// One skill can be reached by two paths here, through the link and directly, and an entry under
// either has to count.
TEST_F(SkillHubTest, AnEntryNamingTheSkillThroughALinkedFolderCounts) {
  // The skills folder is a link, and the entry names the path it leads to, as Codex lists it.
  home.write("synced/theirs/SKILL.md", "---\nname: Theirs\n---\n");
  fs::create_directories(home / ".agents");
  fs::create_directory_symlink(home / "synced", skills());
  const std::string resolved = to_utf8(home / "synced" / "theirs" / "SKILL.md");
  home.write("config.toml", "[[skills.config]]\npath = \"" + resolved + "\"\nenabled = false\n");
  EXPECT_FALSE(must(hub.installed()).at(0).enabled);

  // Enabling has to find the entry by where it leads. Looking for the path through the link alone
  // would leave it in place and the skill disabled.
  EXPECT_TRUE(hub.set_enabled("theirs", true));
  EXPECT_EQ(home.read("config.toml").find(resolved), std::string::npos);
  EXPECT_TRUE(must(hub.installed()).at(0).enabled);
  EXPECT_TRUE(hub.set_enabled("theirs", false));
  EXPECT_FALSE(must(hub.installed()).at(0).enabled);
}

// Works on the parsed config alone. Skill a has two entries, one naming its folder and one its
// SKILL.md, and the later, enabled one decides.
TEST(SkillConfig, LastEntryCountsAndRenamesCarryADisabledFlag) {
  auto document = must(toml::Document::parse(
      "[[skills.config]]\npath = \"/h/skills/a\"\nenabled = false\n"
      "[[skills.config]]\npath = \"/h/skills/a/SKILL.md\"\nenabled = true\n"
      "[[skills.config]]\npath = \"/h/skills/b/SKILL.md\"\nenabled = false\n"
      "[[skills.config]]\npath = \"~/skills/e/SKILL.md\"\nenabled = false\n"));
  // Codex reads a leading "~/" as the home folder.
  EXPECT_FALSE(is_skill_enabled(document, "/h/skills/e", "/h"));
  // With /other as the home folder the entry means /other/skills/e, so /h/skills/e has no entry
  // and is enabled.
  EXPECT_TRUE(is_skill_enabled(document, "/h/skills/e", "/other"));
  EXPECT_TRUE(is_skill_enabled(document, "/h/skills/a", "/h"));
  EXPECT_FALSE(is_skill_enabled(document, "/h/skills/b/", "/h"));
  EXPECT_TRUE(is_skill_enabled(document, "/h/skills/c", "/h"));
  // The disabled flag of b is carried over to c, which had no entry before, and b keeps its own,
  // as the next two checks show.
  EXPECT_TRUE(skill_hub_rename_skill_config_path(document, "/h/skills/b/SKILL.md",
                                                 "/h/skills/c/SKILL.md", "/h"));
  EXPECT_FALSE(is_skill_enabled(document, "/h/skills/c", "/h"));
  EXPECT_FALSE(is_skill_enabled(document, "/h/skills/b", "/h"));
  const std::string before = document.text();
  // Skill a is enabled by its last entry, so there is no flag to carry and the document must not
  // change by a single byte.
  EXPECT_TRUE(skill_hub_rename_skill_config_path(document, "/h/skills/a/SKILL.md",
                                                 "/h/skills/d/SKILL.md", "/h"));
  EXPECT_EQ(document.text(), before);
  // A bare file name has no folder in front of it, so no skill can be derived from it.
  EXPECT_EQ(
      skill_hub_rename_skill_config_path(document, "SKILL.md", "/x/SKILL.md", "/h").error().message,
      "无法定位旧 Skill 目录");
}

// Each query differs from a valid one in a single field, so the message can only come from that
// field.
TEST_F(SkillHubTest, CatalogQueriesAreCheckedBeforeAnythingIsSent) {
  const auto refused = [&](SkillHubCatalogQuery query) {
    auto page = hub.catalog(query);
    return page ? std::string("sent") : page.error().message;
  };
  const SkillHubCatalogQuery base{.sort_by = "stars", .page = 1, .page_size = 20};
  auto query = base;
  query.keyword = std::string(101, 'a');
  EXPECT_EQ(refused(query), "技能市场筛选条件无效，请重新输入");
  query.keyword = "a\nb";
  EXPECT_EQ(refused(query), "技能市场筛选条件无效，请重新输入");
  query = base;
  query.category = std::string(64, 'A');
  EXPECT_EQ(refused(query), "技能市场分类无效，请刷新后重试");
  for (auto spoil : std::vector<std::function<void(SkillHubCatalogQuery&)>>{
           [](auto& q) { q.sort_by = "name"; }, [](auto& q) { q.page = 0; },
           [](auto& q) { q.page_size = 101; }, [](auto& q) { q.source = "Community"; },
           [](auto& q) { q.source = "clawhub"; }, [](auto& q) { q.api_key = "maybe"; }}) {
    query = base;
    spoil(query);
    EXPECT_EQ(refused(query), "技能市场查询条件无效，请刷新后重试");
  }
  // The server was running all along, so an empty list shows that the refusals were made locally.
  EXPECT_TRUE(fake.server.requests().empty());

  // With the server down, a query that passes the checks fails to connect. That message shows that
  // blanks around a known source are accepted.
  fake.server.stop();
  query = base;
  query.source = " openshelf ";
  EXPECT_EQ(refused(query), "无法连接 SkillHub，请检查网络后重试");
}

// Replies are used up in the order they are given, and request(n) counts from the start of the
// test: 0 to 2 go to the plain catalogue, 3 and 4 to the showcases.
TEST(SkillCatalog, SendsTheFiltersAndFiltersShowcasesItself) {
  net::ScriptedServer server;
  codex::TestCodexHome home;
  SkillHub hub({.api_origin = server.url(), .site_url = "https://hub.test"}, {}, home.environment(),
               home.config, home.clock);
  server.reply(net::Reply::json(
      R"({"code":0,"message":"","data":{"skills":[{"slug":"a","version":"1.0.0","name":" "},
          {"slug":"@evil.example/x"},{"slug":"../../account?x=1#"},{"slug":"A b"}],"total":41}})"));
  // The blank keyword has to vanish from the query below, while the API key filter travels as a
  // label.
  auto page = must(hub.catalog(
      {.keyword = "  ", .api_key = "required", .sort_by = "stars", .page = 3, .page_size = 20}));
  EXPECT_EQ(server.request(0).path, "/api/skills");
  EXPECT_EQ(server.request(0).query,
            "sortBy=stars&order=desc&page=3&pageSize=20&labels=requires_api_key%3Atrue");
  // The total is the service's count over all pages, not the four skills on this one.
  EXPECT_EQ(page.total, 41u);
  // The name given was a single blank, so the slug takes its place.
  EXPECT_EQ(page.skills.at(0).display_name, "a");
  EXPECT_TRUE(page.skills.at(0).installable);
  EXPECT_EQ(page.skills.at(0).homepage, "https://hub.test/skills/a");
  // A slug that is not in slug form could lead the address elsewhere: no page is offered.
  for (std::size_t i = 1; i < page.skills.size(); ++i) {
    EXPECT_EQ(page.skills.at(i).homepage, "") << page.skills.at(i).id;
  }
  // Skills with odd slugs are still listed; they only lose their link.
  EXPECT_EQ(page.skills.size(), 4u);

  // A non-zero code is a refusal by the service even though the HTTP request succeeded; a zero
  // code without data, next, is an answer the hub cannot read.
  server.reply(net::Reply::json(R"({"code":7,"message":"no","data":{"skills":[],"total":0}})"));
  EXPECT_EQ(hub.catalog({.sort_by = "stars", .page = 1, .page_size = 20}).error().message,
            "SkillHub 暂时无法返回技能目录，请稍后重试");
  server.reply(net::Reply::json(R"({"code":0,"message":"","data":null})"));
  EXPECT_EQ(hub.catalog({.sort_by = "stars", .page = 1, .page_size = 20}).error().message,
            kIncompatible);

  server.reply(net::Reply::json(R"({"skills":[
      {"slug":"paid-one","name":"Alpha","labels":{"pricing_type":"PAID"}},
      {"slug":"free-one","name":"alpha two","category":"dev"},
      {"slug":"other","description":"ALPHA inside"}]})"));
  page = must(hub.catalog({.keyword = "alpha", .sort_by = "rank", .page = 1, .page_size = 2}));
  EXPECT_EQ(server.request(3).path, "/api/v1/showcase/trending");
  // The keyword is matched here, without regard to case and in descriptions too: "Alpha", "alpha
  // two" and "ALPHA inside" give 3. The total is counted before the page of 2 is cut.
  EXPECT_EQ(page.total, 3u);
  ASSERT_EQ(page.skills.size(), 2u);
  EXPECT_EQ(page.skills[1].id, "free-one");
  EXPECT_FALSE(page.skills[0].installable);
  server.reply(server.request(3).body.empty() ? net::Reply::json(R"({"skills":[
      {"slug":"paid-one","labels":{"pricing_type":"paid"}},{"slug":"free-one"}]})")
                                              : net::Reply{});
  page = must(hub.catalog(
      {.category = "pay-skill", .sort_by = "curated_score", .page = 1, .page_size = 20}));
  EXPECT_EQ(server.request(4).path, "/api/v1/showcase/recommended");
  // This category is decided by the pricing label and not by a category field: neither skill has
  // one, and only the paid skill is left.
  ASSERT_EQ(page.skills.size(), 1u);
  EXPECT_EQ(page.skills[0].id, "paid-one");

  server.reply(
      net::Reply::json(R"({"items":[{"key":"dev","name":"开发","nameEn":"Dev","active":true},
      {"key":"-bad","name":"x","nameEn":"x","active":true},{"key":"off","name":"x","nameEn":"x"}]})"));
  const auto categories = must(hub.categories());
  // "-bad" is active but its key is not in the accepted form, and "off" does not say that it is
  // active, so both are dropped.
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0].key, "dev");
}

}  // namespace
}  // namespace pelmora::skills
