/*
 * Runs the write, build and verify steps on temporary folders. stage() makes a finished payload
 * with one blob and a stored manifest; the fault test spoils a fresh one for each case and expects
 * the message of the check meant to catch it. Further tests call read_event_lines and check_blobs
 * directly for line endings, the size limit and the forms a blob descriptor or file may take.
 */
#include "features/chatpack/package.h"

#include <functional>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/chatpack/hashes.h"
#include "features/chatpack/testing/sample.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::chatpack {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

constexpr std::string_view kBlob = "picture bytes";

/// A finished payload with one blob, as the export leaves it before sealing.
PackageManifest stage(const TempDir& dir, PortableConversation& conversation) {
  const std::string digits = sha256_hex(kBlob);
  dir.write("blobs/" + digits, kBlob);
  conversation.blobs = {{.sha256 = std::string(kIdPrefix) + digits,
                         .bytes = kBlob.size(),
                         .media_type = "image/png"}};
  // The snapshot id covers the blobs, so the reseal comes after they are set and before the
  // conversation is written.
  testing::reseal(conversation);
  must(write_portable_files(dir.path(), conversation));
  // The manifest describes what is on disk, so it is built after the blob and the portable files,
  // and stored last.
  auto manifest = must(build_package(dir.path(), conversation));
  dir.write("manifest.json", json::to_text(manifest));
  return manifest;
}

TEST(ChatPackage, WrittenPayloadVerifiesAndListsItsFilesInOrder) {
  const TempDir dir;
  auto conversation = testing::sample_conversation(2);
  const auto manifest = stage(dir, conversation);
  EXPECT_THAT(manifest.files, ElementsAre(Field(&PackageFile::path, "blobs/" + sha256_hex(kBlob)),
                                          Field(&PackageFile::path, "portable/conversation.json"),
                                          Field(&PackageFile::path, "portable/events.jsonl")));
  EXPECT_FALSE(manifest.native_archive_id);
  EXPECT_EQ(dir.read("portable/events.jsonl"), json::to_text(conversation.events[0]) + "\n" +
                                                   json::to_text(conversation.events[1]) + "\n");
  // Built again over the same payload, the manifest is the same.
  EXPECT_EQ(must(build_package(dir.path(), conversation)), manifest);

  const auto verified = must(verify_package(dir.path()));
  EXPECT_EQ(verified.manifest, manifest);
  EXPECT_EQ(verified.conversation, conversation);
}

TEST(ChatPackage, WriterRefusesAnInvalidConversationAndABadBlob) {
  const TempDir dir;
  auto conversation = testing::sample_conversation(1);
  conversation.format_version = 2;
  EXPECT_EQ(failure_of(write_portable_files(dir.path(), conversation)),
            "unsupported chat transfer format");
  // Validation comes before the folder is made, so a refusal leaves nothing behind.
  EXPECT_FALSE(dir.has("portable"));

  conversation = testing::sample_conversation(1);
  conversation.blobs = {{.sha256 = sha256_hex(kBlob), .bytes = kBlob.size()}};
  testing::reseal(conversation);
  EXPECT_EQ(failure_of(build_package(dir.path(), conversation)), "chat transfer blob is missing");
  // Twelve bytes instead of the declared 13, so the size alone refuses the file.
  dir.write("blobs/" + sha256_hex(kBlob), kBlob.substr(1));
  EXPECT_EQ(failure_of(build_package(dir.path(), conversation)),
            "chat transfer blob hash mismatch");
}

