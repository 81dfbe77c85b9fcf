/*
 * Tests finding an upload, previewing it and importing it. The fixture keeps a Codex home, a data
 * folder and a temporary parent inside one test folder, and seals sample conversations into
 * packages that the functions under test look up through a context. Tests that fill the list of
 * candidates run the pinned Codex executable; the others end before one is needed. Most tests
 * finish by checking that no staging folder is left.
 */
#include "features/transfer/import.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "core/store/sqlite.h"
#include "features/chatpack/envelope.h"
#include "features/chatpack/hashes.h"
#include "features/chatpack/testing/sample.h"
#include "support/expect.h"
#include "support/repository.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using chatpack::Compatibility;
using chatpack::PortableConversation;
using chatpack::PortableEvent;
using chatpack::ProjectDescriptor;
using chatpack::ProjectMatchKind;

// The lookup hands out this password for every upload, whichever one the package was sealed with,
// so sealing with another one produces a wrong-password case.
constexpr std::string_view kPassword = "correct horse battery";

// Holds the uploads and executables that the context reads. A test changes these members, or the
// context itself, before calling the import.
class ReceivedChats : public ::testing::Test {
 protected:
  ReceivedChats() {
    fs::create_directories(codex_home());
    // The callbacks capture the fixture and read its members when they are called, so uploads and
    // candidates added after construction are seen.
    context_ = {.find_upload = [this](std::string_view id) -> Result<ReceivedPackage> {
                  return pick_received_upload(uploads_, id, kPassword);
                },
                .codex_home = [this]() -> Result<Path> { return codex_home(); },
                .data_folder = dir_ / "data",
                .temp_parent = dir_ / "tmp",
                .codex_candidates = [this] { return candidates_; },
                .environment = platform::Environment().set("PATH", "/usr/bin:/bin"),
                .max_log_n = [] { return 12; }};
  }

  Path codex_home() const { return dir_ / "codex"; }

  /// Seals `conversation` as the phone would and lists it as upload `id`.
  void receive(std::string id, const PortableConversation& conversation,
               std::string_view password = kPassword) {
    // The payload folder is left in place after sealing, so a test can alter it and seal it again.
    const Path payload = dir_ / ("payload-" + id);
    must(chatpack::write_portable_files(payload, conversation));
    // The manifest is built from the portable files, so they have to be written first.
    must(write_file_atomic(payload / "manifest.json",
                           json::to_text(must(chatpack::build_package(payload, conversation)))));
    const Path sealed = dir_ / ("upload-" + id + ".pmchat");
    // The work factor of 10 lies below the context's limit of 12, so opening accepts the package
    // while key derivation stays quick.
    must(chatpack::encrypt_package(payload, sealed, password, 10));
    // The id is moved last, as both paths above are built from it.
    uploads_.push_back({std::move(id), sealed});
  }

  void local_projects(std::string_view sql) {
    auto database =
        must(sqlite::Database::open(codex_home() / "state_5.sqlite", sqlite::Open::Create));
    // The tables are created only if missing, then the caller's statements run in the same script.
    must(database.execute_script(
        "create table if not exists projects (id, name, position);"
        "create table if not exists project_roots (project_id, path, position);" +
        std::string(sql)));
  }

  /// Imports a received chat twice: added into the same thread the first time, unchanged after.
  void expect_added_then_found_unchanged(const std::string& session, const Path& work) {
    const auto added = must(import_received_chatpack(context_, session, to_utf8(work)));
    EXPECT_EQ(added.outcome, ChatImportOutcome::Added);
    // The second call has to recognise the chat from what Codex stored, and must return the first
    // thread instead of creating another.
    const auto again = must(import_received_chatpack(context_, session, to_utf8(work)));
    EXPECT_EQ(again.outcome, ChatImportOutcome::Unchanged);
    EXPECT_EQ(again.imported_thread_id, added.imported_thread_id);
  }
  // The folder may not exist at all if nothing was staged, which counts as empty.
  bool temp_is_empty() const { return !fs::exists(dir_ / "tmp") || fs::is_empty(dir_ / "tmp"); }

