/*
 * Exercises ChatTransfer from both ends: a start puts sealed packages or an inbox into a temporary
 * folder, and the tests then play the phone by taking the password from the QR text, unpacking the
 * package and verifying it. The fixture supplies a Codex home, a clock moved by hand, recorded
 * events and replaceable LAN addresses, so expiry and failures can be reproduced. A new start ends
 * the session before it, which is why some tests ask for the status of an old id. What was sent is
 * also kept in a registry in the data folder, and the next send of the same thread builds on it.
 */
#include "features/transfer/chat_transfer.h"

#include <filesystem>
#include <latch>
#include <thread>

#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/chatpack/envelope.h"
#include "features/chatpack/hashes.h"
#include "features/chatpack/package.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "features/transfer/export.h"
#include "features/transfer/registry.h"
#include "features/transfer/snapshot.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view kBusy = "已有聊天记录正在准备,请稍候。";

// Member order matters here: transfer_ is initialized from options(), which reads the folders and
// binds events_ and clock_, so it has to stay the last member. Being last, it is also destroyed
// first, while the objects it refers to still exist.
class ChatTransferTest : public ::testing::Test {
 protected:
  ChatTransferOptions options() {
    // The lambdas capture this and read the members when they are called, so a test can still
    // replace addresses_ or before_recheck_ although transfer_ has long been built. The scrypt
    // exponent of 10 means N = 1024, which keeps sealing quick.
    return {.data_folder = data_.path(),
            .codex_home = [this]() -> Result<Path> { return codex_.home(); },
            .temp_folder = temp_.path(),
            .events = events_,
            .clock = clock_,
            .lan_addresses = [this] { return addresses_; },
            .scrypt_cost = [] { return chatpack::ScryptCost{.seal_log_n = 10, .max_log_n = 14}; },
            .before_recheck =
                [this] {
                  // Stays empty unless a test sets it; calling an empty std::function would throw
                  // std::bad_function_call.
                  if (before_recheck_) before_recheck_();
                }};
  }

  /// Sends the thread of the real turns, and opens its package as the phone does.
  chatpack::PortableConversation send_visible_thread() {
    // Goes through the public session alone: the path comes from the active session, the password
    // from the QR text. It expects exactly the one package that a single selected thread gives.
    const LanTransferSession session =
        must(transfer_.start_send({codex_.visible_thread()}, "acct"));
    TempDir opened;
    must(chatpack::unpack_encrypted(
        transfer_.active_session()->packages[0].path, opened / "payload",
        std::string(*must(json::parse(session.qr_payload))["password"].as_string()), 14));
    return must(chatpack::verify_package(opened / "payload")).conversation;
  }

  // Looks at direct children only and returns them in the unspecified order of directory_iterator,
  // so the tests compare their number and not a sequence.
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      names.push_back(to_utf8(entry.path().filename()));
    }
    return names;
  }

  codex::CodexHomeFixture codex_;
  TempDir data_;
  TempDir temp_;
  ipc::RecordedEvents events_;
  ManualClock clock_;
  std::vector<std::string> addresses_{"192.168.1.20", "10.0.0.5"};
  std::function<void()> before_recheck_;
  ChatTransfer transfer_{options()};
};

TEST_F(ChatTransferTest, RefusesABadSelectionBeforeTouchingTheSession) {
  // A receive session is opened first to serve as a witness: it must survive the refused
  // selections and end with the start that gets past them.
  const LanTransferSession receiving = must(transfer_.start_receive("account"));
  const std::string thread = codex_.visible_thread();
  // One more than the limit of 50. The ids are also duplicates, yet the message about the count is
  // expected, so the count has to be checked before the duplicates.
  const std::vector<std::string> fifty_one(51, "t");
  struct Case {
    std::vector<std::string> ids;
    std::string account;
    std::string_view message;
  };
  for (const Case& refused : {
           // The account of 43 × 3 = 129 characters is one past the 128 that the receive test
           // accepts. Ids are compared after trimming, which makes "a" and " a " a duplicate, and
           // a blank id spoils the selection even next to a good one.
           Case{{}, "account", "请选择 1 至 50 条聊天记录。"},
           Case{fifty_one, "account", "请选择 1 至 50 条聊天记录。"},
           Case{{thread}, "   ", "请先登录后再迁移聊天记录。"},
           Case{{thread}, std::string(43 * 3, 'x'), "请先登录后再迁移聊天记录。"},
           Case{{"a", " a "}, "account", "所选聊天记录无效,请刷新后重新选择。"},
           Case{{thread, " "}, "account", "所选聊天记录无效,请刷新后重新选择。"},
       }) {
    EXPECT_EQ(failure_of(transfer_.start_send(refused.ids, refused.account)), refused.message);
  }
  EXPECT_EQ(transfer_.status(receiving.session_id).status, "waiting");

  // Once the lock is taken, the session before ends even when the preparation fails.
  EXPECT_EQ(failure_of(transfer_.start_send({"no-such-thread"}, "account")),
            "未找到这条本机聊天记录。");
  // The whole status is compared, so expires_at must be back at its default: an ended session is
  // forgotten, unlike one that merely ran out of time, which still reports when it expired.
  EXPECT_EQ(transfer_.status(receiving.session_id), (LanTransferStatus{.status = "expired"}));
  EXPECT_THAT(temp_entries(), IsEmpty());
}

