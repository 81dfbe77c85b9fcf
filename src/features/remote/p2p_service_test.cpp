/*
 * Runs a P2pService in this process against TestPhone peers that dial it over loopback, and checks
 * three things side by side: what the phone receives, which events the service emits, and what is
 * left in the data folder. Most tests follow one path: start the node, put the phone in the grants
 * table, dial and send the hello, then act on the open session. Events arrive through a recording
 * sink, so a test clears it before a step and then waits for the event that ends that step. Grant
 * ages run on a manual clock, while network and upload waits use real time.
 */
#include "features/remote/p2p_service.h"

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "core/base/encoding.h"
#include "core/base/testing/manual_clock.h"
#include "core/crypto/digest.h"
#include "core/ipc/testing/call.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "features/p2p/testing/forwarder.h"
#include "features/remote/commands.h"
#include "features/remote/outgoing_files.h"
#include "features/remote/testing/test_phone.h"
#include "features/tessary/artifacts.h"
#include "features/tessary/operations.h"
#include "features/tessary/testing/store_fixture.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora::remote {
namespace {

using namespace std::chrono_literals;

/// Every event in the order of its emission, as "name payload".
class OrderedEvents final : public ipc::EventSink {
 public:
  // Returns a copy, so a test can index into the lines while the service goes on delivering
  // others.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  /// Waits until an event's line contains `part`.
  bool wait_for(std::string_view part, std::chrono::milliseconds limit = 10s) {
    // The predicate scans the whole list, so an event that came before the call satisfies it at
    // once. A test that waits for a second event of the same name has to call clear() first.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::ranges::any_of(
          lines_, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  // Called by the service from whatever thread emits, hence the lock. The line is stored before
  // the waiters are woken, so wait_for sees it when it scans again.
  void deliver(ipc::Event event) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(event.name.view()) + " " + event.payload);
    changed_.notify_all();
  }
  // Mutable because all() is const and still has to lock.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The doubled braces are fmt's escape for literal ones. The label goes into the JSON as it is, so
// it must need no escaping, and the trailing newline ends the frame, since the control stream is
// read line by line.
std::string hello(std::string_view label = "Pixel") {
  return fmt::format(R"({{"t":"hello","protocol":1,"app_version":"2.0","device_label":"{}"}})",
                     label) +
         "\n";
}

// The member order matters: service_ is built from the folder, the clock and the event sink, so it
// is declared after them and destroyed before them.
class P2pServiceTest : public testing::Test {
 protected:
  // upload_wait bounds how long take_upload waits for a picture. A test that expects such a
  // timeout spends this whole time, so the default is short; P2pUploadTest passes a longer one.
  explicit P2pServiceTest(std::chrono::milliseconds upload_wait = 3s)
      : service_(
            {.data_folder = home_.path(), .bind_address = "127.0.0.1", .upload_wait = upload_wait},
            clock_, events_) {}

  // Has to run before connect() or any dial, because it fills in desktop_ and port_. Tests that
  // only look at the service itself may call service_.start() directly.
  P2pStartResult start() {
    P2pStartResult started = service_.start().value();
    desktop_ = p2p::EndpointId::parse(started.endpoint_id).value();
    for (const std::string& direct : started.addr.direct) {
      if (direct.starts_with("127.0.0.1:")) port_ = std::stoi(direct.substr(10));
    }
    return started;
  }
  // A sync replaces the whole table rather than adding to it, so afterwards this phone is the only
  // one with a grant, and a phone granted earlier loses its own.
  void grant(const TestPhone& phone) {
    ASSERT_EQ(service_.sync_grants({{phone.id().text(), "Pixel"}}), 1u);
  }
  /// Dials and says hello, until the session is in the table.
  void connect(TestPhone& phone) {
    // The events are not cleared here. When an earlier session has already reported its
    // connections, a test clears them before calling this, or the wait below ends too soon. The
    // last check also expects this to be the only session.
    ASSERT_TRUE(phone.dial(desktop_, port_));
    phone.write_control(hello());
    ASSERT_TRUE(events_.wait_for("p2p://connections"));
    ASSERT_TRUE(wait_until([&] { return service_.status().sessions.size() == 1; }));
  }
  // Asks first and sleeps afterwards, so a condition that already holds returns at once. The limit
  // is in real time and does not depend on clock_.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  TempDir home_;
  ManualClock clock_;
  OrderedEvents events_;
  P2pService service_;
  // A random id that belongs to no node here; start() replaces it with the id of the service.
  p2p::EndpointId desktop_ = p2p::NodeSecretKey::generate().public_id();
  std::uint16_t port_ = 0;
};

TEST_F(P2pServiceTest, StartsOnceWithItsIdentityAndStopsTwiceQuietly) {
  // Before the first start the status can still be read: counts are 0 and whatever needs a node is
  // null. The whole text is compared, so a renamed, moved or added field shows up here.
  const P2pStatus before = service_.status();
  EXPECT_EQ(
      json::to_text(before),
      R"({"running":false,"endpointId":null,"connectedCount":0,"authorizedCount":0,)"
      R"("grantsUsable":false,"grantsStaleInMs":null,"profile":null,"sessions":[],"addr":null})");
  const P2pStartResult first = start();
  EXPECT_EQ(first.addr.id, first.endpoint_id);
  // The key is kept as text: 64 hex digits for 32 bytes.
  EXPECT_EQ(read_file(home_ / "p2p-identity.key").value().size(), 64u);
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "tessary-uploads"));
  // A start on a running node is no error; it answers with the identity already in use.
  EXPECT_EQ(service_.start()->endpoint_id, first.endpoint_id);
  EXPECT_TRUE(service_.status().running);
  // The file gone while the node runs: a start writes the running identity again, not a new one.
  const std::string written = read_file(home_ / "p2p-identity.key").value();
  std::filesystem::remove(home_ / "p2p-identity.key");
  EXPECT_EQ(service_.start()->endpoint_id, first.endpoint_id);
  EXPECT_EQ(read_file(home_ / "p2p-identity.key").value(), written);
  // The second stop finds nothing running and must pass without effect.
  service_.stop();
  service_.stop();
  EXPECT_FALSE(service_.status().running);
  // The id survives a stop and a new start. Paired phones know the desktop by this id, so a fresh
  // one would cut them off.
  EXPECT_EQ(service_.start()->endpoint_id, first.endpoint_id);
}

