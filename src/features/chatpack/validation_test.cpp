/*
 * Spoils a sound sample conversation in one way at a time and expects the message of the rule it
 * breaks, then checks shapes that must pass and a very long chain. Validation stops at its first
 * failure, so the expected messages also pin the order of the checks.
 */
#include "features/chatpack/validation.h"

#include <chrono>
#include <functional>
#include <iostream>

#include <gmock/gmock.h>

#include "features/chatpack/hashes.h"
#include "features/chatpack/testing/sample.h"
#include "support/expect.h"

namespace pelmora::chatpack {
namespace {

using testing::reseal;
using testing::sample_conversation;
using testing::sample_event;

TEST(ChatPackageValidation, RefusesEachFaultWithItsMessage) {
  struct Case {
    std::string_view name;
    std::function<void(PortableConversation&)> spoil;
    std::string_view message;
  };
  // Spoiled conversations are not resealed: the snapshot id is checked last, so an earlier fault
  // still answers with its own message. Content hashes cover the payload alone, so changed parents
  // get past the hash check and reach the graph checks. The blank id ends in an ideographic space,
  // which trimming has to remove too.
  const Case cases[] = {
      {"format version", [](auto& c) { c.format_version = 2; }, "unsupported chat transfer format"},
      {"blank id", [](auto& c) { c.conversation_id = " \u3000"; }, "conversation id is missing"},
      {"no heads", [](auto& c) { c.heads.clear(); }, "conversation has no events or heads"},
      {"blank kind", [](auto& c) { c.events[0].kind = " "; },
       "conversation contains an unsupported event kind"},
      {"other conversation", [](auto& c) { c.events[1].conversation_id += " "; },
       "event belongs to another conversation"},
      {"hash", [](auto& c) { c.events[1].payload = "changed"; }, "event content hash mismatch"},
      {"duplicate", [](auto& c) { c.events.push_back(c.events[1]); }, "duplicate event id"},
      {"collision",
       [](auto& c) { c.events.push_back(sample_event(c.conversation_id, "evt_1", {}, "other")); },
       "event id collision"},
      {"own parent", [](auto& c) { c.events[0].parent_event_ids = {"evt_0"}; },
       "event graph contains a cycle"},
      {"cycle", [](auto& c) { c.events[0].parent_event_ids = {"evt_2"}; },
       "event graph contains a cycle"},
      {"unknown parent", [](auto& c) { c.events[0].parent_event_ids = {"nowhere"}; },
       "invalid event parent"},
      {"unknown head", [](auto& c) { c.heads.push_back("nowhere"); },
       "conversation head does not exist"},
      {"unreachable",
       [](auto& c) { c.events.push_back(sample_event(c.conversation_id, "loose", {}, 1)); },
       "conversation contains events outside its declared heads"},
      {"native content",
       [](auto& c) {
         // Built anew with a matching hash, since a payload changed in place would be refused as a
         // hash mismatch before compatibility is looked at.
         c.events[0] =
             sample_event(c.conversation_id, "evt_0", {}, json::Object{{"native", nullptr}});
       },
       "conversation compatibility is inconsistent with its events"},
      {"snapshot", [](auto& c) { c.snapshot_id.back() ^= 1; }, "snapshot hash mismatch"},
  };
  for (const Case& c : cases) {
    auto conversation = sample_conversation(3);
    c.spoil(conversation);
    EXPECT_EQ(failure_of(validate_conversation(conversation)), c.message) << c.name;
  }
}

TEST(ChatPackageValidation, AcceptsWhatTheRulesAllow) {
  auto two_chains = sample_conversation(2);
  two_chains.events.push_back(sample_event(two_chains.conversation_id, "loose", {}, 1));
  // The loose event is no ancestor of the chain, so it needs a head of its own. Naming that head
  // twice is allowed, as a reached event is counted once.
  two_chains.heads.push_back("loose");
  two_chains.heads.push_back("loose");
  reseal(two_chains);
  EXPECT_TRUE(validate_conversation(two_chains));

  auto view_only = sample_conversation(1);
  view_only.events[0] =
      sample_event(view_only.conversation_id, "evt_0", {}, json::Object{{"contentBlocks", 1}});
  // Without this the contentBlocks member would be refused as inconsistent.
  view_only.compatibility = Compatibility::ViewOnly;
  reseal(view_only);
  EXPECT_TRUE(validate_conversation(view_only));
}

// A walk that called itself for each parent would go 200,000 calls deep here. The time is printed
// for information; no limit is asserted.
TEST(ChatPackageValidation, ALongChainNeedsNoDeepStack) {
  const auto conversation = sample_conversation(200'000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(validate_conversation(conversation));
  std::cerr << "validated 200000 events in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";
}

}  // namespace
}  // namespace pelmora::chatpack
