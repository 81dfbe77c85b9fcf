#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

// A DeepSeek compaction leaves its summary in the tool's history, in the "encrypted_content" of a
// "compaction" item. That text is a capsule: a prefix and the Base64 of a small JSON record. It is
// opaque to the tool but no secret, and the gateway reads it back on later turns.

namespace pelmora::gateway {

/// Why a compaction failed: a machine code for the reply's "type" and a sentence for the user.
struct CompactionError {
  std::string_view code;
  std::string_view message;

  bool operator==(const CompactionError&) const = default;
};

namespace compaction_messages {
inline constexpr std::string_view kRetry =
    "DeepSeek 未能完成会话压缩，原有记录已保留。请稍后重试。";
inline constexpr std::string_view kUpdate =
    "无法读取此会话的压缩记录。请更新 Pelmora 后重试，或开始新会话。";
inline constexpr std::string_view kSwitchBack =
    "此会话包含 DeepSeek 压缩记录。请切回 DeepSeek 模型后继续，或开始新会话。";
inline constexpr std::string_view kForeign =
    "此会话包含其他服务生成的压缩记录，DeepSeek 无法读取。请使用原来的模型继续，或开始新会话。";
}  // namespace compaction_messages

/// Marks a capsule of ours, of any version.
inline constexpr std::string_view kCapsuleFamilyPrefix = "pelmora:deepseek-compaction:";
inline constexpr std::string_view kCapsuleV1Prefix = "pelmora:deepseek-compaction:v1:";

inline constexpr std::size_t kMaxSummarySize = 1024 * 1024;
inline constexpr std::size_t kMaxCapsulePayloadSize = 2 * 1024 * 1024;

/// Fails for a blank summary, or one that would make too large a capsule.
Result<std::string, CompactionError> encode_compaction_capsule(std::string_view summary);

/// The summary exactly as it was encoded.
Result<std::string, CompactionError> decode_compaction_capsule(std::string_view capsule);

}  // namespace pelmora::gateway
