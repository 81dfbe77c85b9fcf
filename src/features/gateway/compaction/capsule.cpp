/*
 * Turns a summary into a capsule and back. Encoding checks the summary, writes the record as JSON,
 * encodes that and puts the prefix in front; decoding undoes these steps in reverse. Both
 * directions apply the same limits, so a capsule written here can be read here.
 */
#include "features/gateway/compaction/capsule.h"

#include <cstdint>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/json/json.h"

namespace pelmora::gateway {
namespace {

using namespace compaction_messages;

constexpr std::uint8_t kVersion = 1;
constexpr std::string_view kProvider = "deepseek";

/// The record inside a capsule. Its members are written in this order.
struct Capsule {
  std::uint8_t version = 0;
  std::string provider;
  std::string summary;

  static constexpr auto json =
      record("Capsule", field("version", &Capsule::version), field("provider", &Capsule::provider),
             field("summary", &Capsule::summary));
};

// Trims just for the test of blankness; the summary itself keeps its outer white space.
bool is_acceptable_summary(std::string_view summary) {
  return summary.size() <= kMaxSummarySize && !trim(summary).empty();
}

// The error holds views, not copies, so both arguments must be literals or constants that outlive
// it.
std::unexpected<CompactionError> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(CompactionError{code, message});
}

}  // namespace

Result<std::string, CompactionError> encode_compaction_capsule(std::string_view summary) {
  if (!is_acceptable_summary(summary)) return refuse("deepseek_compaction_summary_invalid", kRetry);
  const std::string record = json::to_text(Capsule{
      .version = kVersion, .provider = std::string(kProvider), .summary = std::string(summary)});
  std::string payload = encode_base64(record);
  // A summary within its own limit can still fail here, since JSON escaping may turn one byte into
  // six before Base64 adds a third.
  if (payload.size() > kMaxCapsulePayloadSize) {
    return refuse("deepseek_compaction_capsule_too_large", kRetry);
  }
  return std::string(kCapsuleV1Prefix) + payload;
}

Result<std::string, CompactionError> decode_compaction_capsule(std::string_view capsule) {
  if (!capsule.starts_with(kCapsuleFamilyPrefix)) {
    return refuse("deepseek_compaction_foreign_capsule", kForeign);
  }
  // The family prefix has already matched, so a failure here means a capsule of another version.
  const auto payload = strip_prefix(capsule, kCapsuleV1Prefix);
  if (!payload) return refuse("deepseek_compaction_version_unsupported", kUpdate);
  // Checked before decoding, so that an oversized payload costs no further work.
  if (payload->size() > kMaxCapsulePayloadSize) {
    return refuse("deepseek_compaction_capsule_too_large", kUpdate);
  }

  constexpr std::string_view kInvalid = "deepseek_compaction_capsule_invalid";
  const auto record = decode_base64(*payload);
  if (!record) return refuse(kInvalid, kUpdate);
  auto read = json::parse<Capsule>(*record);
  if (!read || read->version != kVersion || read->provider != kProvider ||
      !is_acceptable_summary(read->summary)) {
    return refuse(kInvalid, kUpdate);
  }
  return std::move(read->summary);
}

}  // namespace pelmora::gateway
