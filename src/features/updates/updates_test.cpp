/*
 * Exercises the self-update end to end: real minisign signatures, a scripted feed behind TLS, a
 * proxy in between, and a temporary home that holds both the cache and the program to replace. The
 * first fixture keeps one offer under a mutex, which the server's thread turns into feed answers
 * and package bodies while a test changes it and calls check, prepare, status or install. Results
 * are judged by the returned summaries, the progress events, the recorded requests and the names
 * left in the cache folder. Later tests work below that level, on the cache's files, record
 * formats, version order and signature verifier. They need the minisign program to be installed.
 */
#include "features/updates/updates.h"

#include <filesystem>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/encoding.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/net/testing/raw_server.h"
#include "core/net/testing/real_proxy.h"
#include "core/net/testing/scripted_server.h"
#include "core/net/testing/test_ca.h"
#include "core/net/testing/tls_front.h"
#include "core/platform/process.h"
#include "core/platform/system_info.h"
#include "core/store/files.h"
#include "features/updates/update_signature.h"
#include "features/updates/version_order.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::updates {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view kFeedHost = "updates.pelmora.test";
// A second origin, for packages that are not hosted where the feed is.
constexpr std::string_view kMirrorHost = "mirror.pelmora.test";
// The build that offers are compared with; the default offer is one patch above it.
constexpr std::string_view kRunning = "0.41.52";

/// A key pair of the real minisign, and its signatures.
class Signer {
 public:
  // -W leaves the secret key without a password, so neither this call nor a later signature stops
  // to ask for one. The key files must exist before the public one is read.
  Signer() {
    run({"-G", "-W", "-p", to_utf8(dir_ / "key.pub"), "-s", to_utf8(dir_ / "key.sec")});
    public_key = encode_base64(dir_.read("key.pub"));
  }

  // Returns the Base64 of the whole signature file, the form in which the feed hands it out. Every
  // call goes through the same "package" file, so one Signer must not sign on two threads at once.
  std::string sign(std::string_view bytes, bool legacy = false,
                   std::string_view comment = "pelmora release") const {
    const Path file = dir_.write("package", bytes);
    std::vector<std::string> arguments{"-S",          "-s", to_utf8(dir_ / "key.sec"), "-m",
                                       to_utf8(file), "-t", std::string(comment)};
    // The legacy format signs the message itself, not its BLAKE2b hash; the updater refuses it.
    if (legacy) arguments.push_back("-l");
    run(arguments);
    return encode_base64(dir_.read("package.minisig"));
  }

  // Base64 of the entire key file, as UpdatesOptions::public_key wants it, not of the key line
  // alone.
  std::string public_key;

 private:
  // A minisign that fails throws, so a test stops there and does not go on with a missing key or
  // signature.
  void run(std::vector<std::string> arguments) const {
    const auto output = must(platform::run(
        {"minisign", std::move(arguments), platform::Environment::current(), dir_.path()}));
    if (!output.succeeded()) throw std::runtime_error("minisign failed: " + output.errors);
  }

  TempDir dir_;
};

/// What the feed offers; the server's thread reads it.
struct Offer {
  // Cleared, it makes the feed answer 204: no release on offer.
  std::string version = "0.41.53";
  // Without a value the feed sends null for the notes.
  std::optional<std::string> notes = "Faster starts";
  // 300 * 1024 = 307200 bytes, the total that the progress events are checked against.
  std::string package = std::string(300 * 1024, 'p');
  // Covers the package bytes alone. A test that changes the package must sign it again, unless the
  // mismatch is the point; a new version or new notes need no new signature.
  std::string signature;
  std::string url;
  /// Each answer of the feed moves on to a new version, as a busy release channel would.
  int changes_left = 0;
  // The number that the next version is counted up from: 53 gives "0.41.54". Setting `version` by
  // hand leaves it as it is.
  int patch = 53;
};

// The order of the members matters. The TLS front needs the certificate authority and the server's
// port, and the updater comes last so that it is destroyed before the installer and the event sink
// it refers to.
class UpdatesTest : public testing::Test {
 protected:
  // Signs the default package and points its URL at the feed's own host, then installs the
  // handler. The handler runs on the server's thread, hence the lock around every look at the
  // offer.
  UpdatesTest() {
    offer.signature = signer.sign(offer.package);
    offer.url = feed_url("/package");
    server.reply_by([this](const net::RecordedRequest& request) {
      std::lock_guard lock(offer_mutex);
      if (request.path == "/package") return net::Reply{200, {}, offer.package};
      if (!request.path.starts_with("/api/update/")) return net::Reply{404, {}, {}};
      if (offer.version.empty()) return net::Reply{204, {}, {}};
      // The answer becomes text before the version moves on below, so the request that causes a
      // change still gets the old version.
      const std::string answer = json::to_text(json::Value(
          json::Object{{"version", offer.version},
                       {"notes", offer.notes ? json::Value(*offer.notes) : json::Value()},
                       {"url", offer.url},
                       {"signature", offer.signature}}));
      // With changes_left at 1, the first answer says 0.41.53 and the second 0.41.54, as do those
      // that follow. The comparison with 0 keeps the counter from going negative.
      if (offer.changes_left > 0 && offer.changes_left--) {
        offer.version = "0.41." + std::to_string(++offer.patch);
      }
      return net::Reply::json(answer);
    });
  }

