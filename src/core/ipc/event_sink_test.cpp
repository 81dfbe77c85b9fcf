#include "core/ipc/event_sink.h"

#include <string>

#include <gtest/gtest.h>

#include "core/ipc/testing/recorded_events.h"

namespace pelmora::ipc {
namespace {

constexpr char kLongName[] = "a-name-beyond-the-short-string-room";

TEST(EventSink, KeepsLiteralNamesAndCopiesOthers) {
  const EventName literal(kLongName);
  EXPECT_EQ(literal.view().data(), kLongName);

  RecordedEvents events;
  {
    std::string name = kLongName;
    events.emit(name, json::Value(1));
    events.emit(std::string_view(name), json::Value(2));
    name.assign(name.size(), 'x');  // The events were sent under the name as it was.
  }
  events.emit(kLongName, json::Value(3));
  events.emit("another-name-beyond-the-short-room", json::Value(4));
  const auto payloads = events.payloads(kLongName);
  ASSERT_EQ(payloads.size(), 3U);
  EXPECT_EQ(payloads[0], json::Value(1));
  EXPECT_EQ(payloads[2], json::Value(3));
  EXPECT_EQ(events.payloads("another-name-beyond-the-short-room").size(), 1U);

  // A copy, and what it is moved to, read the same name.
  const EventName copied{std::string(kLongName)};
  EventName copy = copied;
  const EventName moved = std::move(copy);
  EXPECT_EQ(moved, kLongName);
  EXPECT_NE(moved.view().data(), kLongName);
}

}  // namespace
}  // namespace pelmora::ipc