  struct Upload {
    std::string id;
    Path path;
  };
  // Declared first, so it is destroyed last and outlives the members that hold paths inside it.
  const TempDir dir_;
  std::vector<Upload> uploads_;
  std::vector<Path> candidates_;
  ChatImportContext context_;
};

TEST(ReceivedUpload, IsFoundOnlyInTheActiveReceiveSession) {
  // No session at all and a session that is not receiving give different messages, so the user
  // learns whether to start again or is merely in the wrong mode.
  EXPECT_EQ(failure_of(find_received_upload(nullptr, "u1")),
            "接收会话已经结束,请在电脑上重新生成二维码。");
  // A default state has no receive part, which is enough to make it count as not receiving.
  LanTransferState send;
  EXPECT_EQ(failure_of(find_received_upload(&send, "u1")), "当前不是接收会话。");
  LanTransferState receive;
  receive.receive.emplace();
  receive.receive->password = "secret password";
  receive.receive->uploads.push_back({.id = "u1", .path = "/inbox/u1"});
  // Blanks around the id are ignored, but its case is not: "U1" below is not found.
  const ReceivedPackage found = must(find_received_upload(&receive, "\tu1 "));
  EXPECT_EQ(found.path, Path("/inbox/u1"));
  EXPECT_EQ(found.password, "secret password");
  EXPECT_EQ(failure_of(find_received_upload(&receive, "U1")), "这条聊天记录尚未接收完成。");
}