// The node takes both families by default, and a STUN server named by its IPv6 address probes UDP
// over IPv6; one named by IPv4 still probes IPv4, and a phone of either family gets in.
TEST(P2pServiceNetwork, ProbesEachFamilyWhoseStunServerIsNamed) {
  // The context serves only the two STUN servers; it is run on a thread of its own below, because
  // this thread blocks while it waits for the probes.
  boost::asio::io_context context;
  // Port 0 lets the system pick a free port, which is read back through address().port() when the
  // service is configured.
  const auto at = [](const char* ip) {
    return boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(ip), 0);
  };
  // Each server answers with a fixed mapped address, whatever the sender's real one is, so the
  // test can look for exactly that address among the node's direct ones.
  p2p::quic::StunStandIn v6(context, at("::1"),
                            {boost::asio::ip::make_address("2a01:4f8::9"), 4100});
  p2p::quic::StunStandIn v4(context, at("127.0.0.1"),
                            {boost::asio::ip::make_address("198.18.0.9"), 4200});
  // Keeps run() from returning in moments when no server has work pending.
  auto guard = boost::asio::make_work_guard(context);
  std::thread stun([&] { context.run(); });
  TempDir home;
  ManualClock clock;
  OrderedEvents events;
  // No bind address is given, unlike in the fixture, so this covers the default of listening on
  // both families.
  P2pService service({.data_folder = home.path(),
                      .stun = {fmt::format("[::1]:{}", v6.address().port()),
                               fmt::format("127.0.0.1:{}", v4.address().port())}},
                     clock, events);
  const P2pStartResult started = service.start().value();
  // The profile appears only some time after start() returns, so it is polled until both families
  // have answered.
  const auto probed = [&] {
    const P2pStatus status = service.status();
    return status.profile && status.profile->udp_v4 && status.profile->udp_v6;
  };
  // When the time runs out the loop simply ends, and the checks below report which family is
  // missing.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!probed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const P2pStatus status = service.status();
  ASSERT_TRUE(status.profile);
  EXPECT_TRUE(status.profile->udp_v4);
  EXPECT_TRUE(status.profile->udp_v6);
  EXPECT_TRUE(status.profile->has_global_v6);
  // Each family has one server, so there are no two answers to compare and the question stays
  // open.
  EXPECT_EQ(status.profile->mapping_varies, std::nullopt);
  ASSERT_TRUE(status.addr);
  // An IPv6 address stands in brackets, so that its last colon can be told from the one before the
  // port.
  EXPECT_THAT(status.addr->direct, testing::Contains("[2a01:4f8::9]:4100"));
  EXPECT_THAT(status.addr->direct, testing::Contains("198.18.0.9:4200"));

  // The node listens on loopback too, so the phone takes that address rather than the mapped ones,
  // which lead nowhere on this machine.
  std::uint16_t port = 0;
  for (const std::string& direct : status.addr->direct) {
    if (direct.starts_with("127.0.0.1:"))
      port = static_cast<std::uint16_t>(std::stoi(direct.substr(10)));
  }
  ASSERT_NE(port, 0);
  TestPhone phone;
  ASSERT_EQ(service.sync_grants({{phone.id().text(), "Pixel"}}), 1u);
  ASSERT_TRUE(phone.dial(p2p::EndpointId::parse(started.endpoint_id).value(), port));
  phone.write_control(hello());
  EXPECT_TRUE(events.wait_for("p2p://connections"));
  // The service stops while its STUN servers still run; then the guard goes, the context stops and
  // the thread is joined. The thread uses the context and both servers, so it must have ended
  // before they are destroyed.
  service.stop();
  guard.reset();
  context.stop();
  stun.join();
}

TEST_F(P2pServiceTest, PrunesOnlyStagedFilesOlderThanADayAtStart) {
  const Path staging = home_ / "tessary-uploads";
  const auto now = std::filesystem::file_time_type::clock::now();
  // Writes a one-byte file and moves its modification time back from one common `now`, so the ages
  // are exact to each other: 25 hours lies just past the day, 1 hour well within it.
  const auto aged = [&](const std::string& name, std::chrono::hours age) {
    home_.write("tessary-uploads/" + name, "x");
    std::filesystem::last_write_time(staging / name, now - age);
  };
  aged("old", 25h);
  aged("recent", 1h);
  // Three days old, yet it stays: age counts only for plain files, not for folders.
  std::filesystem::create_directory(staging / "folder");
  std::filesystem::last_write_time(staging / "folder", now - 72h);
  // A link is passed over, whatever the age of what it names.
  aged("far", 48h);
  std::filesystem::create_symlink(staging / "far", staging / "link");
  start();
  EXPECT_FALSE(std::filesystem::exists(staging / "old"));
  // Removed for its own 48 hours, not because the link names it.
  EXPECT_FALSE(std::filesystem::exists(staging / "far"));
  EXPECT_TRUE(std::filesystem::exists(staging / "recent"));
  EXPECT_TRUE(std::filesystem::is_directory(staging / "folder"));
  // is_symlink looks at the link itself. exists() would follow it to the file just removed and say
  // false, although the link is still there.
  EXPECT_TRUE(std::filesystem::is_symlink(staging / "link"));
}

TEST_F(P2pServiceTest, StartsThatOverlapBindOneNode) {
  // The async policy gives each start a thread of its own. With the default policy both could run
  // one after the other inside get(), and nothing would overlap.
  auto one = std::async(std::launch::async, [&] { return service_.start(); });
  auto two = std::async(std::launch::async, [&] { return service_.start(); });
  const P2pStartResult first = one.get().value();
  const P2pStartResult second = two.get().value();
  // Each bind takes a port of its own, so one address for both means one endpoint.
  ASSERT_FALSE(first.addr.direct.empty());
  EXPECT_EQ(first.addr.direct, second.addr.direct);
  // The running node is the one both callers were told about.
  EXPECT_EQ(service_.status().addr->direct, first.addr.direct);
}

// The caller gets one general message, while the cause goes to stderr. The file has to stay as it
// was, since writing a new identity over it would cut off every paired device.
TEST_F(P2pServiceTest, RefusesABadIdentityFileAndLeavesItAlone) {
  const std::string path = to_utf8(home_ / "p2p-identity.key");
  // `text` is what the file holds and `logged` is the cause expected on stderr after the common
  // prefix.
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"xyz", "身份文件内容非法：" + path + ": 不是合法的十六进制"},
      // Not text at all, though its digits would make a key.
      {"\xff" + std::string(64, 'a'),
       "身份文件存在但无法读取，拒绝生成新身份（重新生成会让已配对的设备全部失联）：" + path +
           ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    home_.write("p2p-identity.key", c.text);
    // Captured around the start alone, so the text searched below comes from this case.
    testing::internal::CaptureStderr();
    const std::string failure = failure_of(service_.start());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, "无法读取本机直连身份，请重启应用后再试");
    EXPECT_NE(errors.find("p2p: 读取本机身份失败: " + c.logged), std::string::npos) << errors;
    // Compared byte for byte, so neither a repair nor a new key may have been written.
    EXPECT_EQ(read_file(home_ / "p2p-identity.key").value(), c.text);
  }
}

TEST_F(P2pServiceTest, RefusesToStartWhenTheIdentityCannotBeSaved) {
  // A plain file sits where the data folder should be, so the folder cannot be created and the new
  // identity has nowhere to go.
  home_.write("data", "not a folder");
  P2pService service({.data_folder = home_ / "data", .bind_address = "127.0.0.1"}, clock_, events_);
  testing::internal::CaptureStderr();
  const std::string failure = failure_of(service.start());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure, "无法读取本机直连身份，请重启应用后再试");
  // The expected text stops at the last colon, because the system's own error follows and differs
  // between platforms.
  EXPECT_NE(
      errors.find("p2p: 读取本机身份失败: 创建身份目录失败：" + to_utf8(home_ / "data") + ": "),
      std::string::npos)
      << errors;
  EXPECT_EQ(home_.read("data"), "not a folder");
  // An identity that cannot be kept means no node at all. Otherwise phones would pair with an id
  // that is gone after the next start.
  EXPECT_FALSE(service.status().running);

  // A folder that is only missing is made, with the identity in it.
  P2pService fresh({.data_folder = home_ / "fresh/data", .bind_address = "127.0.0.1"}, clock_,
                   events_);
  ASSERT_TRUE(fresh.start());
  EXPECT_EQ(home_.read("fresh/data/p2p-identity.key").size(), 64u);
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "fresh/data/tessary-uploads"));
}