  // The host is a reserved .test name, so the request has to go through the proxy, which is told
  // about it, to reach the local server.
  std::string feed_url(std::string_view path) const {
    return fmt::format("https://{}:{}{}", kFeedHost, feed_front.port(), path);
  }

  // Builds fresh options for each updater. The route is read whenever the updater asks, so a test
  // may set it after construction; the idle limit is cut from 60 seconds to 2 to keep the stall
  // test short.
  UpdatesOptions options() {
    return {.feed = {.endpoints = {feed_url(kFeedPath)},
                     .current_version = std::string(kRunning),
                     .client_identity = {{"x-pelmora-client", "desktop"}}},
            .public_key = signer.public_key,
            .cache_folder = home / "desktop-updates",
            .network = {.proxy_for = [port = proxy.port()](
                                         const net::Url&) -> Result<std::optional<net::Url>> {
                          return net::Url::parse("http://127.0.0.1:" + std::to_string(port));
                        },
                        .extra_ca_file = ca.file()},
            .route_origin = [this] { return route; },
            .download_idle = 2s};
  }

  // Each call destroys the updater before it and builds a new one over the same cache folder, so
  // an earlier reference dangles. Tests that want to go on with the same object use `updates_`
  // directly.
  Updates& updates() { return updates_.emplace(options(), installer, events); }

  /// The names in the cache folder, sorted.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that does not exist yet gives an empty list and no exception,
    // so "no folder" and "empty folder" look alike here.
    for (const auto& entry : std::filesystem::directory_iterator(home / "desktop-updates", error)) {
      names.push_back(to_utf8(entry.path().filename()));
    }
    std::ranges::sort(names);
    return names;
  }

  // Runs `change` with the offer locked. The mutex is not recursive, so `change` must not call
  // set_offer or lock it again.
  void set_offer(auto change) {
    std::lock_guard lock(offer_mutex);
    change(offer);
  }

  Signer signer;
  TempDir home;
  net::TestCa ca;
  net::ScriptedServer server;
  // The certificate names the feed's host and comes from the test authority, which the options
  // pass as an extra CA; without it the TLS handshake would fail.
  net::TlsFront feed_front{ca.issue({std::string(kFeedHost)}), server.port()};
  net::RealProxy proxy{
      net::RealProxy::Kind::Http, {}, {std::string(kFeedHost), std::string(kMirrorHost)}};
  std::mutex offer_mutex;
  Offer offer;
  // Empty means that no route is active, and the endpoint from the feed settings is asked.
  std::optional<std::string> route;
  ipc::RecordedEvents events;
  // A plain text file stands for the program; its content shows whether an installation replaced
  // it.
  ProgramInstaller installer{home.write("bin/pelmora", "the running build")};
  std::optional<Updates> updates_;
};

TEST_F(UpdatesTest, DownloadsASignedReleaseThroughTheProxyAndPutsItInPlaceOfTheProgram) {
  // Gives the old program execute rights, so that the check after the installation can tell
  // whether the new file took them over.
  std::filesystem::permissions(installer.program(), std::filesystem::perms(0755));
  Updates& self = updates();
  const CachedUpdateSummary offered{"0.41.53", "Faster starts", 0};
  // The blanks around the token are deliberate: further down, every request has to carry exactly
  // "Bearer tok-1".
  EXPECT_EQ(must(self.check("  tok-1 ")), offered);

  const CachedUpdateSummary ready{"0.41.53", "Faster starts", 300 * 1024};
  EXPECT_EQ(must(self.prepare("tok-1")), ready);
  EXPECT_THAT(cache_files(), ElementsAre("update-0.41.53.bin", "update-0.41.53.json"));
  const auto progress = events.payloads(kDownloadProgressEvent);
  // At least a start, a step in between and an end. It is an assertion because front() and back()
  // below must not be called on an empty list.
  ASSERT_GE(progress.size(), 3u);
  const auto payload = [](const json::Value& value) {
    return must(json::from_value<UpdateDownloadProgress>(value));
  };
  EXPECT_EQ(payload(progress.front()), (UpdateDownloadProgress{"0.41.53", 0, 307200, 0}));
  EXPECT_EQ(payload(progress.back()), (UpdateDownloadProgress{"0.41.53", 307200, 307200, 100}));

  // A second preparation finds the package in place and downloads nothing.
  const auto downloads = [&] {
    // Feed requests have paths under /api/update/, so counting this exact path counts downloads
    // alone.
    return std::ranges::count(server.requests(), std::string("/package"),
                              &net::RecordedRequest::path);
  };
  EXPECT_EQ(must(self.prepare("tok-1")), ready);
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(must(self.status()), ready);

  // The fields are installed, superseded and the available version, which stays empty after a
  // success.
  EXPECT_EQ(must(self.install("tok-1", "0.41.53")), (UpdateInstallResult{true, false, {}}));
  EXPECT_EQ(must(read_file(installer.program())), offer.package);
  EXPECT_EQ(std::filesystem::status(installer.program()).permissions(),
            std::filesystem::perms(0755));
  EXPECT_THAT(cache_files(), ElementsAre());
  // One entry means that the program is alone in its folder: the new build's staging file is gone
  // too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "bin"), {}), 1);

  // Feed and package share an origin here, so the identity header and the session belong on both
  // kinds of request.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.headers.get("x-pelmora-client"), "desktop");
    EXPECT_EQ(request.headers.get("authorization"), "Bearer tok-1") << request.path;
  }
  // The feed path is filled in with the system, the processor and the running version, in that
  // order.
  EXPECT_EQ(server.request(0).path, "/api/update/" + std::string(platform::system_name()) + "/" +
                                        std::string(platform::processor_name()) + "/0.41.52");
}

