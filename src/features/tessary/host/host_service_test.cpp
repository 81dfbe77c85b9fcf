#include "features/tessary/host/host_service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/ipc/commands.h"
#include "features/remote/link_events.h"
#include "features/tessary/runtime/testing/runtime_fixture.h"
#include "support/expect.h"

namespace pelmora::tessary::host {
namespace {

class HostServiceTest : public ::testing::Test, public runtime::RuntimeFixture {
 protected:
  std::unique_ptr<HostService> make_service() {
    return std::make_unique<HostService>(
        HostServiceOptions{.store = *store,
                           .sessions = *sessions,
                           .runners = *runners,
                           .commands = commands,
                           .events = events,
                           .network = {},
                           .client_identity = {},
                           .session = {},
                           .now_ms = [this] { return now_ms.load(); },
                           .peer_admitted =
                               [this](const std::string& peer) {
                                 std::lock_guard lock(refused_mutex);
                                 return !refused.contains(peer);
                               }});
  }

  void refuse(const std::string& peer) {
    std::lock_guard lock(refused_mutex);
    refused.insert(peer);
  }

  HostStartInput input() const {
    return {.desktop_device_id = "desk", .projects = {{"p1", "project", to_utf8(project)}}};
  }

  ipc::Commands commands;
  std::atomic<std::int64_t> now_ms = 0;
  std::mutex refused_mutex;
  /// Phones whose session ended or whose grant was withdrawn.
  std::set<std::string> refused;
};

TEST_F(HostServiceTest, TwoStartsAtOnceGiveTheOneRunningHost) {
  // As from two windows, or a quick double click.
  for (int round = 0; round < 3; ++round) {
    const auto service = make_service();
    std::latch ready(2);
    const auto start = [&] {
      ready.arrive_and_wait();
      return service->start(input());
    };
    auto first = std::async(std::launch::async, start);
    auto second = std::async(std::launch::async, start);
    const HostStarted one = must(first.get());
    const HostStarted other = must(second.get());
    EXPECT_EQ(one.runtime_id, other.runtime_id);
    EXPECT_EQ(must(service->start(input())).runtime_id, one.runtime_id);
    EXPECT_TRUE(service->running());

    // Stopped, the next start is a new host.
    service->stop();
    EXPECT_FALSE(service->running());
    EXPECT_NE(must(service->start(input())).runtime_id, one.runtime_id);
  }
}

TEST_F(HostServiceTest, AStopEndsWhatAPhonesRequestStillWaitsFor) {
  // The picture that a phone announced and never sent: the claim waits for it, and neither the
  // standby's stop nor the application's exit may wait out that wait, nor log it as a failure.
  using namespace std::chrono_literals;
  std::promise<void> greeted;
  std::atomic<bool> answered_hello = false;
  commands.sync("p2p_send_tessary", {"peer", "msg"}, [&](const std::string&, json::Value msg) {
    if (msg["type"].as_string() == "hello" && !answered_hello.exchange(true)) greeted.set_value();
  });
  std::latch claiming(1);
  std::atomic<bool> stopped = false;
  commands.async("p2p_take_tessary_upload", {"uploadId", "mime", "size", "digest"},
                 [&](const std::string&, const std::string&, std::uint64_t, const std::string&,
                     std::stop_token stop) -> Result<json::Value> {
                   claiming.count_down();
                   std::ignore = SystemClock().sleep_for(20s, stop);
                   stopped = stop.stop_requested();
                   return fail("等待手机传来的图片超时");
                 });
  auto service = make_service();
  must(service->start(input()));
  service->deliver("peer", json::parse(R"({"v":1,"id":"h1","type":"hello","body":{
      "protocolMajor":1,"protocolMinor":5,"role":"mobile","deviceId":"phone","runtimeId":"r",
      "features":[]}})")
                               .value());
  greeted.get_future().wait();
  service->deliver("peer", json::parse(R"({"v":1,"id":"u1","type":"attachment.upload","body":{
      "uploadId":"up1","name":"a.png","mime":"image/png","size":10,"digest":"sha256:00"}})")
                               .value());
  claiming.wait();

  const auto began = std::chrono::steady_clock::now();
  service.reset();  // as the application's exit does, through the stop
  EXPECT_TRUE(stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // Nothing failed that the user should hear of: the standby was switched off.
  EXPECT_EQ(events.payloads(kLogEvent), std::vector<json::Value>{});
}