TEST_F(P2pServiceTest, APipeInPlaceOfTheIdentityOrTheGrantsFileHoldsNoCommand) {
  // In the identity's place: the start is refused at once, as for a file that cannot be read.
  const Path identity = home_ / "p2p-identity.key";
  // Opening a pipe for reading normally blocks until somebody opens it for writing, and here
  // nobody does. A start that simply opened the file would hang.
  ASSERT_TRUE(make_pipe(identity));
  testing::internal::CaptureStderr();
  const std::string refused =
      without_waiting_on(identity, [&] { return failure_of(service_.start()); });
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, "无法读取本机直连身份，请重启应用后再试");
  // The message is the one for a file that exists but cannot be read, again only up to the
  // system's own error text.
  EXPECT_NE(
      errors.find("p2p: 读取本机身份失败: "
                  "身份文件存在但无法读取，拒绝生成新身份（重新生成会让已配对的设备全部失联）：" +
                  to_utf8(identity) + ": "),
      std::string::npos)
      << errors;
  // Still a pipe, so it was neither read away nor replaced by a new key file.
  EXPECT_TRUE(std::filesystem::is_fifo(identity));
  EXPECT_FALSE(service_.status().running);

  // In the grants' place: the node starts with no grants, and a sync is refused and leaves it.
  std::filesystem::remove(identity);
  const Path grants = home_ / "p2p-grants.json";
  ASSERT_TRUE(make_pipe(grants));
  without_waiting_on(grants, [&] { start(); });
  // Unlike a bad identity, unreadable grants do not stop the node; it just admits nobody.
  EXPECT_EQ(service_.status().authorized_count, 0u);
  const TestPhone phone;
  EXPECT_EQ(
      without_waiting_on(
          grants, [&] { return failure_of(service_.sync_grants({{phone.id().text(), "P"}})); }),
      "无法保存授权名单");
  EXPECT_TRUE(std::filesystem::is_fifo(grants));
}

// Follows one phone through every stage: refused with an empty table, refused while another phone
// holds the only grant, then admitted, exchanging messages and closing. The event order at each
// stage is part of what is checked.
TEST_F(P2pServiceTest, RefusesPhonesWithoutAGrantThenAdmitsAndCarriesEnvelopes) {
  start();
  TestPhone phone;
  // The refusal may overtake the end of the dial.
  std::ignore = phone.dial(desktop_, port_);
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }));
  // The reason tells an empty table, "no_grants", from a table without this phone,
  // "not_authorized", which is tested further down. The close code is 4403 for both.
  EXPECT_EQ(phone.seen().closed->code, 4403u);
  EXPECT_EQ(phone.seen().closed->reason, "no_grants");
  ASSERT_TRUE(events_.wait_for("p2p://peer"));
  const auto refused = events_.all();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused[0].starts_with(
      R"(p2p://link {"peer":")" + phone.id().text() +
      R"(","stage":"failed","path":"unknown","connectMs":null,"upgradedToDirectMs":null,)"
      R"("rttMs":null,"failure":"rejected","report":{"ok":false,"path":"unknown",)"));
  EXPECT_EQ(refused[1], R"(p2p://peer {"accepted":false,"peer":")" + phone.id().text() +
                            R"(","reason":"no_grants"})");

  // A dial that never completes its handshake has no peer to name.
  TestPhone foreign(p2p::NodeSecretKey::generate(), "other/1");
  events_.clear();
  EXPECT_FALSE(foreign.dial(desktop_, port_));
  ASSERT_TRUE(events_.wait_for("p2p://peer"));
  const auto failed = events_.all();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(failed[0].starts_with(R"(p2p://link {"peer":null,"stage":"failed","path":"unknown",)"
                                    R"("connectMs":null,"upgradedToDirectMs":null,"rttMs":null,)"
                                    R"("failure":"handshake","report":{"ok":false,)"))
      << failed[0];
  EXPECT_EQ(failed[1],
            R"(p2p://peer {"accepted":false,"peer":null,"reason":"TLS 握手失败：No supported )"
            R"(application protocol could be negotiated"})");

  TestPhone stranger;
  // Somebody else's grant makes the table non-empty, which changes the reason for the same phone.
  grant(stranger);
  events_.clear();
  std::ignore = phone.dial(desktop_, port_);
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }));
  EXPECT_EQ(phone.seen().closed->code, 4403u);
  EXPECT_EQ(phone.seen().closed->reason, "not_authorized");
  // The refusal is reported after the phone is told, so it is awaited before the events are.
  ASSERT_TRUE(events_.wait_for(R"("reason":"not_authorized")"));
  const auto unauthorized = events_.all();
  ASSERT_EQ(unauthorized.size(), 2u);
  EXPECT_TRUE(unauthorized[0].starts_with(R"(p2p://link {"peer":")" + phone.id().text() +
                                          R"(","stage":"failed",)"));
  EXPECT_NE(unauthorized[0].find(R"("failure":"rejected","report":{"ok":false,)"),
            std::string::npos);
  EXPECT_EQ(unauthorized[1], R"(p2p://peer {"accepted":false,"peer":")" + phone.id().text() +
                                 R"(","reason":"not_authorized"})");

  // Replaces the stranger's entry, which is why authorized_count is 1 below and not 2.
  grant(phone);
  events_.clear();
  connect(phone);
  const auto admitted = events_.all();
  ASSERT_EQ(admitted.size(), 4u);
  EXPECT_EQ(admitted[0],
            R"(p2p://peer {"accepted":true,"peer":")" + phone.id().text() + R"(","reason":null})");
  EXPECT_EQ(admitted[1], R"(p2p://session {"peer":")" + phone.id().text() +
                             R"(","kind":"handshake","detail":"Pixel · v2.0 · protocol 1"})");
  EXPECT_TRUE(admitted[2].starts_with(R"(p2p://link {"peer":")" + phone.id().text() +
                                      R"(","stage":"established","path":"direct","connectMs":)"));
  EXPECT_EQ(admitted[3], R"(p2p://connections {"count":1})");
  const P2pStatus status = service_.status();
  EXPECT_EQ(status.sessions[0].label, "Pixel");
  EXPECT_EQ(status.sessions[0].path, p2p::ConnectionPathKind::Direct);
  EXPECT_EQ(status.authorized_count, 1u);

  // The phone's envelope reaches the UI in declaration order; the UI's reaches the phone sorted.
  phone.write_control(R"({"type":"turn.submit","v":1,"id":"m1","body":{"b":1,"a":2}})"
                      "\n{\"t\":\"ping\"}\n{\"t\":\"what\"}\n");
  ASSERT_TRUE(events_.wait_for("p2p://tessary"));
  // The unknown tag was in the last of three frames. Frames are handled in order, so by now the
  // envelope and the ping have been dealt with too.
  ASSERT_TRUE(events_.wait_for("unknown_msg"));
  // Index 4 is the first event after the four of the admission. The envelope's own fields come as
  // v, id, type, body, whatever order the phone used, while the keys inside the body are sorted.
  EXPECT_EQ(events_.all()[4],
            R"(p2p://tessary {"peer":")" + phone.id().text() +
                R"(","msg":{"v":1,"id":"m1","type":"turn.submit","body":{"a":2,"b":1}}})");
  const auto msg = json::parse<p2p::TessaryEnvelope>(
                       R"({"v":1,"id":"r1","type":"turn.done","replyTo":"m1","body":{}})")
                       .value();
  // The pong goes out through the session's writer on its own turn, so it is awaited first.
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.lines.size() == 1; }));
  EXPECT_EQ(phone.seen().lines[0], R"({"t":"pong"})");
  ASSERT_TRUE(service_.send_tessary(phone.id().text(), msg));
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.lines.size() == 2; }));
  // Here the outer fields are sorted as well: body, id, replyTo, type, v.
  EXPECT_EQ(phone.seen().lines[1],
            R"({"body":{},"id":"r1","replyTo":"m1","type":"turn.done","v":1})");

  // A peer that was never connected gets the same message as one whose session has ended.
  EXPECT_EQ(failure_of(service_.send_tessary("someone", msg)), "该设备的直连会话已断开");
  auto v2 = msg;
  v2.v = 2;
  // The version is checked before anything is sent, so the wrong major comes back as an error to
  // the caller and not as an event.
  EXPECT_EQ(failure_of(service_.send_tessary(phone.id().text(), v2)), "Tessary 消息 envelope 非法");

  events_.clear();
  // Sends no bytes, only the end of the control stream. That is the orderly way to finish: the
  // kind is "closed" without a detail, and the count drops afterwards.
  phone.write_control("", true);
  ASSERT_TRUE(events_.wait_for("p2p://connections"));
  EXPECT_EQ(events_.all(),
            (std::vector<std::string>{R"(p2p://session {"peer":")" + phone.id().text() +
                                          R"(","kind":"closed","detail":null})",
                                      R"(p2p://connections {"count":0})"}));
}