TEST(ProgramInstallerTest, ABuildThatAKilledInstallationLeftGoesAtTheNextStart) {
  // Far above the process IDs that Linux or macOS hand out, so no running process can have it.
  constexpr std::uint32_t kEnded = 0x7FFF'FFF0;
  const auto staged = [](std::uint32_t pid) {
    // The process ID inside the name is what tells an abandoned build from one that is still being
    // written.
    return fmt::format(".pelmora.pelmora-tmp-{}-1766966400000000000-0", pid);
  };
  const TempDir home;
  const ProgramInstaller installer{home.write("bin/pelmora", "the running build")};
  home.write("bin/" + staged(kEnded), "half a build");
  // This test's own process is alive, so the file counts as an installation under way and has to
  // stay.
  home.write("bin/" + staged(platform::current_process_id()), "a build on its way");
  home.write("bin/readme.txt", "not ours");

  installer.remove_leftovers();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home / "bin")) {
    left.push_back(to_utf8(entry.path().filename()));
  }
  EXPECT_THAT(left, testing::UnorderedElementsAre("pelmora", "readme.txt",
                                                  staged(platform::current_process_id())));
  EXPECT_EQ(must(read_file(installer.program())), "the running build");
}

// Each case spoils one thing in an otherwise good offer. The tampered package differs by one bit
// ('p' becomes 'q' at index 1000) and fails when the bytes are verified, while a legacy signature
// or a foreign key already fails when the verifier is made. A hundred changes outlast the retries,
// where a single one is followed. A plain HTTP address is refused as part of the feed's answer,
// before any download.
TEST_F(UpdatesTest, RefusesWhatIsNotTheSignedReleaseAndLeavesNoPartOfIt) {
  const Signer stranger;
  struct Case {
    std::string what;
    std::function<void(Offer&)> change;
    std::string message;
  };
  for (const auto& [what, change, message] : std::vector<Case>{
           {"tampered", [](Offer& o) { o.package[1000] ^= 1; }, "更新包签名校验失败: "},
           {"legacy", [this](Offer& o) { o.signature = signer.sign(o.package, true); },
            "无法创建更新验签器: legacy signatures are not accepted"},
           {"another key", [&](Offer& o) { o.signature = stranger.sign(o.package); },
            "无法创建更新验签器: the signature was made with another key"},
           {"changing", [](Offer& o) { o.changes_left = 100; }, "发布版本变化过于频繁，请稍后重试"},
           {"missing", [this](Offer& o) { o.url = feed_url("/gone"); },
            "下载更新失败: HTTP 404 Not Found"},
           {"plain HTTP", [this](Offer& o) { o.url = server.url("/package"); }, "检查更新失败: "},
       }) {
    SCOPED_TRACE(what);
    // Copies the offer inside a lambda so that the lock ends with the copy; set_offer takes the
    // same mutex right after and would deadlock if it were still held.
    const Offer before = [&] {
      std::lock_guard lock(offer_mutex);
      return offer;
    }();
    set_offer(change);
    EXPECT_THAT(failure_of(updates().prepare({})), StartsWith(message));
    EXPECT_THAT(cache_files(), ElementsAre());
    // Puts the good offer back, so the next case fails for its own reason alone.
    set_offer([&](Offer& o) { o = before; });
  }
}