TEST_F(ChatTransferTest, SealsEachThreadAndOffersItInASendSession) {
  const std::string thread = codex_.visible_thread();
  // Spaces around the thread id must not matter: the registry is later looked up with the bare id.
  const LanTransferSession session = must(transfer_.start_send({" " + thread + " "}, " acct "));
  EXPECT_EQ(session.conversation_count, 1u);
  EXPECT_EQ(session.expires_at, epoch_ms_or_zero(clock_.now()) + kSessionLifetimeMs);

  const json::Value qr = must(json::parse(session.qr_payload));
  // Compared as raw text, so the order of the keys and the compact form count too. The account
  // keeps its spaces here, whereas a receive session puts the trimmed one into its QR code.
  EXPECT_THAT(session.qr_payload,
              testing::StartsWith(R"({"accountId":" acct ","endpoints":["http://192.168.1.20:)"));
  EXPECT_THAT(session.qr_payload, testing::EndsWith(R"(,"version":1})"));
  EXPECT_EQ(qr["kind"].as_string(), kSendKind);
  EXPECT_EQ(qr["sessionId"].as_string(), session.session_id);
  EXPECT_EQ(qr["endpoints"].elements().size(), 2u);

  const auto state = transfer_.active_session();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->packages.size(), 1u);
  const LanPackageEntry& package = state->packages[0];
  // MatchesRegex has to match the whole id: the prefix, then exactly 32 lowercase hex digits.
  EXPECT_THAT(package.id, testing::MatchesRegex("p01-[0-9a-f]{32}"));
  EXPECT_EQ(package.download_path, "/v1/chat-transfer/package/" + package.id);
  EXPECT_EQ(package.bytes, fs::file_size(package.path));
  EXPECT_EQ(session.total_bytes, package.bytes);
  EXPECT_EQ(package.sha256, must(chatpack::sha256_file(package.path)));
  EXPECT_EQ(package.estimated_stored_bytes % 4096, 0u);
  // 16384 is four blocks of 4096, so the estimate must exceed the package by more than four blocks
  // while remaining a whole number of them.
  EXPECT_GT(package.estimated_stored_bytes, package.bytes + 16384);

  // The phone opens it with the password of the QR code.
  TempDir opened;
  must(chatpack::unpack_encrypted(package.path, opened / "payload",
                                  std::string(*qr["password"].as_string()), 14));
  const chatpack::VerifiedPackage verified = must(chatpack::verify_package(opened / "payload"));
  const chatpack::PortableConversation& conversation = verified.conversation;
  EXPECT_EQ(conversation.conversation_id, native_conversation_id(thread));
  EXPECT_THAT(conversation.base_snapshot_ids, IsEmpty());
  EXPECT_EQ(conversation.compatibility, chatpack::Compatibility::LosslessConverted);
  EXPECT_EQ(conversation.source.platform, "windows");
  // The events of a thread sent for the first time form one chain, which leaves its last event as
  // the single head.
  EXPECT_EQ(conversation.heads, std::vector{conversation.events.back().event_id});
  EXPECT_FALSE(conversation.events.empty());
  ASSERT_EQ(conversation.blobs.size(), 1u);  // The picture of the first turn.
  EXPECT_EQ(conversation.blobs[0].media_type, "image/png");

  const TransferRegistry registry = must(load_transfer_registry(data_.path()));
  const RegistryThread& entry = registry.threads.at(thread);
  EXPECT_EQ(entry.snapshot_id, conversation.snapshot_id);
  // The registry has to hold exactly the events that went out, since a later send or comparison
  // takes them as the base to continue from.
  EXPECT_EQ(entry.base_events, conversation.events);
  EXPECT_EQ(entry.events_schema, kEventsSchema);
  EXPECT_EQ(conversation.source.device_id, registry.device_id);

  // One event at the start and one after the thread is done, so a single thread gives 0 of 1 and
  // then 1 of 1.
  const auto progress = events_.payloads("codex-chat-transfer-prepare");
  EXPECT_EQ(json::to_text(json::Array(progress.begin(), progress.end())),
            R"([{"done":0,"total":1},{"done":1,"total":1}])");
  EXPECT_EQ(temp_entries().size(), 1u);  // The session's folder; the work folder is gone.

  // Sent again, the conversation keeps its id and names the snapshot before as its base.
  const LanTransferSession again = must(transfer_.start_send({thread}, "acct"));
  EXPECT_EQ(transfer_.status(session.session_id).status, "expired");
  // Ending the old session removes its file as well. The variable package refers into state, which
  // was obtained earlier and can still be read after that session has ended.
  EXPECT_FALSE(fs::exists(package.path));
  const auto next = transfer_.active_session();
  TempDir reopened;
  must(chatpack::unpack_encrypted(
      next->packages[0].path, reopened / "payload",
      std::string(*must(json::parse(again.qr_payload))["password"].as_string()), 14));
  const auto second = must(chatpack::verify_package(reopened / "payload")).conversation;
  EXPECT_EQ(second.conversation_id, conversation.conversation_id);
  EXPECT_EQ(second.base_snapshot_ids, std::vector{conversation.snapshot_id});
}

TEST_F(ChatTransferTest, EndsWithoutAPackageWhenTheRolloutChangesMeanwhile) {
  // Runs inside start_send, before the rollout is checked again. A single added newline is enough
  // to count as a change, even though it adds no record.
  before_recheck_ = [this] {
    must(append_to_file(codex_.rollout_of(codex_.visible_thread()), "\n"));
  };
  EXPECT_EQ(failure_of(transfer_.start_send({codex_.visible_thread()}, "acct")),
            "聊天在导出期间发生了变化,请重新导出。");
  EXPECT_THAT(temp_entries(), IsEmpty());
  EXPECT_FALSE(transfer_.active_session());
  // Just the first progress event went out; a second one would have reported the thread as done.
  EXPECT_THAT(events_.payloads("codex-chat-transfer-prepare"), testing::SizeIs(1));
}

// A chat that came from elsewhere may hold content that can only be shown; it goes out again as
// such rather than failing its own package's checks.
TEST_F(ChatTransferTest, SendsContentThatCanOnlyBeShownAsViewOnly) {
  // An event in its envelope, which the record below carries as the plain text of an agent
  // message. The kind checked at the end shows that the envelope was opened again and not sent on
  // as an ordinary message.
  const json::Value shown_only = json::Object{
      {"$pelmoraChatTransferEventV1",
       json::Object{{"kind", "codex.tool-completed"},
                    {"payload", json::Object{{"contentBlocks", json::Array{"block"}}}}}}};
  const json::Value record = json::Object{
      {"timestamp", "2025-03-04T05:06:07.890Z"},
      {"type", "event_msg"},
      {"payload",
       json::Object{
           {"type", "item_completed"},
           {"item", json::Object{{"type", "AgentMessage"},
                                 {"content",
                                  json::Array{json::Object{
                                      {"type", "Text"}, {"text", json::to_text(shown_only)}}}}}}}}};
  // A rollout holds one JSON record per line, so the newline has to follow the record.
  must(append_to_file(codex_.rollout_of(codex_.visible_thread()), json::to_text(record) + "\n"));

  const auto conversation = send_visible_thread();
  EXPECT_EQ(conversation.events.back().kind, "codex.tool-completed");
  // One such event is enough to lower the whole conversation: the same thread without it is
  // LosslessConverted in the test of the send session.
  EXPECT_EQ(conversation.compatibility, chatpack::Compatibility::ViewOnly);
}

// Codex leaves a picture pasted into a chat right in the system's temporary folder, where the
// package finds it as well as those of the thread's own folder.
TEST_F(ChatTransferTest, TakesAPastedPictureFromTheTemporaryFolder) {
  // The PNG signature followed by plain text. It is no complete picture, but it is enough to be
  // packed as a second blob.
  const Path pasted = temp_.write("codex-clipboard-1.png", "\x89PNG\r\n\x1a\npasted");
  const json::Value record =
      json::Object{{"timestamp", "2025-03-04T05:06:07.890Z"},
                   {"type", "event_msg"},
                   {"payload", json::Object{{"type", "user_message"},
                                            {"message", "look"},
                                            {"local_images", json::Array{to_utf8(pasted)}}}}};
  must(append_to_file(codex_.rollout_of(codex_.visible_thread()), json::to_text(record) + "\n"));

  const auto conversation = send_visible_thread();
  EXPECT_EQ(conversation.blobs.size(), 2u);  // The first turn's picture and the pasted one.
  EXPECT_EQ(conversation.events.back().payload["text"].as_string(), "look");
}

// What was last exchanged may have branches, as a conversation from the phone can: each branch
// keeps its head when the thread goes out again.
TEST_F(ChatTransferTest, KeepsTheHeadsOfABranchedExchangedHistory) {
  const std::string thread = codex_.visible_thread();
  must(transfer_.start_send({thread}, "acct"));
  TransferRegistry registry = must(load_transfer_registry(data_.path()));
  std::vector<chatpack::PortableEvent>& base = registry.threads.at(thread).base_events;
  // The rewiring below reaches back to the third event from the end, so a shorter history would
  // index before the start.
  ASSERT_GE(base.size(), 3u);
  // Moves the last event beside the one before it. With events a, b, c in a chain, c now follows
  // a, so nothing follows b any more and both b and c are heads.
  base.back().parent_event_ids = {base[base.size() - 3].event_id};
  must(save_transfer_registry(data_.path(), registry));

  const LanTransferSession session = must(transfer_.start_send({thread}, "acct"));
  TempDir opened;
  must(chatpack::unpack_encrypted(
      transfer_.active_session()->packages[0].path, opened / "payload",
      std::string(*must(json::parse(session.qr_payload))["password"].as_string()), 14));
  const auto conversation = must(chatpack::verify_package(opened / "payload")).conversation;
  // Read from the local copy of the registry, which the second send does not touch. The heads are
  // expected in the order of the events.
  EXPECT_EQ(conversation.heads,
            (std::vector{base[base.size() - 2].event_id, base.back().event_id}));
}

TEST_F(ChatTransferTest, NeedsALanAddressBeforeMakingAnyFolder) {
  // Works although transfer_ already exists, because lan_addresses reads this member at the time
  // of the call.
  addresses_ = {};
  constexpr std::string_view kNoLan =
      "未检测到可用的局域网连接,请确认电脑已连接 Wi-Fi 或有线网络。";
  EXPECT_EQ(failure_of(transfer_.start_send({codex_.visible_thread()}, "acct")), kNoLan);
  EXPECT_EQ(failure_of(transfer_.start_receive("acct")), kNoLan);
  EXPECT_THAT(temp_entries(), IsEmpty());
}

TEST_F(ChatTransferTest, AnswersAStartAtOnceWhileAnotherPreparationRuns) {
  // The worker counts inside down once it is within the preparation, and then waits on release.
  // Both latches are declared before the jthread, so its destructor joins the worker before they
  // are destroyed.
  std::latch inside(1), release(1);
  before_recheck_ = [&] {
    inside.count_down();
    release.wait();
  };
  std::jthread sending([&] { EXPECT_TRUE(transfer_.start_send({codex_.visible_thread()}, "a")); });
  inside.wait();
  // These have to be EXPECT and not ASSERT: returning before release is counted down would leave
  // the jthread waiting to join a worker that never ends.
  EXPECT_EQ(failure_of(transfer_.start_receive("acct")), kBusy);
  EXPECT_EQ(failure_of(transfer_.start_send({codex_.visible_thread()}, "acct")), kBusy);
  release.count_down();
}

TEST_F(ChatTransferTest, ReceiveSessionsAndTheirStatus) {
  EXPECT_EQ(failure_of(transfer_.start_receive(" ")), "请先登录 Pelmora 后再接收聊天记录。");
  std::string chinese;
  // 128 characters of three UTF-8 bytes make 384 bytes, so accepting them shows that the limit
  // counts characters and not bytes.
  for (int i = 0; i < 128; ++i) chinese += "账";
  // The two outer spaces would bring the text to 130 characters, so trimming has to come before
  // the length check.
  const LanTransferSession session = must(transfer_.start_receive(" " + chinese + " "));
  EXPECT_EQ(failure_of(transfer_.start_receive(chinese + "账")),
            "请先登录 Pelmora 后再接收聊天记录。");
  EXPECT_EQ(must(json::parse(session.qr_payload))["accountId"].as_string(), chinese);
  EXPECT_EQ(must(json::parse(session.qr_payload))["kind"].as_string(), kReceiveKind);
  EXPECT_EQ(session.conversation_count, 0u);

  const auto state = transfer_.active_session();
  ASSERT_TRUE(state && state->receive);
  EXPECT_TRUE(fs::is_directory(state->receive->inbox));
  EXPECT_EQ(transfer_.status(session.session_id),
            (LanTransferStatus{.status = "waiting", .expires_at = session.expires_at}));
  // Ids are matched as they stand: a space in front makes this one unknown, and an unknown id is
  // answered as expired.
  EXPECT_EQ(transfer_.status(" " + session.session_id).status, "expired");

  // The inbox announces what it stores.
  state->receive->notify({.id = "u1", .sha256 = std::string(64, 'a'), .bytes = 3});
  EXPECT_EQ(json::to_text(events_.payloads("codex-chat-transfer-received").at(0)),
            R"({"bytes":3,"id":"u1","sha256":")" + std::string(64, 'a') + R"("})");

  // Moves the clock to exactly expires_at, which shows that the session is already over at that
  // moment and not just after it.
  clock_.advance(Duration(kSessionLifetimeMs));
  EXPECT_EQ(transfer_.status(session.session_id),
            (LanTransferStatus{.status = "expired", .expires_at = session.expires_at}));
  EXPECT_TRUE(fs::exists(state->receive->inbox));  // Kept until the session is ended.

  // A foreign id must leave the session alone, and a second cancel finds nothing left to end.
  EXPECT_FALSE(transfer_.cancel("another"));
  EXPECT_TRUE(transfer_.cancel(session.session_id));
  EXPECT_FALSE(transfer_.cancel(session.session_id));
  EXPECT_FALSE(fs::exists(state->receive->inbox));
  EXPECT_THAT(temp_entries(), IsEmpty());
}

TEST(StoredBytesEstimate, CountsTheConversationAndThePackageInBlocks) {
  chatpack::PortableConversation conversation{.conversation_id = "conv_1", .title = "Title"};
  conversation.events.push_back(
      {.event_id = "evt_1", .kind = "user.message", .payload = json::Object{{"text", "  hi  "}}});
  conversation.events.push_back(
      {.event_id = "e2", .kind = "codex.tool-completed", .payload = json::Object{{"title", "ls"}}});
  // A bare string as payload has no text or title field, so this event adds just its own 345 to
  // the sum 95 + 367 + 276 + 376 + 276 + 345 = 1735.
  conversation.events.push_back({.event_id = "e3", .kind = "x", .payload = json::Value("text")});
  // t = 5 + 6 + 4 + 80 = 95
  // evt_1: 3 × 42 + 216 + 13 + 12 = 367, text: 12 + 176 + 2 + 2 × (5 + 6 + 32) = 276
  // e2: 3 × 42 + 216 + 14 + 20 = 376, title: 12 + 176 + 2 + 2 × 40 + 6 = 276
  // e3: 3 × 42 + 216 + 2 + 1 = 345
  // t = 1735, T = 2168: one block; the package 4097 bytes: two.
  EXPECT_EQ(estimate_stored_bytes(conversation, 4097, 4), 4096u * (2 + 1 + 4));
  // An empty package takes no block at all, which leaves one for the conversation and the four
  // passed in.
  EXPECT_EQ(estimate_stored_bytes(conversation, 0, 4), 4096u * 5);
}

}  // namespace
}  // namespace pelmora::transfer