TEST_F(ReceivedChats, PreviewDescribesTheChatAndItsLocalProject) {
  // Writing a file creates the folder around it, and its parent path is then a root that exists.
  const Path here = dir_.write("here/keep", "").parent_path();
  local_projects(
      "insert into projects values ('p1', 'Shop', 0), ('p2', 'Bare', 1);"
      "insert into project_roots values ('p1', '" +
      to_utf8(here) + "', 0);");
  // The name serves as the upload id and as the label of a failed expectation.
  struct Case {
    std::string_view name;
    std::optional<ProjectDescriptor> project;
    ChatImportPreview expected;
  };
  const std::string gone = to_utf8(dir_ / "gone");
  // The length is given because the literal starts with a NUL, at which a plain C string would
  // end: one NUL and the five characters of "/gone" make 6.
  const std::string behind_a_nul = to_utf8(here) + std::string("\0/gone", 6);
  // Each case lists only what depends on the project. The same id matches despite another name and
  // root, and the local name and root are what is shown. A trailing slash does not stop a match by
  // root. "Bare" matches by name alone and has no local roots, so the package's missing folder is
  // suggested and the exists flag stays false.
  const Case cases[] = {
      {"no project", std::nullopt, {}},
      {"same id",
       ProjectDescriptor{"p1", "Shop (old)", {"/elsewhere"}},
       {.project_name = "Shop (old)",
        .matched_project_name = "Shop",
        .match_kind = ProjectMatchKind::Exact,
        .suggested_work_dir = to_utf8(here),
        .suggested_work_dir_exists = true}},
      {"unmatched with roots",
       ProjectDescriptor{std::nullopt, "Other", {gone, "/b"}},
       {.project_name = "Other", .suggested_work_dir = gone}},
      {"unmatched, existing root",
       ProjectDescriptor{std::nullopt, "Other", {to_utf8(here) + "/"}},
       {.project_name = "Other",
        .matched_project_name = "Shop",
        .match_kind = ProjectMatchKind::ByRoot,
        .suggested_work_dir = to_utf8(here),
        .suggested_work_dir_exists = true}},
      {"a root that holds a NUL",
       ProjectDescriptor{std::nullopt, "Other", {behind_a_nul}},
       {.project_name = "Other", .suggested_work_dir = behind_a_nul}},
      {"matched without roots",
       ProjectDescriptor{std::nullopt, "Bare", {gone}},
       {.project_name = "Bare",
        .matched_project_name = "Bare",
        .match_kind = ProjectMatchKind::Candidate,
        .suggested_work_dir = gone}},
  };
  for (const Case& c : cases) {
    auto conversation = chatpack::testing::sample_conversation(3);
    conversation.project = c.project;
    receive(std::string(c.name), conversation);
    // Title, count and compatibility come from the sample and are the same in every case, so they
    // are filled in here.
    ChatImportPreview expected = c.expected;
    expected.title = "Fix the build";
    expected.event_count = 3;
    expected.compatibility = Compatibility::LosslessConverted;
    EXPECT_EQ(must(preview_received_package(context_, c.name)), expected) << c.name;
  }
  // Fixes the JSON spelling: absent optional values are written as null, not left out.
  EXPECT_EQ(json::to_text(must(preview_received_package(context_, "no project"))),
            R"({"title":"Fix the build","eventCount":3,"compatibility":"lossless-converted",)"
            R"("projectName":null,"matchedProjectName":null,"matchKind":"none",)"
            R"("suggestedWorkDir":null,"suggestedWorkDirExists":false})");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(ReceivedChats, AWrongPasswordOrABrokenPackageLeavesNoStaging) {
  // Sealed with a password that the lookup does not return.
  receive("wrong", chatpack::testing::sample_conversation(1), "another password");
  ::testing::internal::CaptureStderr();
  // Preview and import give the user the same message; they differ in the step named in the log.
  EXPECT_EQ(failure_of(preview_received_package(context_, "wrong")),
            "迁移密码不正确,或文件已经损坏。");
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "wrong", to_utf8(dir_.path()))),
            "迁移密码不正确,或文件已经损坏。");
  // The log shows the package error's own text; the decryption failure behind it stays out.
  const std::string wrong_password = "chat transfer password is incorrect or the file is damaged";
  // ElementsAre asks for exactly these two lines in this order, so any further detail of the
  // decryption failure in the log would break the test.
  EXPECT_THAT(
      split_lines(::testing::internal::GetCapturedStderr()),
      ::testing::ElementsAre("codex chat transfer failed at preview_open: " + wrong_password,
                             "codex chat transfer failed at open_package: " + wrong_password));
  // Sound encryption around a payload that is not what its manifest declares.
  auto conversation = chatpack::testing::sample_conversation(1);
  receive("tampered", conversation);
  const Path payload = dir_ / "payload-tampered";
  // Changes the events without rebuilding the manifest and seals over the upload's path.
  // Decryption then succeeds, and the failure has to come from checking the payload against its
  // manifest.
  must(write_file_atomic(payload / "portable/events.jsonl", "{}\n"));
  must(chatpack::encrypt_package(payload, uploads_.back().path, kPassword, 10));
  EXPECT_EQ(failure_of(preview_received_package(context_, "tampered")),
            "迁移文件校验失败,无法导入。");
  // Neither the failed decryption nor the failed check may leave its staging folder behind.
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(ReceivedChats, ImportChecksTheWorkFolderAndSkipsViewOnlyChats) {
  auto conversation = chatpack::testing::sample_conversation(2);
  conversation.compatibility = Compatibility::ViewOnly;
  receive("view", conversation);
  // Blanks are trimmed away first, so this counts as no folder chosen, not as one that does not
  // exist.
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "view", "  \t")),
            "请先选择这条聊天在本机的工作目录。");
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "view", to_utf8(dir_ / "gone"))),
            "所选的工作目录不存在,请重新选择。");
  // A text that holds a NUL names no folder, though the system would read the one before it.
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "view",
                                                to_utf8(dir_.path()) + std::string("\0/gone", 6))),
            "所选的工作目录不存在,请重新选择。");
  // The work folder is valid here, so the failure comes from the unknown upload id.
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "other", to_utf8(dir_.path()))),
            "这条聊天记录尚未接收完成。");
  // No Codex is needed to decline.
  const auto result =
      must(import_received_chatpack(context_, "view", " " + to_utf8(dir_.path()) + " "));
  // A declined package is a result and not an error: the outcome is "unsupported" and the thread
  // id is null.
  EXPECT_EQ(json::to_text(result),
            R"({"conversationId":"conv_1","snapshotId":")" + conversation.snapshot_id +
                R"(","compatibility":"view-only","importedThreadId":null,"title":"Fix the build",)"
                R"("eventCount":2,"outcome":"unsupported"})");

  // A package that can be imported gets past the compatibility check and stops at the empty list
  // of executables.
  receive("plain", chatpack::testing::sample_conversation(2));
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "plain", to_utf8(dir_.path()))),
            "请先安装或打开 ChatGPT。");
  // Neither declining a package nor failing for lack of an executable may write a registry.
  EXPECT_FALSE(fs::exists(dir_ / "data/chat-transfer/registry.json"));
  EXPECT_TRUE(temp_is_empty());
}