TEST_F(UpdatesTest, GivesUpOnABodyThatStalls) {
  net::ScriptedServer mirror;
  // A certificate for its own host makes the mirror a valid HTTPS origin, different from the
  // feed's.
  const net::TlsFront mirror_front(ca.issue({std::string(kMirrorHost)}), mirror.port());
  net::LiveReply stalled = mirror.reply_live();
  // Promises 307200 bytes, sends 1000 and leaves the connection open, so nothing but the idle
  // limit can end the download.
  stalled.head(200, {{"content-length", std::to_string(offer.package.size())}})
      .send(offer.package.substr(0, 1000));
  set_offer([&](Offer& o) {
    o.url = fmt::format("https://{}:{}/package", kMirrorHost, mirror_front.port());
  });

  EXPECT_THAT(failure_of(updates().prepare("tok-1")), StartsWith("读取更新下载流失败: "));
  EXPECT_THAT(cache_files(), ElementsAre());
  // The session stays at the feed's origin.
  EXPECT_EQ(mirror.request(0).headers.get("authorization"), std::nullopt);
  // The cache is free for the next user.
  EXPECT_EQ(must(updates_->status()), std::nullopt);
}

TEST_F(UpdatesTest, KeepsTheCachedReleaseUntilANewerOneIsWhole) {
  ASSERT_TRUE(updates().prepare({}));
  // The old signature still fits, because it covers the package and not the version.
  set_offer([](Offer& o) { o.version = "0.41.54"; });
  net::ScriptedServer mirror;
  const net::TlsFront mirror_front(ca.issue({std::string(kMirrorHost)}), mirror.port());
  set_offer([&](Offer& o) {
    o.url = fmt::format("https://{}:{}/package", kMirrorHost, mirror_front.port());
  });
  net::LiveReply cut = mirror.reply_live();
  // Unlike a stall, this body ends by a closed connection, 1000 bytes into the promised 307200.
  cut.head(200, {{"content-length", std::to_string(offer.package.size())}})
      .send(offer.package.substr(0, 1000))
      .cut();

  EXPECT_THAT(failure_of(updates_->prepare({})), StartsWith("读取更新下载流失败: "));
  // The release cached before stays; nothing of the failed download does.
  EXPECT_THAT(cache_files(), ElementsAre("update-0.41.53.bin", "update-0.41.53.json"));

  // A whole download of the newer release takes the older one's place.
  set_offer([this](Offer& o) { o.url = feed_url("/package"); });
  // Same updater and same cache as the failed attempt, so this also shows that a failure does not
  // block a later preparation.
  EXPECT_EQ(must(updates_->prepare({}))->version, "0.41.54");
  EXPECT_THAT(cache_files(), ElementsAre("update-0.41.54.bin", "update-0.41.54.json"));
}

TEST_F(UpdatesTest, RefusesAnAnnouncedLengthAboveTheLimitBeforeTheBody) {
  // Atomic because the test sets it while the mirror's handler reads it elsewhere.
  std::atomic<std::uint64_t> announced = 0;
  // A raw server can announce a gigabyte and send a single byte, which keeps the test small.
  const net::RawServer mirror([&](net::RawPeer& peer) -> Task<> {
    co_await peer.read_until();
    co_await peer.write(
        fmt::format("HTTP/1.1 200 OK\r\ncontent-length: {}\r\n\r\nx", announced.load()));
  });
  const net::TlsFront mirror_front(ca.issue({std::string(kMirrorHost)}), mirror.port());
  set_offer([&](Offer& o) {
    o.url = fmt::format("https://{}:{}/package", kMirrorHost, mirror_front.port());
  });
  // Built once, so both cases run on the same updater.
  updates();
  struct Case {
    std::uint64_t length;
    std::string message;
    std::size_t events;
  };
  // The limit is 1073741824 bytes. One more is refused from the header, before any progress event;
  // exactly the limit is accepted, and two events go out before the short body fails.
  for (const auto& [length, message, events_sent] : std::vector<Case>{
           {kMaxPackageSize + 1, "更新包超过允许的最大大小", 0},
           // The limit itself is taken; this body then ends early.
           {kMaxPackageSize, "读取更新下载流失败: ", 2},
       }) {
    SCOPED_TRACE(length);
    announced = length;
    // The recorder keeps the events of earlier cases, so each case looks at the difference.
    const std::size_t before = events.payloads(kDownloadProgressEvent).size();
    EXPECT_THAT(failure_of(updates_->prepare({})), StartsWith(message));
    EXPECT_EQ(events.payloads(kDownloadProgressEvent).size() - before, events_sent);
    EXPECT_THAT(cache_files(), ElementsAre());
  }
}

// The first answer says 0.41.53 and moves the offer to 0.41.54, so asking again before the commit
// shows another version. The package of the first pass must then not end up in the cache.
TEST_F(UpdatesTest, FollowsTheFeedBetweenCheckAndCommit) {
  // One change: the second pass downloads the newer release.
  set_offer([](Offer& o) { o.changes_left = 1; });
  EXPECT_EQ(must(updates().prepare({}))->version, "0.41.54");
  EXPECT_THAT(cache_files(), ElementsAre("update-0.41.54.bin", "update-0.41.54.json"));

  // Withdrawn: the cache is emptied.
  set_offer([](Offer& o) { o.version.clear(); });
  EXPECT_EQ(must(updates_->prepare({})), std::nullopt);
  EXPECT_THAT(cache_files(), ElementsAre());
}

