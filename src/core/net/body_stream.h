#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/net/task.h"

namespace pelmora::net {

/// A message body that its reader pulls, piece by piece. Nothing is produced before it is asked
/// for, so a slow reader slows the source down. One reader, on one event loop.
class BodyStream {
 public:
  virtual ~BodyStream() = default;

  /// The next piece, valid until the next call; empty at the end of the body, and only there.
  virtual Task<Result<std::string_view>> next() = 0;

  /// The same, read into `room` where the source can: then the piece starts at `room.data()`.
  /// Elsewhere the caller copies it. A source may give a piece larger than `room`.
  virtual Task<Result<std::string_view>> next_into(std::span<char> room) {
    (void)room;
    return next();
  }

  /// The size of the whole body, where it is known beforehand.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }

  /// Whether `next` would answer at once, without a wait: a writer can then send what it holds
  /// together with the next piece, and hold nothing back.
  virtual bool ready() const { return false; }
  /// Whether all of the body has been given, so that `next` would give the end at once.
  virtual bool ended() const { return false; }
};

/// A stream of bytes that are already in memory.
std::unique_ptr<BodyStream> stream_of(std::string bytes);

struct BodyError {
  enum class Kind {
    TooLarge,
    /// The sender left, or broke the framing.
    Broken,
  };
  Kind kind;
  std::string message;
};

/// What `read_all` leaves allocated behind a body, so that a SIMD parser can scan it in place.
inline constexpr std::size_t kBodyPadding = 64;

/// Collects a body of at most `limit` bytes. One of known length is refused unread if it is too
/// large, and otherwise goes into a single allocation, where its source reads it in place: into
/// `room` if that has the capacity for it and its padding.
Task<Result<std::string, BodyError>> read_all(BodyStream& body, std::size_t limit,
                                              std::string room = {});

}  // namespace pelmora::net