TEST_F(P2pServiceTest, AStalledHandshakeHoldsUpNoOtherPhoneAndTimesOut) {
  start();
  // A dialler that sends its first packet and then never answers again.
  boost::asio::io_context silent;
  auto stalled = p2p::quic::Endpoint::open(
                     silent, {.key = p2p::NodeSecretKey::generate(), .alpn = std::string(kAlpn)})
                     .value();
  stalled->dial(desktop_,
                boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), port_),
                [](auto) {});
  TestPhone phone;
  grant(phone);
  // Must succeed while the other handshake is still pending; a node that took handshakes one at a
  // time would fail here.
  connect(phone);
  // Allows 15 seconds instead of the usual 10, to leave room for the node's own handshake timeout.
  // The peer is null because a handshake that did not finish proves no identity.
  EXPECT_TRUE(
      events_.wait_for(R"(p2p://peer {"accepted":false,"peer":null,"reason":"握手超时"})", 15s));
  // The timeout has ended only the stalled dial; the phone that got in keeps its session.
  EXPECT_EQ(service_.session_count(), 1u);
}

TEST_F(P2pServiceTest, AReconnectReplacesTheEntryAndTheOldSessionLeavesItBe) {
  start();
  const p2p::NodeSecretKey key = p2p::NodeSecretKey::generate();
  // Both phones use one key, so the service sees one endpoint id connecting twice, as after a
  // phone loses its network and dials again.
  TestPhone first(key), second(key);
  grant(first);
  connect(first);
  events_.clear();
  ASSERT_TRUE(second.dial(desktop_, port_));
  second.write_control(hello("Second"));
  ASSERT_TRUE(events_.wait_for("p2p://connections"));
  // Still 1, since the new session takes the old one's place in the table instead of standing
  // beside it.
  EXPECT_EQ(events_.all().back(), R"(p2p://connections {"count":1})");
  EXPECT_EQ(service_.status().sessions.at(0).label, "Second");

  events_.clear();
  // Ends the first session, whose entry now belongs to the second. It may report its own close but
  // must not remove that entry.
  first.write_control("", true);
  ASSERT_TRUE(events_.wait_for("closed"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events_.all().size(), 1u);
  EXPECT_EQ(service_.session_count(), 1u);
  // Both sessions answer to this id; the message has to reach the second phone, whose entry is the
  // current one.
  ASSERT_TRUE(
      service_.send_to_session(first.id().text(), json::Value(json::Object{{"t", "pong"}})));
  ASSERT_TRUE(second.wait([](const TestPhone::Seen& p) { return p.lines.size() == 1; }));
}

TEST_F(P2pServiceTest, AFirstFrameOtherThanHelloFailsTheHandshake) {
  start();
  // `detail` is the start of the expected text. A parser's message may follow it, as in the third
  // case, where a complete envelope arrives in place of the hello.
  const struct {
    std::string bytes;
    bool fin;
    std::string detail;
  } cases[] = {
      {"{\"t\":\"ping\"}\n", false, "控制流第一条消息必须是握手，实际收到：Ping"},
      {"{\"t\":\"later\"}\n", false, "控制流第一条消息类型未知：later"},
      {R"({"v":1,"id":"a","type":"b","body":{}})"
       "\n",
       false, "控制流握手解析失败："},
      {"", true, "对端没有发送握手就关闭了控制流"},
  };
  for (const auto& c : cases) {
    TestPhone phone;
    grant(phone);
    events_.clear();
    ASSERT_TRUE(phone.dial(desktop_, port_));
    phone.write_control(c.bytes, c.fin);
    ASSERT_TRUE(events_.wait_for("handshake_failed")) << c.detail;
    const auto all = events_.all();
    // Three events: the admission by grant, the failed link, and the session's "handshake_failed".
    // The grant alone does not make a session.
    ASSERT_EQ(all.size(), 3u) << c.detail;
    EXPECT_TRUE(all[1].find(R"("failure":"handshake")") != std::string::npos);
    EXPECT_TRUE(all[2].find(R"("kind":"handshake_failed","detail":")" + c.detail) !=
                std::string::npos)
        << all[2];
    EXPECT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }));
    EXPECT_EQ(service_.session_count(), 0u);
  }

  // A file stream left open does not keep a failed handshake's connection.
  TestPhone phone;
  grant(phone);
  ASSERT_TRUE(phone.dial(desktop_, port_));
  // The last argument leaves the stream unfinished, so the picture is still under way when the
  // handshake fails.
  phone.upload("pic-0", "abc", false);
  phone.write_control("{\"t\":\"ping\"}\n");
  // A limit of 3 seconds, so that a node waiting for the open stream to finish is caught here.
  EXPECT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }, 3s));
}

TEST_F(P2pServiceTest, EndsSessionsOnMalformedFramesAndKeepsReadingAfterAWriteError) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  // Too large for one frame: the writer stops, the session goes on.
  const auto huge =
      json::parse<p2p::TessaryEnvelope>(R"({"v":1,"id":"big","type":"t","body":{"x":")" +
                                        std::string(4'194'304, 'x') + R"("}})")
          .value();
  // Succeeds although the message cannot go out: the send only hands it to the writer. The text
  // inside is 4,194,304 bytes (4 MiB) by itself, and the envelope around it pushes the line over
  // the limit.
  ASSERT_TRUE(service_.send_tessary(phone.id().text(), huge));
  ASSERT_TRUE(events_.wait_for("write_error"));
  EXPECT_TRUE(events_.wait_for("控制消息超出上限："));
  // With the writer gone, the session counts as disconnected for sending, even though its reading
  // side still runs.
  EXPECT_EQ(failure_of(service_.send_tessary(phone.id().text(), huge)), "该设备的直连会话已断开");
  // The first line shows that frames are still read after the write error; the second ends the
  // session.
  phone.write_control("{\"t\":\"odd\"}\nnot json\n");
  ASSERT_TRUE(events_.wait_for("unknown_msg"));
  ASSERT_TRUE(events_.wait_for(R"("count":0)"));
  // "malformed" is not sent: the write error was the session's terminal event.
  for (const std::string& line : events_.all())
    EXPECT_EQ(line.find("malformed"), std::string::npos);
}