// The tag is kept as written in summaries, file names and the version to confirm; the "v" is
// ignored just when versions are compared.
TEST_F(UpdatesTest, TakesAReleaseTaggedWithALeadingV) {
  set_offer([](Offer& o) { o.version = "v0.41.53"; });
  EXPECT_EQ(must(updates().check({})), (CachedUpdateSummary{"v0.41.53", "Faster starts", 0}));
  EXPECT_EQ(must(updates_->prepare({}))->version, "v0.41.53");
  EXPECT_THAT(cache_files(), ElementsAre("update-v0.41.53.bin", "update-v0.41.53.json"));
  EXPECT_EQ(must(updates_->install({}, "v0.41.53")), (UpdateInstallResult{true, false, {}}));

  // Not newer than the running build, however it is tagged.
  set_offer([](Offer& o) { o.version = "vv0.41.52"; });
  // Without its leading letters the tag equals the running 0.41.52, and an equal version is no
  // update.
  EXPECT_EQ(must(updates_->check({})), std::nullopt);
}

TEST_F(UpdatesTest, InstallsOnlyWhatTheUserConfirmedAndTheFeedStillOffers) {
  Updates& self = updates();
  // Nothing is cached yet, so the confirmed release counts as superseded and there is no version
  // to name instead.
  EXPECT_EQ(must(self.install({}, "0.41.53")), (UpdateInstallResult{false, true, {}}));
  ASSERT_TRUE(self.prepare({}));

  // The confirmed version is compared as text: "v0.41.53" is not the cached "0.41.53", although
  // both rank the same. The result names the cached version so that the user can be asked again.
  EXPECT_EQ(must(self.install({}, "v0.41.53")), (UpdateInstallResult{false, true, "0.41.53"}));
  set_offer([](Offer& o) { o.notes = "Other notes"; });
  // The version still matches, but different notes are enough for the feed's offer to count as
  // another release.
  EXPECT_EQ(must(self.install({}, "0.41.53")), (UpdateInstallResult{false, true, "0.41.53"}));
  // Restores the match with the feed, so the refusal below can come from the package's bytes
  // alone.
  set_offer([](Offer& o) { o.notes = "Faster starts"; });

  // A package changed in the cache is refused, and kept for the user to retry.
  const Path package = home / "desktop-updates/update-0.41.53.bin";
  std::string bytes = must(read_file(package));
  // One flipped bit leaves the size equal to the manifest's, so the size check cannot notice it
  // and the signature has to.
  bytes[7] ^= 1;
  ASSERT_TRUE(write_file_atomic(package, bytes));
  EXPECT_THAT(failure_of(self.install({}, "0.41.53")), StartsWith("更新缓存签名校验失败: "));
  EXPECT_EQ(must(read_file(installer.program())), "the running build");
  EXPECT_EQ(cache_files().size(), 2u);

  set_offer([](Offer& o) { o.version.clear(); });
  // A withdrawn release is neither installed nor kept: the result names no version, and the cache
  // is emptied.
  EXPECT_EQ(must(self.install({}, "0.41.53")), (UpdateInstallResult{false, true, {}}));
  EXPECT_THAT(cache_files(), ElementsAre());
}

// A plain HTTP route fails while the feed is being set up. An HTTPS route takes over, and a token
// made of blanks counts as none, so no authorization header is sent.
TEST_F(UpdatesTest, AsksTheActiveRouteOverHttpsOnly) {
  route = "http://127.0.0.1:9";
  EXPECT_EQ(failure_of(updates().check({})), "无法设置更新线路");
  route = fmt::format("https://{}:{}", kFeedHost, feed_front.port());
  // Replaces the fixture's handler: whatever path is asked for, there is no release.
  server.reply_by([](const net::RecordedRequest&) { return net::Reply{204, {}, {}}; });
  EXPECT_EQ(must(updates().check("   ")), std::nullopt);
  EXPECT_EQ(server.request(0).headers.get("authorization"), std::nullopt);
}