TEST_F(HostServiceTest, AnswersAPhoneThatSpokeWhileTheLinkWasUpAndTheHostNotYet) {
  // The standby starts the link first: a phone that dials at once says hello before the host runs.
  std::mutex mutex;
  std::vector<std::string> answered;
  std::condition_variable changed;
  commands.sync("p2p_send_tessary", {"peer", "msg"}, [&](const std::string&, json::Value msg) {
    std::lock_guard lock(mutex);
    answered.push_back(std::string(msg["type"].as_string().value_or("")) + " " +
                       std::string(msg["replyTo"].as_string().value_or("")));
    changed.notify_all();
  });
  const auto said = [](std::string_view id, std::string_view type, std::string_view body) {
    return json::parse(fmt::format(R"({{"v":1,"id":"{}","type":"{}","body":{}}})", id, type, body))
        .value();
  };
  const auto hello = [&](std::string_view id) {
    return said(id, "hello", R"({"protocolMajor":1,"protocolMinor":5,"role":"mobile",
        "deviceId":"phone","runtimeId":"r","features":[]})");
  };
  const auto answers = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return answered.size() >= count; });
    return answered;
  };
  auto service = make_service();

  service->deliver("peer", hello("h1"));
  service->deliver("peer", said("w1", "codex.writer.probe", "{}"));
  must(service->start(input()));
  EXPECT_EQ(answers(2), (std::vector<std::string>{"hello h1", "codex.writer.state w1"}));

  // What came after a stop goes to the next host only while it is recent, and a new host knows
  // the phone only once it has said hello again.
  service->stop();
  service->deliver("peer", hello("h2"));
  now_ms += HostService::kHeldMessageMs + 1;
  service->deliver("peer", said("w2", "codex.writer.probe", "{}"));
  must(service->start(input()));
  service->deliver("peer", hello("h3"));
  EXPECT_EQ(answers(4), (std::vector<std::string>{"hello h1", "codex.writer.state w1",
                                                  "protocol.error w2", "hello h3"}));
}

TEST_F(HostServiceTest, WhatAPhoneSaidBeforeTheStartIsHandledOnlyWhileItIsStillAdmitted) {
  // The link's start syncs the grants after the link is up: a phone that dialled with a grant
  // from the file, and whose grant the sync then withdrew, has no session any more when the host
  // starts. What it sent meanwhile, a turn among it, must not be done for it.
  std::mutex mutex;
  std::vector<std::string> answered;
  std::condition_variable changed;
  commands.sync("p2p_send_tessary", {"peer", "msg"}, [&](const std::string& peer, json::Value msg) {
    std::lock_guard lock(mutex);
    answered.push_back(peer + " " + std::string(msg["type"].as_string().value_or("")) + " " +
                       std::string(msg["replyTo"].as_string().value_or("")));
    changed.notify_all();
  });
  const auto said = [](std::string_view id, std::string_view type, std::string_view body) {
    return json::parse(fmt::format(R"({{"v":1,"id":"{}","type":"{}","body":{}}})", id, type, body))
        .value();
  };
  const auto hello = [&](std::string_view id, std::string_view device) {
    return said(id, "hello",
                fmt::format(R"({{"protocolMajor":1,"protocolMinor":5,"role":"mobile",
        "deviceId":"{}","runtimeId":"r","features":[]}})",
                            device));
  };
  auto service = make_service();

  service->deliver("kept", hello("h1", "phone-a"));
  service->deliver("withdrawn", hello("h2", "phone-b"));
  service->deliver("withdrawn", said("w2", "codex.writer.probe", "{}"));
  service->deliver("kept", said("w1", "codex.writer.probe", "{}"));
  refuse("withdrawn");
  must(service->start(input()));
  // Handled in order on one worker: once the kept phone's last answer is in, so would be any
  // answer to the withdrawn one.
  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(10), [&] { return answered.size() >= 2; });
  EXPECT_EQ(answered, (std::vector<std::string>{"kept hello h1", "kept codex.writer.state w1"}));
}

// What the tap passes to the UI is the payload as written, members in their declared order.
class WrittenEvents final : public ipc::EventSink {
 public:
  std::vector<std::string> texts;

 private:
  void deliver(ipc::Event event) override {
    texts.push_back(std::string(event.name.view()) + " " + event.payload);
  }
};

struct PeerMessage {
  std::string peer;
  json::Value msg;

  static constexpr auto json = json::record("PeerMessage", json::field("peer", &PeerMessage::peer),
                                            json::field("msg", &PeerMessage::msg));
};

TEST(TessaryEventTap, HandsPeerMessagesOnAndGivesTheUiEveryPayloadAsWritten) {
  WrittenEvents ui;
  TessaryEventTap tap(ui);
  std::vector<std::string> handled;
  tap.set_handler([&](std::string peer, json::Value message) {
    handled.push_back(peer + " " + json::to_text(message));
  });
  tap.emit(remote::kTessaryEvent, PeerMessage{"p1", json::parse(R"({"v":1,"type":"t"})").value()});
  tap.emit("p2p://session", remote::SessionEvent{"p1", "handshake", std::nullopt});
  EXPECT_EQ(handled, (std::vector<std::string>{R"(p1 {"type":"t","v":1})"}));
  EXPECT_EQ(ui.texts, (std::vector<std::string>{
                          R"(p2p://tessary {"peer":"p1","msg":{"type":"t","v":1}})",
                          R"(p2p://session {"peer":"p1","kind":"handshake","detail":null})",
                      }));
}

}  // namespace
}  // namespace pelmora::tessary::host
