/*
 * Pins the exact texts behind the identifiers. The expected JSON is written out in full and hashed
 * with sha256_hex, so a change in field order, escaping or number form fails here. The last test
 * compares sha256_file with a digest taken in memory.
 */
#include "features/chatpack/hashes.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::chatpack {
namespace {

TEST(ChatPackageHashes, CanonicalTextSortsNamesByBytesAndKeepsNumberForms) {
  const auto value =
      must(json::parse("{\"\xc3\xa9\":1,\"ab\":[{\"b\":1.0,\"a\":-0.0}],\"a\":\"\\\"\\\\\\t\\u0001/"
                       "\x7f\xe4\xb8\xad\",\"B\":null}"));
  // B (0x42) comes before a (0x61), a before ab, and the name starting with byte 0xc3 last. The
  // quote, backslash, tab and control 0x01 are escaped; the slash, 0x7f and the bytes above it are
  // not, and -0.0 keeps its sign.
  EXPECT_EQ(canonical_json(value),
            "{\"B\":null,\"a\":\"\\\"\\\\\\t\\u0001/"
            "\x7f\xe4\xb8\xad\",\"ab\":[{\"a\":-0.0,\"b\":1.0}],\"\xc3\xa9\":1}");
  // Among these samples, plain notation holds from 1e-5 to 1e15 and an exponent appears at 1e-6
  // and 1e16; whole numbers in plain form keep ".0".
  const std::pair<double, std::string_view> doubles[] = {{1e-5, "0.00001"},
                                                         {1e-6, "1e-6"},
                                                         {1.5e-7, "1.5e-7"},
                                                         {100.0, "100.0"},
                                                         {1e15, "1000000000000000.0"},
                                                         {1e16, "1e+16"},
                                                         {1.5e300, "1.5e+300"},
                                                         {0.0, "0.0"}};
  for (const auto& [number, text] : doubles) EXPECT_EQ(canonical_json(json::Value(number)), text);
  // The integer is written as 1 and the double as 1.0, so the hashes differ.
  EXPECT_NE(event_content_hash(json::Object{{"n", 1}}),
            event_content_hash(json::Object{{"n", 1.0}}));
  EXPECT_EQ(event_content_hash(json::Value()), std::string(kIdPrefix) + sha256_hex("null"));
}

TEST(ChatPackageHashes, SnapshotIdFollowsEventOrderAndSortsBlobsStably) {
  PortableEvent first{.event_id = "a", .parent_event_ids = {"x", "y"}, .content_hash = "h1"};
  PortableEvent second{.event_id = "b", .content_hash = "h2"};
  // The two blobs named a have sizes 2 and 1 in that order; sorting by size as well would swap
  // them and change the text.
  const std::vector<BlobDescriptor> blobs = {
      {.sha256 = "b", .bytes = 1}, {.sha256 = "a", .bytes = 2}, {.sha256 = "a", .bytes = 1}};
  const std::string id = snapshot_id("c", {first, second}, blobs);
  EXPECT_EQ(
      id, std::string(kIdPrefix) +
              sha256_hex(
                  R"({"blobs":[{"bytes":2,"sha256":"a"},{"bytes":1,"sha256":"a"},)"
                  R"({"bytes":1,"sha256":"b"}],"conversationId":"c","events":[)"
                  R"({"contentHash":"h1","eventId":"a","parentEventIds":["x","y"]},)"
                  R"({"contentHash":"h2","eventId":"b","parentEventIds":[]}],"formatVersion":1})"));
  EXPECT_NE(snapshot_id("c", {second, first}, blobs), id);
  // Parents are hashed in their given order, so x, y and y, x make different snapshots.
  std::swap(first.parent_event_ids[0], first.parent_event_ids[1]);
  EXPECT_NE(snapshot_id("c", {first, second}, blobs), id);
}

TEST(ChatPackageHashes, PackageIdIgnoresItselfButNotAnEmptyArchiveId) {
  PackageManifest manifest{
      .format = "pelmora-chatpack", .format_version = 1, .files = {{"p", "d", 3}}};
  const std::string id = package_id(manifest);
  EXPECT_EQ(
      id,
      std::string(kIdPrefix) +
          sha256_hex(R"({"compatibility":"native-compatible","conversationId":"","createdAt":"",)"
                     R"("files":[{"bytes":3,"path":"p","sha256":"d"}],"format":"pelmora-chatpack",)"
                     R"("formatVersion":1,"packageId":"","snapshotId":""})"));
  manifest.package_id = "anything";
  EXPECT_EQ(package_id(manifest), id);
  // An unset archive id is absent from the text above, while an empty one is written, so the id
  // changes.
  manifest.native_archive_id = "";
  EXPECT_NE(package_id(manifest), id);
}

TEST(ChatPackageHashes, FileDigestStreamsAndNamesAFileItCannotOpen) {
  const TempDir dir;
  // Two full buffers exactly, so the digest must cover more than one piece and the loop must end
  // on a read of zero bytes.
  const std::string bytes(2 * 128 * 1024, 'x');
  EXPECT_EQ(must(sha256_file(dir.write("f", bytes))), sha256_hex(bytes));
  EXPECT_EQ(must(sha256_file(dir.write("empty", ""))), sha256_hex(""));
  const auto missing = sha256_file(dir / "missing");
  EXPECT_EQ(missing.error().message, "open " + to_utf8(dir / "missing"));
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace pelmora::chatpack
