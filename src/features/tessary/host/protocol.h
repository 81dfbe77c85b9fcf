#pragma once

// The messages that a paired phone and this desktop exchange inside the peer link's envelopes:
// which types there are, what each body holds, and how a refusal reads. Every message that comes
// in is checked here, and every message that goes out is checked the same way before it is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"

namespace pelmora::tessary::host {

inline constexpr std::uint32_t kProtocolMajor = 1;
inline constexpr std::uint32_t kProtocolMinor = 5;
inline constexpr std::string_view kScratchProjectId = "tessary.scratch";
inline constexpr std::uint64_t kAttachmentLimit = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kMediaLimit = 32ull * 1024 * 1024;
inline constexpr std::size_t kPromptLimit = 1024 * 1024;
inline constexpr std::size_t kMaxAttachments = 8;
inline constexpr std::uint64_t kMaxTimelinePage = 500;

/// The features that this desktop announces, in this order.
const std::vector<std::string>& desktop_features();

/// Why a received message was refused: "malformed", "unsupported_major" or "unknown_type", and
/// the text that says what was wrong.
struct Refusal {
  std::string kind;
  std::string text;
};

/// A message that passed the check. `value` is the whole envelope as received, extra fields kept.
struct Message {
  std::string id;
  std::string type;
  std::optional<std::string> reply_to;
  json::Value body;
  json::Value value;
};

/// Checks a message given as JSON text or as a value (a string value counts as text).
Result<Message, Refusal> check_message(const json::Value& message);
Result<Message, Refusal> check_message_text(std::string_view text);

/// Builds {v, id, type, body[, replyTo]} and runs the same check; a message that breaks a rule is
/// refused with the check's text and must not be sent.
Result<json::Value> build_message(std::string id, std::string_view type, json::Value body,
                                  std::optional<std::string> reply_to = std::nullopt);

/// The sentence that the phone shows for one of the desktop's error codes. The refusal kinds of
/// the check and every branch code have one; an unknown code gets the general failure's.
std::string_view error_message(std::string_view code);
/// Whether sending the same request again may succeed.
bool error_retryable(std::string_view code);
/// The branch codes that a failed branch request is answered with as they are.
bool is_branch_error_code(std::string_view code);

/// A text's length in UTF-16 code units, as the phone counts it.
std::size_t utf16_length(std::string_view text);

}  // namespace pelmora::tessary::host
