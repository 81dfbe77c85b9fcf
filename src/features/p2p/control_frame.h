#pragma once

// The control stream: one JSON text per line in both directions. Transport control frames
// (hello, ping, pong) keep the link; envelope frames carry the workspace's messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"
#include "features/p2p/core_error.h"

namespace pelmora::p2p {

/// One limit for both directions: the bytes of a frame before its line feed.
inline constexpr std::size_t kControlFrameLimit = 4'194'304;

struct Hello {
  std::uint32_t protocol = 0;
  std::string app_version;
  std::string device_label;

  static constexpr auto json =
      json::record("TransportControl::Hello", json::field("protocol", &Hello::protocol),
                   json::field("app_version", &Hello::app_version),
                   json::field("device_label", &Hello::device_label));
  bool operator==(const Hello&) const = default;
};
struct Ping {
  static constexpr auto json = json::record("TransportControl::Ping");
  bool operator==(const Ping&) const = default;
};
struct Pong {
  static constexpr auto json = json::record("TransportControl::Pong");
  bool operator==(const Pong&) const = default;
};

struct TransportControl {
  std::variant<Hello, Ping, Pong> frame;

  static constexpr auto json =
      json::tagged("TransportControl", "t", &TransportControl::frame, {"hello", "ping", "pong"});
  bool operator==(const TransportControl&) const = default;
};

/// As diagnostic lines show a frame: "Ping", "Pong", "Hello { … }".
std::string describe(const TransportControl& frame);

/// The outcome of decoding a transport control frame.
struct ControlFrameParse {
  enum class Kind { Control, UnknownMsg, Malformed };
  Kind kind = Kind::Malformed;
  /// For `Control`.
  std::optional<TransportControl> control;
  /// The frame's "t" for `UnknownMsg`; the failure's description for `Malformed`.
  std::string text;
};

/// Never fails: every defect becomes `UnknownMsg` or `Malformed`.
ControlFrameParse read_transport_control(std::string_view frame);

/// Whether a received frame after the handshake is an envelope: an object with "v" and "type".
bool is_envelope_frame(std::string_view frame);

/// Compact JSON with sorted members and a line feed, or the writing-limit error.
CoreResult<std::string> encode_control_frame(const json::Value& value);

/// The value that goes on the stream for a frame.
json::Value write_transport_control(const TransportControl& frame);

/// Splits the bytes of a control stream into frames. Not thread-safe.
class FrameReader {
 public:
  /// Adds bytes and returns the frames that they completed. A fault ends the frames: those
  /// before it are returned first, and the fault itself by this call or, when it completed
  /// frames too, by the next. After that the reader is spent and gives nothing more.
  CoreResult<std::vector<std::string>> feed(std::string_view bytes);
  /// At the end of the stream: a last frame without its line feed, if bytes are pending, or a
  /// fault that `feed` still holds.
  CoreResult<std::optional<std::string>> finish();

 private:
  CoreResult<std::string> complete(std::string frame);
  CoreResult<std::vector<std::string>> stop(std::vector<std::string> frames, CoreError error);
  std::string pending_;
  std::optional<CoreError> deferred_;
  bool spent_ = false;
};

}  // namespace pelmora::p2p