TEST_F(P2pServiceTest, EndsEachSessionWithTheKindThatItsLastFrameCalls) {
  start();
  // `event` is looked for in the terminal event and `line` on stderr. In the third case the
  // reported length of 14 is 12 for the ping object plus 2 for the space and the x; the line end,
  // "\r\n", is not counted.
  const struct {
    std::string bytes;
    bool fin;
    std::string event;
    std::string line;
  } cases[] = {
      {"not json\n", false, R"("kind":"malformed","detail":"control: )",
       R"( 的控制流消息解析失败: )"},
      {"\n", false, R"("kind":"malformed","detail":"control: 空行"})",
       R"(的控制流消息解析失败: 空行; len=0 head="")"},
      {"{\"t\":\"ping\"} x\r\n", false, R"("kind":"malformed","detail":"control: )",
       R"(; len=14 head="{\"t\":\"ping\"} x")"},
      {R"({"v":2,"id":"a","type":"b","body":{}})"
       "\n",
       false, R"("kind":"malformed","detail":"envelope: unsupported protocol major 2")",
       " 的 Tessary envelope 解析失败: unsupported protocol major 2"},
      {"{\"t\":\"ping\"}\n\xff\n", false,
       R"("kind":"read_error","detail":"控制流内容不是合法 UTF-8: )",
       " 的控制流失败: 控制流内容不是合法 UTF-8: "},
      {std::string(4'194'305, 'x'), false,
       R"("kind":"read_error","detail":"控制流单帧超出上限（对端可能没有按行分帧）"})", ""},
      {hello() + "{\"t\":\"pong\"}\n{\"t\":\"bye\"}", true, R"("kind":"closed","detail":null})",
       ""},
  };
  for (const auto& c : cases) {
    TestPhone phone;
    grant(phone);
    // Needed in every round. The last round's events would satisfy both the wait inside connect()
    // and the wait for the count of 0.
    events_.clear();
    connect(phone);
    testing::internal::CaptureStderr();
    // The case with 4,194,305 bytes has no newline at all: one byte over 4 MiB ends the session
    // without waiting for the line to finish.
    phone.write_control(c.bytes, c.fin);
    // Kept in a variable so that stderr is released before the ASSERT, which could otherwise leave
    // the test with the capture still on.
    const bool ended = events_.wait_for(R"(p2p://connections {"count":0})");
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << c.event;
    const auto all = events_.all();
    // The terminal event, then the entry's removal; a hello, a pong and an unknown tag on the way
    // only add "unknown_msg".
    ASSERT_GE(all.size(), 6u);
    // The entry's removal is last, so the terminal event is the one before it.
    EXPECT_NE(all[all.size() - 2].find(c.event), std::string::npos) << all[all.size() - 2];
    EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
    // Only the last case finishes the stream. Its "bye" has no newline, so this also shows that a
    // final line cut off by the end of the stream is still handled. Index 4 is again the first
    // event after the admission.
    if (c.fin) EXPECT_NE(all[4].find(R"("kind":"unknown_msg","detail":"bye")"), std::string::npos);
  }
}

TEST_F(P2pServiceTest, APhoneThatStopsReadingTheControlStreamEndsOnlyTheWriter) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  // No stream id means the control stream. The phone refuses further bytes on it but can still
  // write its own direction.
  phone.stop_reading(std::nullopt, 3);
  const auto msg =
      json::parse<p2p::TessaryEnvelope>(R"({"v":1,"id":"r","type":"t","body":{}})").value();
  // The stop may still be on its way when the first envelopes leave.
  ASSERT_TRUE(wait_until([&] {
    // A limit of 0 only looks at what has arrived. The loop goes on sending until the service
    // either refuses a send or has reported the write error.
    return !service_.send_tessary(phone.id().text(), msg) || events_.wait_for("write_error", 0s);
  }));
  ASSERT_TRUE(events_.wait_for(R"("kind":"write_error","detail":"写控制流失败: 对端停止了接收)"));
  phone.write_control(R"({"v":1,"id":"m","type":"t","body":{}})"
                      "\n");
  // The phone's envelope still gets through, so the reading half has outlived the writer.
  EXPECT_TRUE(events_.wait_for("p2p://tessary"));
  EXPECT_EQ(service_.session_count(), 1u);
}

// Covers the table's life by the clock: what a sync accepts, the exact edge of the one-day limit,
// and a table file that cannot be read.
TEST_F(P2pServiceTest, SyncsGrantsAndClearsThemWhenADayOld) {
  EXPECT_EQ(failure_of(service_.sync_grants({})), "P2P 尚未启动");
  // True says that no fresh grants are in force, false that they still hold. Before a start there
  // is nothing to clear, and no file may be created for it.
  EXPECT_EQ(service_.enforce_grant_freshness(), true);
  EXPECT_FALSE(std::filesystem::exists(home_ / "p2p-grants.json"));
  start();
  const std::string a = p2p::NodeSecretKey::generate().public_id().text();
  const std::string b = p2p::NodeSecretKey::generate().public_id().text();
  // Of five entries two have no valid id and are skipped. The result is 3 because it counts
  // accepted entries, but `a` is among them twice, so the table holds 2 and the later label,
  // "again", wins.
  EXPECT_EQ(service_.sync_grants(
                {{a, std::nullopt}, {"nope", "x"}, {"", "empty"}, {b, ""}, {a, "again"}}),
            3u);
  P2pStatus status = service_.status();
  EXPECT_EQ(status.authorized_count, 2u);
  EXPECT_TRUE(status.grants_usable);
  // A full day in milliseconds: 24 × 60 × 60 × 1000 = 86,400,000.
  EXPECT_EQ(status.grants_stale_in_ms, 86'400'000u);
  const auto file = read_file(home_ / "p2p-grants.json").value();
  EXPECT_NE(file.find(R"("label": "again")"), std::string::npos);
  EXPECT_NE(file.find(R"("label": "")"), std::string::npos);

  clock_.advance(86'400'000ms);
  status = service_.status();
  // At exactly one day the grants still count, but the time left is given as null rather than 0.
  // One millisecond later they are stale and get cleared.
  EXPECT_TRUE(status.grants_usable);
  EXPECT_EQ(status.grants_stale_in_ms, std::nullopt);
  EXPECT_EQ(service_.enforce_grant_freshness(), false);
  clock_.advance(1ms);
  EXPECT_FALSE(service_.status().grants_usable);
  EXPECT_EQ(service_.enforce_grant_freshness(), true);
  EXPECT_EQ(service_.status().authorized_count, 0u);

  home_.write("p2p-grants.json", "{not json");
  // A file that cannot be parsed is not overwritten. The sync fails and leaves it for somebody to
  // look at.
  EXPECT_EQ(failure_of(service_.sync_grants({{a, "x"}})), "无法保存授权名单");
  EXPECT_EQ(read_file(home_ / "p2p-grants.json").value(), "{not json");
}