TEST_F(UpdatesTest, NeverGoesDirectWhenTheProxyCannotBeServed) {
  // Changed before the updater is built, because the updater keeps its options as a constant copy.
  UpdatesOptions refusing = options();
  refusing.network.proxy_for = [](const net::Url&) -> Result<std::optional<net::Url>> {
    return fail("the PAC script failed");
  };
  Updates self(refusing, installer, events);
  EXPECT_THAT(failure_of(self.check({})), StartsWith("检查更新失败: "));
  // No request at all reached the server: a failed proxy lookup ends the check and is not taken to
  // mean "no proxy".
  EXPECT_TRUE(server.requests().empty());

  // The feed is reached, but the package's host is not: no downloader, and nothing of it is kept.
  UpdatesOptions partial = options();
  // The capture copies the old function before the assignment replaces it, so other hosts still
  // get the working proxy.
  partial.network.proxy_for = [inner = partial.network.proxy_for](const net::Url& target) {
    return target.host() == kMirrorHost ? fail("the PAC script failed") : inner(target);
  };
  // Nothing has to listen on this port, since the proxy lookup for the host fails first.
  set_offer([](Offer& o) { o.url = fmt::format("https://{}:1/package", kMirrorHost); });
  Updates partly(partial, installer, events);
  EXPECT_EQ(failure_of(partly.prepare({})), "无法初始化更新下载器: the PAC script failed");
  EXPECT_THAT(cache_files(), ElementsAre());
}

TEST_F(UpdatesTest, AsksForThePackageWithHeaderTextAlone) {
  // The feed takes a session of any text that HTTP allows; the package's request takes printable
  // ASCII and tabs alone, and is never sent otherwise.
  Updates& self = updates();
  // The token is "tök" in UTF-8, whose two middle bytes lie outside ASCII.
  EXPECT_TRUE(self.check("t\xC3\xB6k"));
  EXPECT_EQ(failure_of(self.prepare("t\xC3\xB6k")),
            "更新下载请求头无效: invalid value of header Authorization");
  EXPECT_EQ(
      std::ranges::count(server.requests(), std::string("/package"), &net::RecordedRequest::path),
      0);
  EXPECT_THAT(cache_files(), ElementsAre());
  // A tab inside the value is allowed, and the download runs to its full 307200 bytes.
  EXPECT_EQ(must(self.prepare("t\tk"))->size, offer.package.size());
}

// A line break cannot be part of a header value, so each of these fails; the header's name picks
// the message.
TEST(ReleaseFeed, TellsWhichClientIdentityHeaderItCannotSet) {
  for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"x-pelmora-client", "无法设置客户端标识: "},
           {"x-pelmora-client-version", "无法设置客户端版本: "},
           {"x-pelmora-client-channel", "无法设置客户端渠道: "},
           {"x-pelmora-client-platform", "无法设置客户端平台: "},
       }) {
    const FeedSettings settings{.endpoints = {"https://feed.pelmora.test/api"},
                                .current_version = std::string(kRunning),
                                .client_identity = {{name, "two\nlines"}}};
    EXPECT_THAT(failure_of(ReleaseFeed::build(settings, std::nullopt, std::nullopt)),
                StartsWith(message))
        << name;
  }
}

// Works on a cache folder directly, with no updater or network, so that a test can lay out any mix
// of files.
class UpdateCacheTest : public testing::Test {
 protected:
  // Writes a package of `size` bytes and a manifest that names it. The manifest's own name comes
  // from the version and not from `file_name`, so the two need not match. A `manifest_size` of 0
  // means the true size; any other value makes the manifest disagree with the file.
  void pair(std::string_view version, std::string_view file_name, std::size_t size,
            std::size_t manifest_size = 0, int schema = 1) {
    dir.write(file_name, std::string(size, 'x'));
    dir.write(
        fmt::format("update-{}.json", sanitized_version(version)),
        fmt::format(
            R"({{"schemaVersion":{},"version":"{}","signature":"s","fileName":"{}","size":{}}})",
            schema, version, file_name, manifest_size ? manifest_size : size));
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(to_utf8(entry.path().filename()));
    }
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::ranges::sort(names);
    return names;
  }

  TempDir dir;
  UpdateCache cache{dir.path()};
};

TEST_F(UpdateCacheTest, KeepsTheNewestValidPairAndNothingElseOfItsOwn) {
  // Loses to 1.10.0 because versions compare by number; as text, "1.9" would come out ahead.
  pair("1.9.0", "update-1.9.0.bin", 3);
  pair("v1.10.0", "update-v1.10.0.bin", 4);
  // Whole, but "latest" is no version and ranks as 0.0.0, below the other two valid pairs.
  pair("latest", "update-latest.bin", 5);
  pair("2.0.0", "update-2.0.0.bin", 5, 6);  // One byte short.
  // Size and name agree; the schema version of 2 is what rules it out, although 3.0.0 would be the
  // newest.
  pair("3.0.0", "update-3.0.0.bin", 5, 0, 2);
  // Gives "size" twice, and no update-4.bin lies beside it.
  dir.write(
      "update-4.0.0.json",
      R"({"schemaVersion":1,"version":"4","signature":"s","fileName":"update-4.bin","size":1,"size":1})");
  // What an interrupted download leaves; reading the cache clears it away.
  dir.write(".update-1.0.0-abc.part", "");
  dir.write("notes.txt", "not ours");

  const auto cached = must(cache.read());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->summary(), (CachedUpdateSummary{"v1.10.0", std::nullopt, 4}));
  EXPECT_THAT(files(), ElementsAre("notes.txt", "update-v1.10.0.bin", "update-v1.10.0.json"));
}