TEST(ChatPackage, VerificationRefusesEachFault) {
  // `spoil` may change the folder, the manifest or both; the loop stores the manifest after it, so
  // edits made only in memory count too.
  struct Case {
    std::string_view name;
    std::function<void(const TempDir&, PackageManifest&)> spoil;
    std::string_view message;
  };
  auto rewrite_events = [](const TempDir& dir, std::string text) {
    dir.write("portable/events.jsonl", text);
  };
  auto resealed = [](const TempDir& dir, PackageManifest& manifest) {
    // Declares the payload's files anew, as a sender that altered them would.
    for (PackageFile& file : manifest.files) {
      file.sha256 = must(sha256_file(dir / file.path));
      file.bytes = std::filesystem::file_size(dir / file.path);
    }
    manifest.package_id = package_id(manifest);
  };
  // Where needed, a case repairs what earlier checks in verify_package would refuse, so that the
  // check under test is the one that answers. "format" needs no new id because the version is
  // looked at first; "file changed" keeps the length at 13 bytes, so only the digest can tell.
  const Case cases[] = {
      {"format", [](auto&, auto& m) { m.format_version = 2; }, "unsupported chat transfer package"},
      {"package id", [](auto&, auto& m) { m.created_at = "later"; },
       "chat transfer package id mismatch"},
      {"extra file", [](auto& d, auto&) { d.write("blobs/extra", "x"); },
       "chat transfer payload contains undeclared files"},
      {"climbing path",
       [](auto&, auto& m) {
         // Three files are still declared and three staged, so the counts agree and the path
         // comparison has to refuse it.
         m.files[0].path = "../" + m.files[0].path;
         m.package_id = package_id(m);
       },
       "chat transfer payload contains undeclared files"},
      {"file changed",
       [](auto& d, auto&) { d.write("blobs/" + sha256_hex(kBlob), "picture byteZ"); },
       "chat transfer file hash mismatch"},
      {"upper-case digest",
       [](auto&, auto& m) {
         for (char& c : m.files[0].sha256) c = static_cast<char>(std::toupper(c));
         m.package_id = package_id(m);
       },
       "chat transfer file hash mismatch"},
      {"two line feeds",
       [&](auto& d, auto& m) {
         // The extra line feed makes a third, empty line; the new digests let it get as far as the
         // event reader.
         rewrite_events(d, d.read("portable/events.jsonl") + "\n");
         resealed(d, m);
       },
       "chat transfer event line is empty"},
      {"events swapped",
       [&](auto& d, auto& m) {
         auto lines = d.read("portable/events.jsonl");
         // Cuts after the first line feed and puts the second line in front; size and syntax stay
         // the same, and only the order differs.
         const auto cut = lines.find('\n') + 1;
         rewrite_events(d, lines.substr(cut) + lines.substr(0, cut));
         resealed(d, m);
       },
       "chat transfer event index does not match the conversation"},
      {"snapshot",
       [](auto&, auto& m) {
         m.snapshot_id = "sha256:other";
         m.package_id = package_id(m);
       },
       "chat transfer manifest does not match the conversation"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    auto conversation = testing::sample_conversation(2);
    auto manifest = stage(dir, conversation);
    c.spoil(dir, manifest);
    dir.write("manifest.json", json::to_text(manifest));
    EXPECT_EQ(failure_of(verify_package(dir.path())), c.message) << c.name;
  }
  // With no manifest to read, the system's error code has to survive into PackageError.
  const TempDir empty;
  EXPECT_TRUE(verify_package(empty.path()).error().is_not_found());
}

TEST(ChatPackage, EventLinesAcceptCarriageReturnsAndAMissingLastLineFeed) {
  const TempDir dir;
  const auto conversation = testing::sample_conversation(2);
  const std::string first = json::to_text(conversation.events[0]);
  const std::string second = json::to_text(conversation.events[1]);
  EXPECT_EQ(must(read_event_lines(dir.write("a", first + "\r\n" + second))), conversation.events);
  // The second line is just "\r\n", which is empty once its ending is removed; an empty file,
  // below, has no lines and is no error.
  EXPECT_EQ(failure_of(read_event_lines(dir.write("b", first + "\n\r\n"))),
            "chat transfer event line is empty");
  EXPECT_TRUE(must(read_event_lines(dir.write("c", ""))).empty());
}

TEST(ChatPackage, EventLinesStopAt64MiB) {
  const TempDir dir;
  auto event = testing::sample_event("c", "e", {}, "");
  const std::size_t bare = json::to_text(event).size();
  // With `bare` bytes of text around it, the payload brings the event to 67,108,863 bytes, and the
  // line feed makes it exactly the limit of 67,108,864, which still passes.
  event.payload = std::string(kMaxEventLine - 1 - bare, 'x');
  EXPECT_TRUE(read_event_lines(dir.write("fits", json::to_text(event) + "\n")));
  // White space is valid after a JSON value, so the one byte over the limit is the sole reason to
  // refuse.
  EXPECT_EQ(failure_of(read_event_lines(dir.write("over", json::to_text(event) + " \n"))),
            "chat transfer event line is oversized");
}

TEST(ChatPackage, BlobDescriptorsMustBeDigestsOnce) {
  const TempDir dir;
  const std::string digits = sha256_hex(kBlob);
  dir.write("blobs/" + digits, kBlob);
  auto upper = digits;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(check_blobs(dir.path(), {{.sha256 = digits, .bytes = kBlob.size()}}));
  // The prefix is removed only in lower case, so 71 characters are left and the digest check
  // fails.
  EXPECT_EQ(failure_of(check_blobs(dir.path(), {{.sha256 = "SHA256:" + digits}})),
            "chat transfer blob descriptor is invalid");
  EXPECT_EQ(
      failure_of(check_blobs(dir.path(), {{.sha256 = digits, .bytes = kBlob.size()},
                                          {.sha256 = "sha256:" + digits, .bytes = kBlob.size()}})),
      "chat transfer blob descriptor is invalid");
  // Upper-case digits pass the descriptor check; the refusal comes from looking for a file under
  // that name, on a file system that tells case apart. The system's own text ends up in `cause`.
  const auto missing =
      check_blobs(dir.path(), {{.sha256 = "sha256:" + upper, .bytes = kBlob.size()}});
  EXPECT_EQ(failure_of(missing), "chat transfer blob is missing");
  EXPECT_FALSE(missing.error().cause.empty());

  // A blob must be a file of its own: a link to the right bytes is not, nor is a folder.
  const TempDir other;
  const std::string digest = sha256_hex("other bytes");
  std::filesystem::create_directories(other / "blobs");
  std::filesystem::create_symlink(other.write("elsewhere", "other bytes"),
                                  other / ("blobs/" + digest));
  std::filesystem::create_directories(other / ("blobs/" + digits));
  // The link leads to 11 bytes with the right digest and is still refused. The folder is declared
  // with 0 bytes, the size facts_of gives for what is not a regular file, so only the `regular`
  // flag refuses it.
  for (const auto& [blob, bytes] : {std::pair{digest, std::uint64_t{11}}, {digits, 0}}) {
    EXPECT_EQ(failure_of(check_blobs(other.path(), {{.sha256 = blob, .bytes = bytes}})),
              "chat transfer blob hash mismatch");
  }
}

}  // namespace
}  // namespace pelmora::chatpack