TEST_F(P2pServiceTest, APhoneWhoseGrantGoesLosesItsSession) {
  start();
  TestPhone phone;
  grant(phone);
  // A grant alone is not enough; admits() also needs the phone's live session.
  EXPECT_FALSE(service_.admits(phone.id().text()));
  connect(phone);
  EXPECT_TRUE(service_.admits(phone.id().text()));
  // A table with only another phone in it takes this one's grant away while it is connected.
  ASSERT_EQ(service_.sync_grants({{p2p::NodeSecretKey::generate().public_id().text(), "x"}}), 1u);
  // At once, before the refusal has closed its session.
  EXPECT_FALSE(service_.admits(phone.id().text()));
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }));
  EXPECT_EQ(phone.seen().closed->code, 4403u);
  EXPECT_EQ(phone.seen().closed->reason, "not_authorized");
  // The phone hears of the close before the entry is gone from the table, so the count is polled.
  EXPECT_TRUE(wait_until([&] { return service_.session_count() == 0; }));

  // Admitted but not yet past its hello when the grant goes: no session follows.
  TestPhone slow;
  grant(slow);
  events_.clear();
  ASSERT_TRUE(slow.dial(desktop_, port_));
  // The grant has been accepted but no hello is sent, which leaves the phone between admission and
  // session.
  ASSERT_TRUE(events_.wait_for(R"("accepted":true)"));
  ASSERT_TRUE(service_.enforce_grant_freshness().has_value());
  // One millisecond past the day, counted from the sync, since grants are dated by this same
  // clock.
  clock_.advance(86'400'001ms);
  ASSERT_EQ(service_.enforce_grant_freshness(), true);
  ASSERT_TRUE(slow.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }));
  EXPECT_EQ(slow.seen().closed->code, 4403u);
  EXPECT_EQ(slow.seen().closed->reason, "not_authorized");
  EXPECT_EQ(service_.session_count(), 0u);

  // The grants are gone from memory even when the empty table cannot be saved.
  TestPhone third;
  grant(third);
  events_.clear();
  connect(third);
  std::filesystem::remove(home_ / "p2p-grants.json");
  // A folder under the file's name makes saving fail, while the table in memory can still be
  // cleared.
  std::filesystem::create_directory(home_ / "p2p-grants.json");
  clock_.advance(86'400'001ms);
  // The caller learns that the save failed, yet the phone is cut off all the same. Access ends
  // with the grant in memory, not with the file.
  EXPECT_EQ(failure_of(service_.enforce_grant_freshness()), "无法清空授权名单");
  ASSERT_TRUE(third.wait([](const TestPhone::Seen& p) { return p.closed.has_value(); }, 3s));
  EXPECT_EQ(third.seen().closed->reason, "not_authorized");
}

// Repeatable bytes without randomness: byte 0 is 0, byte 1 is 131, byte 7 is (917 + 1) & 255 =
// 150. The i / 7 part keeps neighbouring blocks of 256 from being alike, as byte 256 is 36, so a
// lost or shifted block changes the content.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

/// A claim that waits for a large upload, which a busy machine may take many seconds to carry.
class P2pUploadTest : public P2pServiceTest {
 protected:
  P2pUploadTest() : P2pServiceTest(std::chrono::minutes(2)) {}
};

TEST_F(P2pUploadTest, StagesUploadsAndHandsThemToTheirClaim) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  const std::string body = pattern(16 * 1024 * 1024);
  const std::string digest = "sha256:" + crypto::sha256_hex(body);

  // The claim comes first and waits, while pings are answered.
  auto claim = std::async(std::launch::async, [&] {
    // take_upload blocks until the picture is there, so it needs a thread of its own while this
    // one plays the phone.
    return service_.take_upload("pic-1", "image/jpeg", body.size(), digest);
  });
  phone.upload("pic-1", body);
  for (int i = 0; i < 3; ++i) phone.write_control("{\"t\":\"ping\"}\n");
  const Result<UploadTaken> taken = claim.get();
  ASSERT_TRUE(taken) << taken.error().message;
  // The picture is staged under its bare id; the claim gives it the extension that goes with the
  // image type.
  EXPECT_TRUE(taken->path.ends_with("tessary-uploads/pic-1.jpg"));
  EXPECT_EQ(read_file(to_path(taken->path)).value(), body);
  EXPECT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.lines.size() == 3; }));

  // A wrong digest removes the staged file.
  phone.upload("pic-3", "abc");
  // The size of 3 is right, so only the digest can fail here.
  EXPECT_EQ(failure_of(service_.take_upload("pic-3", "image/png", 3, "sha256:00")),
            "图片校验失败，请重新发送");
  EXPECT_FALSE(std::filesystem::exists(home_ / "tessary-uploads/pic-3"));

  // These three are refused for their arguments alone. Nothing was uploaded under "a", and still
  // the error is not the timeout. "image/jpg" fails because the registered name is "image/jpeg".
  EXPECT_EQ(failure_of(service_.take_upload("a.b", "image/png", 1, "")), "上传标识非法");
  EXPECT_EQ(failure_of(service_.take_upload("a", "image/png", 0, "")), "图片大小超出允许范围");
  EXPECT_EQ(failure_of(service_.take_upload("a", "image/jpg", 1, "")), "不支持的图片格式");
}

TEST_F(P2pServiceTest, AnUploadCutInTheMiddleIsNotStagedAndItsClaimTimesOut) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  // Leaves the stream open and keeps its id, so that the reset below breaks it off before its end.
  const std::int64_t cut = phone.upload("pic-2", pattern(1 << 20), false);
  phone.reset_stream(cut, 9);
  // The claim cannot know that the upload was cut, so it waits out the full 3 seconds of the
  // fixture.
  EXPECT_EQ(failure_of(service_.take_upload("pic-2", "image/png", 1 << 20, "sha256:00")),
            "等待手机传来的图片超时");
  EXPECT_FALSE(std::filesystem::exists(home_ / "tessary-uploads/pic-2"));
  // The unfinished bytes go under a hidden ".part" name until they are complete, and that file
  // must be gone too.
  EXPECT_FALSE(std::filesystem::exists(home_ / "tessary-uploads/.pic-2.part"));
}

TEST(StreamIds, AreOneTo128AsciiLettersDigitsHyphensOrUnderscores) {
  for (const std::string& id : {std::string("a"), std::string("Pic_2-b"), std::string(128, 'z')}) {
    EXPECT_TRUE(is_valid_stream_id(id)) << id;
  }
  // The id becomes a file name in the staging folder, so a slash could lead out of it. The last
  // entry is é in UTF-8: a letter, but outside ASCII.
  for (const std::string& id : {std::string(), std::string(129, 'z'), std::string("a.b"),
                                std::string("a b"), std::string("a/b"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(is_valid_stream_id(id)) << id;
  }
}

TEST_F(P2pServiceTest, StagesOnlyLegalIdsAndOneIdSentAgainKeepsOnePictureWhole) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  const Path staging = home_ / "tessary-uploads";
  // A header of 256 bytes is read but is no id; a 257th byte, a carriage return, a dot or no
  // header at all: nothing is staged.
  for (const std::string& header : {std::string(256, 'a'), std::string(257, 'b'),
                                    std::string("ab\r"), std::string("a.b"), std::string()}) {
    phone.upload(header, "x");
  }
  phone.upload("empty", "");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(staging / "empty"); }));
  // An upload without bytes is still an upload, and its file is staged with size 0.
  EXPECT_EQ(std::filesystem::file_size(staging / "empty"), 0u);

  // The same id several times at once: what is staged is one of the pictures whole, and the
  // claim's check agrees with it.
  std::vector<std::string> bodies;
  // The pictures differ only in their first byte, so each has 1 + 4,194,304 = 4,194,305 bytes and
  // the size check below works whichever one is staged.
  for (char first : {'1', '2', '3', '4'}) bodies.push_back(first + pattern(4 << 20));
  for (const std::string& body : bodies) phone.upload("dup", body);
  ASSERT_TRUE(wait_until([&] {
    std::error_code error;
    // Until the first picture is staged the file does not exist; the error_code form then returns
    // a value that matches no size instead of throwing.
    return std::filesystem::file_size(staging / "dup", error) == bodies[0].size() &&
           !std::filesystem::exists(staging / ".dup.part");
  }));
  // The first picture to finish satisfies the wait; the pause lets the other copies arrive and try
  // for the same name.
  std::this_thread::sleep_for(200ms);
  // Ends the node before the file is read, so no late copy can change it between the reading and
  // the claim. A picture already staged can still be claimed afterwards.
  service_.shutdown();
  const std::string staged = read_file(staging / "dup").value();
  EXPECT_TRUE(std::ranges::find(bodies, staged) != bodies.end());
  const Result<UploadTaken> taken = service_.take_upload("dup", "image/png", staged.size(),
                                                         "sha256:" + crypto::sha256_hex(staged));
  ASSERT_TRUE(taken) << taken.error().message;

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(staging)) {
    left.push_back(to_utf8(entry.path().filename()));
  }
  std::ranges::sort(left);
  // None of the five bad headers left a file, no ".part" is left over, and the claim renamed "dup"
  // instead of copying it. The list is sorted because a folder is walked in no fixed order.
  EXPECT_EQ(left, (std::vector<std::string>{"dup.png", "empty"}));
}