TEST(ChatImportProject, OnlyASameIdOrASharedRootAssignsTheProject) {
  const std::vector<codex::CodexProject> local = {{"p1", "Shop", {"/home/user/shop"}}};
  EXPECT_EQ(local_project_id_for_import(std::nullopt, local), std::nullopt);
  // The id alone decides, although the name differs and no roots are given.
  EXPECT_EQ(local_project_id_for_import(ProjectDescriptor{"p1", "x", {}}, local), "p1");
  // The root matches despite its trailing slash.
  EXPECT_EQ(local_project_id_for_import(ProjectDescriptor{std::nullopt, "x", {"/home/user/shop/"}},
                                        local),
            "p1");
  // The same name with a different root is not enough to assign the project.
  EXPECT_EQ(local_project_id_for_import(ProjectDescriptor{std::nullopt, "Shop", {"/b"}}, local),
            std::nullopt);
}

TEST_F(ReceivedChats, TheRealCodexImportsOnceAndThenFindsTheChatUnchanged) {
  candidates_ = {pinned_codex()};
  const Path work = dir_.write("work/README", "").parent_path();
  auto conversation = chatpack::testing::sample_conversation(3);
  receive("first", conversation);

  const auto added = must(import_received_chatpack(context_, "first", to_utf8(work)));
  EXPECT_EQ(added.outcome, ChatImportOutcome::Added);
  ASSERT_TRUE(added.imported_thread_id);
  // The thread is read back from Codex's own store, which shows that the title was taken over from
  // the package.
  const ThreadRow row = must(query_thread(codex_home(), *added.imported_thread_id));
  EXPECT_EQ(row.title, "Fix the build");
  const auto registry = must(load_transfer_registry(context_.data_folder));
  const RegistryThread& entry = registry.threads.at(*added.imported_thread_id);
  // The registry entry has to hold the package's snapshot, events and count, because later
  // comparisons and exports start from them.
  EXPECT_EQ(entry.snapshot_id, conversation.snapshot_id);
  EXPECT_EQ(entry.base_events, conversation.events);
  EXPECT_EQ(entry.imported_event_count, 3u);

  // The same package again, and the phone's copy with one more message.
  const auto again = must(import_received_chatpack(context_, "first", to_utf8(work)));
  EXPECT_EQ(again.outcome, ChatImportOutcome::Unchanged);
  EXPECT_EQ(again.imported_thread_id, added.imported_thread_id);
  // The same conversation with a fourth event. The local thread lies behind it, so the verdict is
  // IncomingAhead and the outcome Updated.
  auto longer = chatpack::testing::sample_conversation(4);
  receive("longer", longer);
  const auto updated = must(import_received_chatpack(context_, "longer", to_utf8(work)));
  EXPECT_EQ(updated.outcome, ChatImportOutcome::Updated);
  // An update does not extend the first thread: it creates a second one, so the registry then
  // holds two.
  EXPECT_NE(updated.imported_thread_id, added.imported_thread_id);
  EXPECT_EQ(must(load_transfer_registry(context_.data_folder)).threads.size(), 2u);

  // A registry that cannot be saved takes the new thread back out.
  auto unrelated = chatpack::testing::sample_conversation(1);
  unrelated.conversation_id = "conv_other";
  // The conversation id is repeated in each event, so it is changed there too. The sample is
  // resealed afterwards because its snapshot id depends on both the id and the events.
  for (auto& event : unrelated.events) event.conversation_id = "conv_other";
  chatpack::testing::reseal(unrelated);
  receive("unrelated", unrelated);
  // The import asks for candidates after loading the registry and before saving it, so this
  // callback is the moment to break the save. The registry's folder is moved away and a file of
  // the same name takes its place, so the registry cannot be written there.
  context_.codex_candidates = [this] {
    fs::rename(dir_ / "data/chat-transfer", dir_ / "data/moved");
    must(write_file_atomic(dir_ / "data/chat-transfer", "in the way"));
    return candidates_;
  };
  EXPECT_EQ(failure_of(import_received_chatpack(context_, "unrelated", to_utf8(work))),
            "暂时无法保存聊天迁移数据。");
  auto database =
      must(sqlite::Database::open(codex_home() / "state_5.sqlite", sqlite::Open::ReadOnly));
  // Still the two threads from before: the third was created by Codex and then rolled back.
  EXPECT_EQ(must(database.query<std::int64_t>("select count(*) from threads")).front(), 2);
  EXPECT_TRUE(temp_is_empty());
}

