/*
 * Pins down how the store's input structs and the ownership manifest are read from JSON: the value
 * they give, or the exact error text. The inputs go through expect_read, which converts a parsed
 * JSON value to the struct and compares the struct written back as text, so a change in key order,
 * in a default or in the wording of a message fails a case. A struct may come as an object with
 * named keys or as an array in field order, and the cases cover both. The manifest is read
 * straight from text, so its errors can carry a position.
 */
#include "features/tessary/records.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/artifacts.h"
#include "features/tessary/git.h"
#include "features/tessary/workspace.h"
#include "support/expect.h"

namespace pelmora::tessary {
namespace {

using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

/// Each input as the store reads it, written again, or the reader's error.
template <class T>
void expect_read(Cases cases) {
  for (const auto& [text, expected] : cases) {
    const auto read = json::from_value<T>(must(json::parse(text)));
    // Success and failure both become one string, so a case that should fail but reads, or the
    // reverse, shows up as a plain mismatch. The input is added as the label because the cases
    // share this line.
    EXPECT_EQ(read ? json::to_text(*read) : read.error().message, expected) << text;
  }
}

TEST(StoreInputs, ATurnTakesItsTrailingFieldsFromDefaults) {
  // Twelve elements without brackets, up to `prompt`; the four fields after it (artifactIds,
  // attachmentPaths, model, effort) are the ones with defaults. The cases add brackets and further
  // elements.
  const std::string twelve = R"("c","d","t",null,"p","w","shared_local","r",null,"/r","b","hi")";
  const std::string read =
      R"({"clientOperationId":"c","deviceId":"d","threadId":"t","codexThreadId":null,)"
      R"("projectId":"p","workspaceId":"w","workspaceKind":"shared_local","rootRef":"r",)"
      R"("repoFingerprint":null,"runtimeCwd":"/r","billingScopeId":"b","prompt":"hi",)"
      R"("artifactIds":[],"attachmentPaths":[],"model":null,"effort":null})";
  // Leaves out codexThreadId and repoFingerprint as well as the trailing four, and has no closing
  // brace so that a case can add one more key. In an array those two cannot be left out, since
  // they stand before required elements, and are given as null.
  const std::string required =
      R"({"clientOperationId":"c","deviceId":"d","threadId":"t","projectId":"p",)"
      R"("workspaceId":"w","workspaceKind":"shared_local","rootRef":"r","runtimeCwd":"/r",)"
      R"("billingScopeId":"b","prompt":"hi")";
  // The lengths tried are 11, 12, 15 and 17 against 16 fields: 11 lacks `prompt`, which has no
  // default, 12 and 15 are filled up, and 17 is one too many. A default stands in for a missing
  // key, not for null, so `"artifactIds":null` is an error. The joined strings are temporaries
  // seen through string views; they live until the call ends, so expect_read must not keep them.
  expect_read<AcceptTurnInput>({
      {required + "}", read},
      {"[" + twelve + "]", read},
      {"[" + twelve + R"(,["a"],[],"m")" + "]",
       R"({"clientOperationId":"c","deviceId":"d","threadId":"t","codexThreadId":null,)"
       R"("projectId":"p","workspaceId":"w","workspaceKind":"shared_local","rootRef":"r",)"
       R"("repoFingerprint":null,"runtimeCwd":"/r","billingScopeId":"b","prompt":"hi",)"
       R"("artifactIds":["a"],"attachmentPaths":[],"model":"m","effort":null})"},
      {R"(["c","d","t",null,"p","w","shared_local","r",null,"/r","b"])",
       "invalid length 11, expected struct AcceptTurnInput with 16 elements"},
      {"[" + twelve + R"(,[],[],null,null,1])",
       "invalid length 17, expected fewer elements in array"},
      {required + R"(,"artifactIds":null})", "invalid type: null, expected a sequence"},
      {required + R"(,"artifactIds":[1]})", "invalid type: integer `1`, expected a string"},
  });
}

TEST(StoreInputs, ATimelinePageStartsAtZeroUnlessToldOtherwise) {
  // The numbers sit just past their types: 9223372036854775808 is 2^63, one above the largest i64,
  // and 4294967296 is 2^32, one above the largest u32. 5.0 is refused although it is whole.
  // `["t",null]` has two elements, yet the error says 3: afterSeq at index 2 takes its default,
  // and `limit` at index 3 is the first one that cannot be filled.
  expect_read<TimelinePageInput>({
      {R"({"threadId":"t"})",
       R"({"threadId":"t","epoch":null,"afterSeq":0,"limit":null,"maxBytes":null})"},
      {R"({"threadId":"t","afterSeq":null})", "invalid type: null, expected i64"},
      {R"({"threadId":"t","afterSeq":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"threadId":"t","afterSeq":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"threadId":"t","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["t",null])", "invalid length 3, expected struct TimelinePageInput with 5 elements"},
  });
}

TEST(StoreInputs, PayloadsTakeAnyValueButMustBeGivenAndEveryOtherFieldItsType) {
  // A payload of null is kept as a value, while an absent payload is an error, so the two must not
  // be merged. In `["t","k",{},1]` the "k" lands in operationId, and the map then stands where
  // `kind` needs a string; the reader goes by position and does not skip an optional field.
  expect_read<AppendTimelineInput>({
      {R"({"threadId":"t","kind":"k"})", "missing field `payload`"},
      {R"({"threadId":"t","kind":"k","payload":null})",
       R"({"threadId":"t","operationId":null,"kind":"k","payload":null})"},
      {R"(["t",null,"k",{}])", R"({"threadId":"t","operationId":null,"kind":"k","payload":{}})"},
      {R"(["t","k",{},1])", "invalid type: map, expected a string"},
  });
  // 1.7e12 is a whole number of a size that fits an i64, but its exponent makes it floating point,
  // and the message prints it expanded.
  expect_read<CreateApprovalInput>({
      {R"({"approvalId":"a","operationId":"o","expiresAt":1})", "missing field `request`"},
      {R"({"approvalId":"a","operationId":"o","request":[],"expiresAt":1.7e12})",
       "invalid type: floating point `1700000000000.0`, expected i64"},
  });
  // codexTurnId may be null and is then written back as null; any value it does carry has to be a
  // string.
  expect_read<TransitionOperationInput>({
      {R"({"operationId":"o","deliveryState":"x","effectState":"none","state":"queued",)"
       R"("codexTurnId":null})",
       R"({"operationId":"o","deliveryState":"x","effectState":"none","state":"queued",)"
       R"("codexTurnId":null})"},
      {R"({"operationId":"o","deliveryState":"x","effectState":"none","state":"queued",)"
       R"("codexTurnId":7})",
       "invalid type: integer `7`, expected a string"},
  });
  expect_read<RegisterGeneratedArtifactInput>({
      {R"({"operationId":"o","base64":""})", R"({"operationId":"o","base64":""})"},
      {R"({"operationId":"o","base64":[1]})", "invalid type: sequence, expected a string"},
      {R"(["o"])",
       "invalid length 1, expected struct RegisterGeneratedArtifactInput with 2 elements"},
  });
  // A negative number is reported with the type of its own field, u32 for `limit` and u64 for
  // `maxBytes`.
  expect_read<TimelinePageInput>({
      {R"({"threadId":"t","limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"threadId":"t","maxBytes":-1})", "invalid value: integer `-1`, expected u64"},
  });
}

TEST(StoreInputs, AnAdoptionListsItsFingerprintBeforeItsFolderAndProjects) {
  // Position decides the meaning in the array form: index 6 is the fingerprint, 7 the folder and 8
  // the projects, so swapping fields in the struct would break such input. Nested projects may mix
  // both forms, as `["p","/r"]` beside an object does. The last case also leaves out
  // repoFingerprint, yet the error names `projects`, the one that is required.
  expect_read<AdoptCodexThreadInput>({
      {R"(["t","c","p","w","shared_local","r",null,"/r",[["p","/r"],{"id":"q","path":"/q"}]])",
       R"({"threadId":"t","codexThreadId":"c","projectId":"p","workspaceId":"w",)"
       R"("workspaceKind":"shared_local","rootRef":"r","repoFingerprint":null,"runtimeCwd":"/r",)"
       R"("projects":[{"id":"p","path":"/r"},{"id":"q","path":"/q"}]})"},
      {R"(["t","c","p","w","shared_local","r",null,"/r"])",
       "invalid length 8, expected struct AdoptCodexThreadInput with 9 elements"},
      {R"({"threadId":"t","codexThreadId":"c","projectId":"p","workspaceId":"w",)"
       R"("workspaceKind":"k","rootRef":"r","runtimeCwd":"/r","projects":null})",
       "invalid type: null, expected a sequence"},
      {R"({"threadId":"t","codexThreadId":"c","projectId":"p","workspaceId":"w",)"
       R"("workspaceKind":"k","rootRef":"r","runtimeCwd":"/r","projects":["x"]})",
       "invalid type: string \"x\", expected struct CodexProjectInput"},
      {R"({"threadId":"t","codexThreadId":"c","projectId":"p","workspaceId":"w",)"
       R"("workspaceKind":"k","rootRef":"r","runtimeCwd":"/r"})",
       "missing field `projects`"},
  });
}

TEST(StoreInputs, GitAndOwnershipInputsNeedEveryElementInTheirArrays) {
  // The object form fills the absent optional fields with null, but the array form does not: six
  // elements of seven are refused even though the missing expectedRevision could be null.
  expect_read<GitInput>({
      {R"({"projectId":"p","projectPath":"/p","create":null})",
       R"({"projectId":"p","projectPath":"/p","threadId":null,"codexThreadId":null,)"
       R"("branch":null,"create":null,"expectedRevision":null})"},
      {R"(["p","/p",null,null,"b",true])",
       "invalid length 6, expected struct GitInput with 7 elements"},
      {R"({"projectId":"p","projectPath":"/p","expectedRevision":42})",
       "invalid type: integer `42`, expected a string"},
  });
  // expectedGeneration has to be written as an integer; neither 3.0 nor the string "3" is
  // converted.
  expect_read<TransitionOwnershipInput>({
      {R"(["t",1,"idle"])",
       "invalid length 3, expected struct TransitionOwnershipInput with 4 elements"},
      {R"({"threadId":"t","expectedGeneration":3.0,"owner":"idle"})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"({"threadId":"t","expectedGeneration":"3","owner":"idle"})",
       "invalid type: string \"3\", expected i64"},
  });
  // dedupeKey is a required string, so null is refused where the optional fields of other inputs
  // would take it.
  expect_read<EnqueueNotificationInput>({
      {R"({"notificationId":"n","deviceId":"d","eventType":"x","opaqueThreadToken":"o",)"
       R"("dedupeKey":null})",
       "invalid type: null, expected a string"},
  });
}

TEST(StoreInputs, AnOwnershipManifestNeedsAllItsKeysOfTheirTypes) {
  // Kept without its closing brace so that a case can append a key or cut the last one. createdAt
  // is -1 to show that it is signed, unlike snapshotBytes below.
  const std::string whole =
      R"({"version":1,"owner":"pelmora.tessary","ownershipToken":"k","workspaceId":"w",)"
      R"("threadId":"t","projectId":"p","originalProjectPath":"/p","repoRoot":"/p",)"
      R"("repoFingerprint":"f","runtimeCwd":"/p","worktreeRoot":"/w","baseCommit":"c",)"
      R"("snapshotFiles":0,"snapshotBytes":0,"createdAt":-1)";
  const auto read = [](std::string_view text) {
    const auto manifest = json::parse<OwnershipManifest>(text);
    return manifest ? json::to_text(*manifest) : manifest.error().message;
  };
  // An unknown key is skipped, nested content included, and is gone when the manifest is written
  // again.
  EXPECT_EQ(read(whole + R"(,"extra":{"a":[1]}})"), whole + "}");
  // Cutting `createdAt` leaves 264 characters, so the added brace is column 265, where the reader
  // finds that the key is missing. Changing a key or value in `whole` moves this number.
  EXPECT_EQ(read(whole.substr(0, whole.find(R"(,"createdAt")")) + "}"),
            "missing field `createdAt` at line 1 column 265");
  // A repeated key is an error rather than the last one winning. From here on the cases compare
  // just the start of the message, which leaves the position after it free.
  EXPECT_THAT(read(whole + R"(,"version":2})"), ::testing::StartsWith("duplicate field `version`"));
  // 17 is the length of `"snapshotBytes":0`, so the replacement swaps exactly that pair and leaves
  // the comma after it.
  EXPECT_THAT(read(std::string(whole).replace(whole.find(R"("snapshotBytes":0)"), 17,
                                              R"("snapshotBytes":-1)") +
                   "}"),
              ::testing::StartsWith("invalid value: integer `-1`, expected u64"));
  EXPECT_THAT(read(R"([1,"pelmora.tessary"])"),
              ::testing::StartsWith(
                  "invalid length 2, expected struct OwnershipManifest with 15 elements"));
  EXPECT_THAT(read(whole + "} x"), ::testing::StartsWith("trailing characters"));
}

}  // namespace
}  // namespace pelmora::tessary