// The hello and a picture travel on streams of their own, so the picture may arrive whole first.
// It is staged once the hello has come, and never for a phone whose handshake fails.
TEST_F(P2pServiceTest, APictureThatOvertakesTheHelloIsStagedOnceTheSessionBegins) {
  start();
  TestPhone phone;
  grant(phone);
  ASSERT_TRUE(phone.dial(desktop_, port_));
  phone.upload("early", "abc");
  // Gives the picture time to arrive in full before the hello is sent.
  std::this_thread::sleep_for(200ms);
  phone.write_control(hello());
  const Result<UploadTaken> taken =
      service_.take_upload("early", "image/png", 3, "sha256:" + crypto::sha256_hex("abc"));
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(read_file(to_path(taken->path)).value(), "abc");

  TestPhone failing;
  grant(failing);
  ASSERT_TRUE(failing.dial(desktop_, port_));
  // Arrives whole like the first one, but the ping that follows is no hello, so the picture is
  // dropped with the failed handshake.
  failing.upload("never", "abc");
  std::this_thread::sleep_for(200ms);
  failing.write_control("{\"t\":\"ping\"}\n");
  ASSERT_TRUE(events_.wait_for("handshake_failed"));
  EXPECT_EQ(failure_of(service_.take_upload("never", "image/png", 3,
                                            "sha256:" + crypto::sha256_hex("abc"))),
            "等待手机传来的图片超时");
  EXPECT_FALSE(std::filesystem::exists(home_ / "tessary-uploads/never"));
}

TEST_F(P2pServiceTest, ASessionThatHasEndedTakesNoNewFile) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  // The first picture is still under way when the control stream ends, so the connection stays.
  phone.upload("pic-a", "abc", false);
  phone.write_control("", true);
  // The next upload must start after the session has ended, so the close is awaited first.
  ASSERT_TRUE(events_.wait_for(R"("kind":"closed")"));
  phone.upload("pic-b", "abc");
  EXPECT_EQ(failure_of(service_.take_upload("pic-b", "image/png", 3,
                                            "sha256:" + crypto::sha256_hex("abc"))),
            "等待手机传来的图片超时");
  EXPECT_FALSE(std::filesystem::exists(home_ / "tessary-uploads/pic-b"));
}

TEST_F(P2pServiceTest, SendsFilesDownUntilThePhoneHasThemAll) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  // At 64 MiB the file is still on its way while the pings go out, so the pongs show that a file
  // does not hold up the control stream.
  const std::string body = pattern(64 * 1024 * 1024);
  auto sent = std::async(std::launch::async,
                         [&] { return service_.send_file(phone.id().text(), "req-1", body); });
  for (int i = 0; i < 3; ++i) phone.write_control("{\"t\":\"ping\"}\n");
  // Returns only once the phone has the whole file, so its contents can be checked straight away.
  ASSERT_TRUE(sent.get());
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.lines.size() == 3; }));
  ASSERT_EQ(phone.seen().files.size(), 1u);
  EXPECT_TRUE(phone.seen().files.begin()->second.ended);
  // A file's stream is the request id, a newline, then the bytes with nothing after them.
  EXPECT_EQ(phone.seen().files.begin()->second.bytes, "req-1\n" + body);

  // An empty file is its header alone.
  ASSERT_TRUE(service_.send_file(phone.id().text(), "req-0", ""));
  // The files are kept in order of stream id, so the newest is the last one.
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) {
    return p.files.size() == 2 && std::prev(p.files.end())->second.ended;
  }));
  EXPECT_EQ(std::prev(phone.seen().files.end())->second.bytes, "req-0\n");

  EXPECT_EQ(failure_of(service_.send_file("nobody", "req", "")), "该设备的直连会话已断开");
  // A newline inside the id would end the header early and turn the rest of the id into file
  // content.
  EXPECT_EQ(failure_of(service_.send_file(phone.id().text(), "a\nb", "")), "文件请求标识非法");

  // The phone stops reading in the middle: the send fails at once rather than waiting for ever.
  auto stopped = std::async(std::launch::async, [&] {
    return service_.send_file(phone.id().text(), "req-2", pattern(32 << 20));
  });
  // Filled in by the predicate below with the id of the third file's stream, which is the one to
  // stop.
  std::int64_t halfway = -1;
  ASSERT_TRUE(phone.wait([&](const TestPhone::Seen& p) {
    if (p.files.size() < 3) return false;
    halfway = std::prev(p.files.end())->first;
    return true;
  }));
  phone.stop_reading(halfway, 7);
  // Bounded, so a send that hangs fails the test here instead of blocking it in get().
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(failure_of(stopped.get()).starts_with("写文件字节失败: 对端停止了接收"));

  // A stop request, as at the quit, gives a send up at once rather than waiting for the phone; the
  // session goes on.
  std::stop_source quit;
  auto given_up = std::async(std::launch::async, [&] {
    return service_.send_file(phone.id().text(), "req-q", pattern(32 << 20), quit.get_token());
  });
  // The fourth stream is visible to the phone, so the stop request arrives when the send has begun
  // and not before it.
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.files.size() == 4; }));
  quit.request_stop();
  ASSERT_EQ(given_up.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(failure_of(given_up.get()), "写文件字节失败: 发送已取消");
  phone.write_control("{\"t\":\"ping\"}\n");
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.lines.size() == 4; }));
  // The phone must be able to tell an abandoned file from a complete one, so this stream has no
  // regular end.
  EXPECT_FALSE(std::prev(phone.seen().files.end())->second.ended);

  // The connection is lost while the bytes are still going out: no success, and the error names
  // the writing of the file's bytes.
  auto lost = std::async(std::launch::async, [&] {
    return service_.send_file(phone.id().text(), "req-3", pattern(32 << 20));
  });
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.files.size() == 5; }));
  // Closes the whole connection rather than one stream. The error text after the prefix depends on
  // where the loss is noticed, so only the prefix is compared.
  phone.close();
  const std::string error = failure_of(lost.get());
  EXPECT_TRUE(error.starts_with("写文件字节失败: ")) << error;
}

