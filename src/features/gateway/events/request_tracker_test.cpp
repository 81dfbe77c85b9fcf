/*
 * Takes one tracker through a start, a phase, a progress report and its destructor, on a clock
 * moved by hand, then checks the four events sent and the two kept.
 */
#include "features/gateway/events/request_tracker.h"

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "support/expect.h"

namespace pelmora::gateway {
namespace {

using namespace std::chrono_literals;

// Phase and progress events leave facts out for themselves alone: the facts, and so the later
// events and the kept ones, still have them.
TEST(RequestTracker, InterimEventsLeaveOutWhatLaterEventsStillCarry) {
  ipc::RecordedEvents events;
  EventFeed feed(events);
  ManualClock clock;
  {
    RequestTracker tracker(feed, clock, "POST", "/v1/responses");
    CodexProxyEvent& facts = tracker.facts();
    facts.model = "m";
    facts.images = 2;
    facts.upload_ms = 5;
    facts.dur_ms = 0;
    tracker.begin();
    clock.advance(40ms);
    facts.request_id = "r1";
    facts.bytes_out = 0;
    // Receiving makes the request count as answered. Otherwise the destructor would end it as a
    // client that left, and drop the images and the status expected below.
    tracker.enter(Phase::Receiving);
    tracker.report_progress(30ms);
    facts.status = 200;
    clock.advance(10ms);
  }

  const auto seen = events.payloads("codex-proxy-event");
  // Start, phase, progress, and the end that the destructor published when the block closed.
  ASSERT_EQ(seen.size(), 4u);
  const json::Value& phase = seen[1];
  const json::Value& progress = seen[2];
  const json::Value& end = seen[3];
  EXPECT_EQ(phase["kind"], "phase");
  EXPECT_EQ(progress["kind"], "progress");
  for (const json::Value* interim : {&phase, &progress}) {
    // The method and path are plain strings, so when left out they are empty, while the optional
    // facts are null.
    EXPECT_EQ((*interim)["method"], "");
    EXPECT_EQ((*interim)["path"], "");
    for (const char* key : {"model", "requestId", "status"}) {
      EXPECT_TRUE((*interim)[key].is_null()) << key;
    }
  }
  EXPECT_EQ(phase["durMs"], 40);
  EXPECT_TRUE(phase["uploadMs"].is_null());
  EXPECT_EQ(phase["images"], 2);
  // This is the streaming time passed in, not the clock, which still stood at 40 ms.
  EXPECT_EQ(progress["durMs"], 30);
  EXPECT_EQ(progress["uploadMs"], 5);
  EXPECT_TRUE(progress["images"].is_null());

  EXPECT_EQ(end["kind"], "end");
  EXPECT_EQ(end["method"], "POST");
  EXPECT_EQ(end["model"], "m");
  EXPECT_EQ(end["requestId"], "r1");
  EXPECT_EQ(end["status"], 200);
  EXPECT_EQ(end["images"], 2);
  EXPECT_EQ(end["uploadMs"], 5);
  // The two advances add up: 40 + 10 = 50, in the duration as in the time stamp. The 0 noted
  // beforehand is overwritten.
  EXPECT_EQ(end["durMs"], 50);
  EXPECT_EQ(end["atMs"], seen[0]["atMs"].as_i64().value() + 50);

  // The start and the end are kept, newest first, as they were sent.
  const auto kept = feed.recent();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(json::to_value(kept[0]), end);
  EXPECT_EQ(json::to_value(kept[1]), seen[0]);
}

}  // namespace
}  // namespace pelmora::gateway