// A new computer: Codex is installed but has not run, so its home is not there yet.
TEST_F(ReceivedChats, AChatIsImportedIntoACodexThatHasNotRunYet) {
  candidates_ = {pinned_codex()};
  const Path work = dir_.write("work/README", "").parent_path();
  // The fixture's constructor created this folder, so it is removed again. Comparing has to cope
  // with a home that does not exist and find no threads in it.
  fs::remove_all(codex_home());
  receive("first", chatpack::testing::sample_conversation(2));

  expect_added_then_found_unchanged("first", work);
  // The database can only have come from the Codex run that the import started.
  EXPECT_TRUE(fs::exists(codex_home() / "state_5.sqlite"));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(ReceivedChats, AChatWhoseTextsCodexGivesBackTrimmedIsFoundUnchangedTheSecondTime) {
  candidates_ = {pinned_codex()};
  const Path work = dir_.write("work/README", "").parent_path();
  auto conversation = chatpack::testing::sample_conversation(3);
  // Replaces one event's kind and text. The content hash is derived from the payload, so it has to
  // be computed again after each change.
  const auto set = [&](std::size_t i, std::string kind, std::string text) {
    PortableEvent& event = conversation.events[i];
    event.kind = std::move(kind);
    event.payload = json::Object{{"text", std::move(text)}};
    event.content_hash = chatpack::event_content_hash(event.payload);
  };
  set(0, "user.message", "  message 0\n");
  set(1, "user.message", " \n");
  set(2, "codex.assistant-message", "message 2  ");
  // The three texts cover blanks on both sides, nothing but blanks, and blanks at the end. Each
  // differs from its trimmed form, so an exact comparison with what Codex returns would take the
  // chat for a changed one.
  chatpack::testing::reseal(conversation);
  receive("padded", conversation);

  expect_added_then_found_unchanged("padded", work);
}

TEST_F(ReceivedChats, AChatWhoseFirstMessageHasAPictureIsImportedAndThenFoundUnchanged) {
  candidates_ = {pinned_codex()};
  const Path work = dir_.write("work/README", "").parent_path();
  auto conversation = chatpack::testing::sample_conversation(2);
  PortableEvent& first = conversation.events[0];
  // Puts a picture reference beside the text in the first message. The second import has to match
  // this event with the form in which Codex gives the message back.
  first.payload = json::Object{
      {"mediaBlob", json::Array{json::Object{{"blob", "sha256:" + std::string(64, 'c')},
                                             {"mime", "image/png"},
                                             {"name", "shot.png"},
                                             {"size", 3}}}},
      {"text", "What is on this screen?"}};
  // Taken after the payload is complete, since the hash covers the picture reference as well as
  // the text.
  first.content_hash = chatpack::event_content_hash(first.payload);
  chatpack::testing::reseal(conversation);
  receive("picture", conversation);

  expect_added_then_found_unchanged("picture", work);
}

}  // namespace
}  // namespace pelmora::transfer