TEST_F(P2pServiceTest, SendsCodexMediaByHandleAfterResolvingIt) {
  const codex::CodexHomeFixture fixture;
  const codex::CodexConfig codex{platform::Environment()
                                     .set("HOME", to_utf8(fixture.root()))
                                     .set("CODEX_HOME", to_utf8(fixture.home())),
                                 clock_};
  const codex::CodexLocator locator{codex.environment()};
  codex::CodexSessions sessions{{codex, locator, fixture.root() / "tmp", {}, events_, clock_}};
  const std::vector<codex::CodexProjectInput> projects{{"p1", to_utf8(fixture.project())}};
  // Reading a thread's history hands out the handles of its pictures.
  const json::Value history =
      json::to_value(sessions.thread_history(fixture.visible_thread(), projects).value());
  // The fixture's third event carries the picture; the handle is its first media entry. Handles
  // are given out by reading the history, so this has to come before the sends.
  const std::string handle(history["events"]
                               .elements()[2]["payload"]["media"]
                               .elements()[0]["handle"]
                               .as_string()
                               .value());
  // Only for calls that are meant to fail; it returns the error's text.
  const auto send = [&](std::string_view peer, std::string_view with, std::string_view request) {
    return failure_of(send_tessary_codex_media(service_, sessions, std::string(peer),
                                               std::string(with), std::string(request), projects));
  };

  // The request id first, then the handle, and only then the phone's session.
  EXPECT_EQ(send("nobody", "x", "a.b"), "Tessary 文件请求标识非法");
  // Shaped like a handle but never handed out, so it cannot be resolved. The peer is unknown too,
  // which shows that the handle is looked at first.
  EXPECT_EQ(send("nobody", "0123456789abcdef0123456789abcdef", "m1"), "这个文件已经不可用");
  EXPECT_EQ(send("nobody", handle, "m1"), "该设备的直连会话已断开");

  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  ipc::Commands commands;
  tessary::TessaryStore store(home_.path(), clock_);
  // From here on the send goes through the command with JSON arguments, as the UI calls it, and no
  // longer through the function directly.
  register_p2p_commands(commands, service_, sessions, store);
  // Projects come as objects or as pairs.
  ASSERT_TRUE(ipc::call(commands, "p2p_send_tessary_codex_media",
                        R"({"peer":")" + phone.id().text() + R"(","handle":")" + handle +
                            R"(","requestId":"m1","projects":[["p1",")" +
                            to_utf8(fixture.project()) + R"("]]})"));
  ASSERT_TRUE(phone.wait([](const TestPhone::Seen& p) {
    return p.files.size() == 1 && p.files.begin()->second.ended;
  }));
  EXPECT_EQ(phone.seen().files.begin()->second.bytes,
            "m1\n" + read_file(fixture.project() / "chart.png").value());
}

// The service is not started, so an envelope that parses gets as far as the missing session. That
// error is the sign of success here, and the others come from the parsing.
TEST_F(P2pServiceTest, TakesTheUisEnvelopeInEitherFormButNotWithoutItsBody) {
  const codex::CodexHomeFixture fixture;
  const codex::CodexConfig codex{platform::Environment().set("CODEX_HOME", to_utf8(fixture.home())),
                                 clock_};
  const codex::CodexLocator locator{codex.environment()};
  codex::CodexSessions sessions{{codex, locator, fixture.root() / "tmp", {}, events_, clock_}};
  tessary::TessaryStore store(home_.path(), clock_);
  ipc::Commands commands;
  register_p2p_commands(commands, service_, sessions, store);
  const std::string refused = "invalid args `msg` for command `p2p_send_tessary`: ";
  // An array must hold 6 elements with the body last. When the body is missing the message says 5,
  // the number of elements before it, even for an array of 3. One that ends before the type
  // reports its real length of 2.
  const std::string short_array =
      refused + "invalid length 5, expected struct TessaryEnvelope with 6 elements";
  const std::pair<std::string_view, std::string> cases[] = {
      // An envelope that is read goes on to the session, which this phone does not have.
      {R"({"v":1,"id":"a","type":"t","body":{}})", "该设备的直连会话已断开"},
      {R"([1,"a","t",null,null,{}])", "该设备的直连会话已断开"},
      {R"([1,"a","t",null,{}])", short_array},
      {R"([1,"a","t","q",{}])", short_array},
      {R"([1,"a","t"])", short_array},
      {R"([1,"a"])", refused + "invalid length 2, expected struct TessaryEnvelope with 6 elements"},
      {R"([1,"a","t",null,null,{},7])",
       refused + "invalid length 7, expected fewer elements in array"},
      {R"({"v":1,"id":"a","type":"t"})", refused + "missing field `body`"},
  };
  for (const auto& [msg, expected] : cases) {
    // The envelope is pasted in as raw JSON, so arrays and incomplete objects reach the command
    // exactly as written in the table.
    const auto answer = ipc::call(commands, "p2p_send_tessary",
                                  R"({"peer":"nobody","msg":)" + std::string(msg) + "}");
    EXPECT_EQ(failure_of(answer), expected) << msg;
  }
}

TEST_F(P2pServiceTest, SendsATessaryArtifactOnlyWhileItMatchesItsRegistration) {
  start();
  TestPhone phone;
  grant(phone);
  connect(phone);
  const std::string peer = phone.id().text();
  tessary::TessaryStore store(home_.path(), clock_);
  // Starts with the GIF signature, so the bytes pass as a GIF and the stored file is a1.gif; the
  // rest is only filler.
  const std::string gif = "GIF89a" + pattern(4096);
  const auto artifact = must(store.with([&](tessary::StoreDb& db) {
    // The artifact is registered for operation "op-1", so the turn that creates this operation is
    // accepted first.
    must(tessary::accept_turn(db, tessary::StoreFixture::turn("c1"), "op-1", "epoch", 1));
    return tessary::register_generated_artifact(db, {"op-1", encode_base64(gif)},
                                                must(store.artifacts_folder()), "a1", 2);
  }));

  must(send_tessary_artifact(service_, store, peer, "a1", "req-a"));
  std::string received;
  ASSERT_TRUE(phone.wait([&](const TestPhone::Seen& p) {
    if (p.files.size() != 1 || !p.files.begin()->second.ended) return false;
    // Copied inside the predicate, in the same look that found the stream ended.
    received = p.files.begin()->second.bytes;
    return true;
  }));
  EXPECT_EQ(received, "req-a\n" + gif);

  // The artifact exists and the phone is connected, so only the dot in the request id can be at
  // fault.
  EXPECT_EQ(failure_of(send_tessary_artifact(service_, store, peer, "a1", "req.a")),
            "Tessary 文件请求标识非法");
  EXPECT_EQ(failure_of(send_tessary_artifact(service_, store, peer, "a2", "req-b")),
            "Tessary 产物不存在：Query returned no rows");
  EXPECT_EQ(failure_of(send_tessary_artifact(service_, store, "nobody", "a1", "req-b")),
            "该设备的直连会话已断开");
  // The same length with other bytes: the digest tells.
  std::string changed = gif;
  // Flips the lowest bit of the last byte, so neither the length nor the signature changes.
  changed.back() ^= 1;
  must(write_file_atomic(must(store.artifacts_folder()) / "a1.gif", changed));
  EXPECT_EQ(failure_of(send_tessary_artifact(service_, store, peer, "a1", "req-c")),
            "Tessary 产物校验失败");
  // Still the one file from the first send: the refused sends opened no stream to the phone.
  EXPECT_TRUE(phone.wait([](const TestPhone::Seen& p) { return p.files.size() == 1; }));
  EXPECT_EQ(artifact.size, static_cast<std::int64_t>(gif.size()));
}

}  // namespace
}  // namespace pelmora::remote