// A manifest is just a file in the folder, so its package name may say anything. Here it tries a
// parent folder, an absolute path, a hidden file and a file that is not the cache's. The manifests
// are discarded, and what they point at stays.
TEST_F(UpdateCacheTest, NeverTouchesAPathThatAManifestNamesOutsideIt) {
  const TempDir outside;
  const Path victim = outside.write("x.bin", "x");
  pair("1.0.0", "../x.bin", 1);
  const std::string absolute = to_utf8(victim);
  dir.write(
      "update-2.0.0.json",
      fmt::format(
          R"({{"schemaVersion":1,"version":"2.0.0","signature":"s","fileName":"{}","size":1}})",
          absolute));
  pair("3.0.0", ".hidden.bin", 1);
  pair("4.0.0", "notes.txt", 1);

  EXPECT_EQ(must(cache.read()), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_THAT(files(), ElementsAre(".hidden.bin", "notes.txt"));
}

// The size is that of the link's target, 3 bytes, while the reported path stays that of the link
// inside the cache.
TEST_F(UpdateCacheTest, FollowsALinkToThePackage) {
  const TempDir elsewhere;
  std::filesystem::create_symlink(elsewhere.write("build", "xyz"), dir / "update-1.0.0.bin");
  dir.write(
      "update-1.0.0.json",
      R"({"schemaVersion":1,"version":"1.0.0","signature":"s","fileName":"update-1.0.0.bin","size":3})");

  const auto cached = must(cache.read());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->package_path, dir / "update-1.0.0.bin");
}

// Nothing of ours is a pipe, but one named like a manifest must not hold the cache's lock, and
// every later update command with it, until a writer comes.
TEST_F(UpdateCacheTest, PassesOverAPipeNamedLikeAManifest) {
  pair("1.0.0", "update-1.0.0.bin", 3);
  // Opening a pipe for reading normally blocks until somebody opens it for writing, which is the
  // hang this test looks for.
  ASSERT_EQ(::mkfifo((dir / "update-2.0.0.json").c_str(), 0600), 0);
  // Runs on a thread of its own so that the test can time it. The future's destructor waits for
  // that thread, so a blocked read has to be released before the test can return.
  auto read = std::async(std::launch::async, [&] { return cache.read(); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the cache waits on the pipe";
    // A writer that comes and goes ends the read, so the test can end.
    while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // Without O_NONBLOCK this open would itself wait for a reader; with it, the call fails at
      // once if there is none, and the loop tries again.
      if (const int writer = ::open((dir / "update-2.0.0.json").c_str(), O_WRONLY | O_NONBLOCK);
          writer >= 0) {
        ::close(writer);
      }
    }
  }
  const auto cached = must(read.get());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->manifest.version, "1.0.0");
  // The pipe is removed along with being skipped, so the next read does not meet it again.
  EXPECT_THAT(files(), ElementsAre("update-1.0.0.bin", "update-1.0.0.json"));
}

TEST_F(UpdateCacheTest, PutsThePackageInPlaceBeforeItsManifest) {
  // Plays a finished download: writes the ".part" file and hands it to the cache with its
  // manifest.
  const auto commit = [&](std::string_view version) {
    return cache.commit({.version = std::string(version),
                         .signature = "s",
                         .file_name = package_file_name(version),
                         .size = 3},
                        dir.write(fmt::format(".update-{}-x.part", version), "abc"));
  };
  EXPECT_EQ(must(commit("1.0.0")).summary(), (CachedUpdateSummary{"1.0.0", std::nullopt, 3}));
  EXPECT_THAT(files(), ElementsAre("update-1.0.0.bin", "update-1.0.0.json"));

  // A manifest that cannot be put in place takes its package along, and leaves no part of itself.
  std::filesystem::create_directories(dir / "update-2.0.0.json/in the way");
  // A folder that is not empty cannot be replaced by a file, so the manifest's last step fails
  // after the package is already in place.
  EXPECT_THAT(failure_of(commit("2.0.0")), StartsWith("提交更新缓存信息失败: "));
  // The last name is the blocking folder itself. The older pair survives, since it may go only
  // once the new one is complete.
  EXPECT_THAT(files(), ElementsAre("update-1.0.0.bin", "update-1.0.0.json", "update-2.0.0.json"));
}

