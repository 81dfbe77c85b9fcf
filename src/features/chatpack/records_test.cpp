/*
 * Pins the JSON form of the package records: which keys may be missing, which are left out when
 * written, and which input is refused. Most tests parse a literal and compare the text written
 * back, so a change in field order or defaults shows up as a text difference. The event tests
 * share one sample and vary it by replacing parts of its text.
 */
#include "features/chatpack/records.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "support/expect.h"

namespace pelmora::chatpack {
namespace {

using ::testing::HasSubstr;

// The sample leaves out "parentEventIds", gives a null thread id, and has a payload with unsorted
// keys and "z" twice, so that one read covers defaults, sorting and repeated payload keys.
constexpr std::string_view kEvent =
    R"({"eventId":"e","conversationId":"c","branchId":"b","sequence":1,"createdAt":"t",)"
    R"("kind":"user.message","payload":{"z":1,"a":[{"y":2,"b":3}],"z":4},"origin":{"deviceId":"d","nativeThreadId":null},"contentHash":"h"})";

TEST(ChatPackageRecords, EventReadsDefaultsAndWritesEveryKeyWithSortedPayload) {
  const auto event = must(json::parse<PortableEvent>(kEvent));
  EXPECT_TRUE(event.parent_event_ids.empty());
  EXPECT_FALSE(event.origin.native_thread_id);
  // Inside the payload the later "z" wins, so 4 is written. The null thread id disappears, while
  // the missing parent list is written as an empty one.
  EXPECT_EQ(
      json::to_text(event),
      R"({"eventId":"e","conversationId":"c","branchId":"b","parentEventIds":[],"sequence":1,)"
      R"("createdAt":"t","kind":"user.message","payload":{"a":[{"b":3,"y":2}],"z":4},)"
      R"("origin":{"deviceId":"d"},"contentHash":"h"})");
}

TEST(ChatPackageRecords, EventReadingFollowsTheRules) {
  const std::string base(kEvent);
  // `from` must occur in the sample: otherwise find returns npos and replace throws
  // std::out_of_range. Only the first occurrence is replaced.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string failure;  // Empty: reads.
  };
  // The first two numbers are 2^64 - 1, the largest that fits, and 2^64, the first that does not.
  // A null payload is a value and reads, but a missing one fails. A repeated key of the record
  // itself is refused, unlike one inside the payload.
  const Case cases[] = {
      {with(R"("sequence":1)", R"("sequence":18446744073709551615)"), ""},
      {with(R"("sequence":1)", R"("sequence":18446744073709551616)"), "u64"},
      {with(R"("sequence":1)", R"("sequence":-1)"), "u64"},
      {with(R"("sequence":1)", R"("sequence":1.0)"), "u64"},
      {with(R"("sequence":1)", R"("sequence":"1")"), "u64"},
      {with(R"("kind":"user.message")", R"("kind":"a","kind":"b")"), "kind"},
      {with(R"("eventId":"e")", R"("EventId":"e")"), "eventId"},
      {with(R"("payload":{"z":1,"a":[{"y":2,"b":3}],"z":4})", R"("payload":null)"), ""},
      {with(R"("payload":{"z":1,"a":[{"y":2,"b":3}],"z":4},)", ""), "payload"},
      {with(R"("origin":{"deviceId":"d","nativeThreadId":null})", R"("origin":null)"),
       "struct Origin"},
      {with(R"("eventId":"e")", R"("extra":[1,{"x":null}],"eventId":"e")"), ""},
      {base + " x", "trailing"},
  };
  for (const Case& c : cases) {
    const auto read = json::parse<PortableEvent>(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << failure_of(read);
    } else {
      EXPECT_THAT(failure_of(read), HasSubstr(c.failure)) << c.text;
    }
  }
  // The positional form: nine elements miss the content hash at position 9.
  EXPECT_THAT(failure_of(json::parse<PortableEvent>(R"(["e","c","b",[],1,"t","k",null,["d"]])")),
              HasSubstr("invalid length 9, expected struct PortableEvent with 10 elements"));
}

TEST(ChatPackageRecords, OptionalMembersAreLeftOutAndCompatibilityIsExact) {
  EXPECT_EQ(json::to_text(ProjectDescriptor{.name = "n"}), R"({"name":"n"})");
  EXPECT_EQ(json::to_text(Origin{.device_id = "d", .native_thread_id = "t", .native_item_id = "i"}),
            R"({"deviceId":"d","nativeThreadId":"t","nativeItemId":"i"})");
  // A null archive id reads as none, so the text written back has no such key.
  const auto manifest = must(json::parse<PackageManifest>(
      R"({"format":"f","formatVersion":1,"packageId":"p","conversationId":"c","snapshotId":"s",)"
      R"("nativeArchiveId":null,"compatibility":"view-only","createdAt":"t","files":[]})"));
  EXPECT_EQ(manifest.compatibility, Compatibility::ViewOnly);
  EXPECT_EQ(
      json::to_text(manifest),
      R"({"format":"f","formatVersion":1,"packageId":"p","conversationId":"c","snapshotId":"s",)"
      R"("compatibility":"view-only","createdAt":"t","files":[]})");
  // Spellings are compared with their case, so a capital "V" is enough to refuse the value.
  EXPECT_FALSE(json::parse<Compatibility>(R"("View-only")"));
  // 4294967296 is 2^32, one more than the field can hold. The range error is reported although
  // other required keys are missing too.
  EXPECT_THAT(failure_of(json::parse<PackageManifest>(R"({"formatVersion":4294967296})")),
              HasSubstr("expected u32"));
  EXPECT_THAT(failure_of(json::parse<PackageManifest>(R"({"packageId":"p"})")),
              HasSubstr("format"));
}

TEST(ChatPackageRecords, ConversationDefaultsItsListsAndDropsANullProject) {
  // Version 2 reads although kFormatVersion is 1: parsing does not compare the format or its
  // version with the constants, so that check is left to the code that uses the record.
  const auto conversation = must(json::parse<PortableConversation>(
      R"({"format":"pelmora-chatpack","formatVersion":2,"conversationId":"c","title":"",)"
      R"("snapshotId":"s","compatibility":"native-compatible","project":null,)"
      R"("source":{"deviceId":"d","kind":"desktop","platform":"windows","historyMode":null},"createdAt":"t"})"));
  EXPECT_FALSE(conversation.project);
  EXPECT_EQ(
      json::to_text(conversation),
      R"({"format":"pelmora-chatpack","formatVersion":2,"conversationId":"c","title":"",)"
      R"("snapshotId":"s","baseSnapshotIds":[],"heads":[],"compatibility":"native-compatible",)"
      R"("source":{"deviceId":"d","kind":"desktop","platform":"windows"},"events":[],"blobs":[],"createdAt":"t"})");
  // The name has no default, so an id alone does not make a project.
  EXPECT_THAT(failure_of(json::parse<ProjectDescriptor>(R"({"id":"x"})")), HasSubstr("name"));
}

TEST(ChatPackageRecords, NestingStopsAt127Levels) {
  auto event_with_depth = [](std::size_t depth) {
    std::string payload = std::string(depth, '[') + std::string(depth, ']');
    std::string text(kEvent);
    const std::string_view old = R"({"z":1,"a":[{"y":2,"b":3}],"z":4})";
    text.replace(text.find(old), old.size(), payload);
    return text;
  };
  // The event object is a level of its own: 126 arrays inside it make 127 levels and read, while
  // 127 arrays make 128 and fail.
  EXPECT_TRUE(json::parse<PortableEvent>(event_with_depth(126)));
  EXPECT_FALSE(json::parse<PortableEvent>(event_with_depth(127)));
}

}  // namespace
}  // namespace pelmora::chatpack