// Reading is free of side effects on a fresh installation: it reports no release and creates no
// folder.
TEST_F(UpdateCacheTest, AMissingFolderIsEmptyAndStaysMissing) {
  const UpdateCache missing(dir / "nothing");
  EXPECT_EQ(must(missing.read()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
}

TEST(UpdateNames, AreSafeForFiles) {
  EXPECT_EQ(sanitized_version("1.2.0-beta+7"), "1.2.0-beta_7");
  EXPECT_EQ(sanitized_version("v2/x"), "v2_x");
  // Two characters of three UTF-8 bytes each become two underscores, so the replacement counts
  // characters and not bytes.
  EXPECT_EQ(sanitized_version("版本"), "__");
  // An empty version still yields a usable name.
  EXPECT_EQ(sanitized_version(""), "unknown");
}

// The texts are compared whole, so renaming a key, moving it or leaving out an absent value breaks
// the test.
TEST(UpdateRecords, KeepTheirKeysInOrderAndWriteAbsentValuesAsNull) {
  EXPECT_EQ(json::to_text(CachedUpdateSummary{"1.0.0", std::nullopt, 0}),
            R"({"version":"1.0.0","body":null,"size":0})");
  EXPECT_EQ(json::to_text(UpdateInstallResult{false, true, std::nullopt}),
            R"({"installed":false,"superseded":true,"availableVersion":null})");
  EXPECT_EQ(
      json::to_text(
          CacheManifest{
              .version = "1.0.0", .signature = "s", .file_name = "update-1.0.0.bin", .size = 3},
          json::Style::Pretty),
      "{\n  \"schemaVersion\": 1,\n  \"version\": \"1.0.0\",\n  \"body\": null,\n"
      "  \"signature\": \"s\",\n  \"fileName\": \"update-1.0.0.bin\",\n  \"size\": 3\n}");
  // 256 is the first number that eight bits cannot hold; it must be refused, not wrapped round to
  // 0.
  EXPECT_FALSE(json::parse<CacheManifest>(
      R"({"schemaVersion":256,"version":"1","signature":"s","fileName":"f","size":1})"));
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // The lenient reading used for releases: it drops a leading "v" and turns text that is no
  // version into 0.0.0. The strict parse in the last line refuses a leading zero.
  const auto v = [](std::string_view text) { return SemanticVersion::of_release(text); };
  EXPECT_GT(v("v1.10.0"), v("1.9.0"));
  EXPECT_GT(v("1.0.0"), v("1.0.0-rc.1"));
  // Numeric parts of a pre-release compare as numbers: 10 is above 2, though "10" sorts before "2"
  // as text.
  EXPECT_GT(v("1.0.0-rc.10"), v("1.0.0-rc.2"));
  // A numeric pre-release part ranks below one with letters, whatever its value.
  EXPECT_GT(v("1.0.0-beta"), v("1.0.0-11"));
  EXPECT_EQ(v("1.0.0+7"), v("1.0.0"));
  EXPECT_EQ(v("latest"), v("0.0.0"));
  EXPECT_EQ(SemanticVersion::parse("01.0.0"), std::nullopt);
}

// Goes through the stages in turn: key present, Base64, valid text, parsable key, parsable
// signature. Each message names the stage that failed.
TEST(UpdateVerifier, ExplainsWhatItCannotRead) {
  EXPECT_EQ(failure_of(load_update_verifier(" ", "")), "更新器缺少签名公钥");
  EXPECT_THAT(failure_of(load_update_verifier("!!", "")), StartsWith("更新公钥 Base64 解码失败: "));
  // The byte 0xFF cannot occur in UTF-8, so the Base64 decodes but the result is no text.
  EXPECT_THAT(failure_of(load_update_verifier(encode_base64("\xff"), "")),
              StartsWith("更新公钥 不是有效文本: "));
  // Key and signature are both unreadable, and the message is about the key: it is read first.
  EXPECT_THAT(failure_of(load_update_verifier(encode_base64("no key"), encode_base64("x"))),
              StartsWith("无法解析更新公钥: "));
  // A genuine key is needed to get past the key's checks and reach the signature's.
  const Signer signer;
  EXPECT_THAT(failure_of(load_update_verifier(signer.public_key, encode_base64("x"))),
              StartsWith("无法解析更新签名: "));
}

TEST(UpdateVerifier, TakesEveryTrustedCommentThatMinisignSigns) {
  // The trusted comment is signed as written, blanks at its end included.
  const Signer signer;
  const std::string package = "the package";
  // Trailing blanks of three kinds: a space, the ideographic space U+3000 and a tab. Trimming any
  // of them would change the signed text and make a good signature fail.
  for (const std::string_view comment :
       {"pelmora release", "pelmora release ", "发布\u3000", "a\t"}) {
    SCOPED_TRACE(comment);
    const std::string signature = signer.sign(package, false, comment);
    const UpdateVerifier verifier = must(load_update_verifier(signer.public_key, signature));
    EXPECT_EQ(verifier.trusted_comment, comment);
    EXPECT_TRUE(verify_update_bytes(verifier, package));
    // The same verifier takes a second package, so the first check leaves no state behind that
    // would let this one pass.
    EXPECT_THAT(failure_of(verify_update_bytes(verifier, "another package")),
                StartsWith("更新缓存签名校验失败: "));
  }
}

}  // namespace
}  // namespace pelmora::updates
