/*
 * Turns the bytes of a control stream into text frames and those frames into messages, and back.
 * FrameReader buffers bytes until a line feed and hands out whole frames, which
 * read_transport_control can decode and is_envelope_frame can recognise. For sending,
 * write_transport_control makes a JSON value and encode_control_frame makes the line. The reader's
 * calls share pending_, deferred_ and spent_, so the bytes of one stream must go to one reader in
 * order, with finish last.
 */
#include "features/p2p/control_frame.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"

namespace pelmora::p2p {

std::string describe(const TransportControl& frame) {
  return std::visit(
      [](const auto& chosen) -> std::string {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, Hello>) {
          return fmt::format("Hello {{ protocol: {}, app_version: {:?}, device_label: {:?} }}",
                             chosen.protocol, chosen.app_version, chosen.device_label);
        } else if constexpr (std::is_same_v<T, Ping>) {
          return "Ping";
        } else {
          return "Pong";
        }
      },
      frame.frame);
}

ControlFrameParse read_transport_control(std::string_view frame) {
  const std::string_view text = trim(frame);
  if (text.empty()) return {.text = "空行"};
  auto value = json::parse(text);
  if (!value) return {.text = value.error().message};
  std::optional<std::string> tag;
  if (const json::Value* t = value->find("t")) {
    if (auto name = t->as_string(); name && !name->empty()) tag = std::string(*name);
  }
  auto control = json::from_value<TransportControl>(*value);
  if (control) return {.kind = ControlFrameParse::Kind::Control, .control = std::move(*control)};
  // Reached when the text is JSON but not a valid control frame. A string tag decides the kind,
  // even a known one: a hello without device_label comes out as UnknownMsg with the text "hello".
  if (tag) return {.kind = ControlFrameParse::Kind::UnknownMsg, .text = *tag};
  std::string description = control.error().message;
  if (!control.error().path.empty()) description += " at " + control.error().path;
  return {.text = std::move(description)};
}

bool is_envelope_frame(std::string_view frame) {
  auto value = json::parse(frame);
  return value && value->as_object() != nullptr && value->find("v") != nullptr &&
         value->find("type") != nullptr;
}

CoreResult<std::string> encode_control_frame(const json::Value& value) {
  std::string frame = json::to_text(value);
  frame.push_back('\n');
  // The line feed is already counted here, so the JSON text itself may have at most 4,194,303
  // bytes.
  if (frame.size() > kControlFrameLimit) {
    return core_fail(fmt::format("控制消息超出上限：{} > {}", frame.size(), kControlFrameLimit));
  }
  return frame;
}

json::Value write_transport_control(const TransportControl& frame) {
  return json::to_value(frame);
}

CoreResult<std::string> FrameReader::complete(std::string frame) {
  // Drops at most one carriage return: "second\r\r" becomes "second\r".
  if (frame.ends_with('\r')) frame.pop_back();
  // Checked on the whole frame, since a read may end in the middle of a multi-byte character.
  if (!is_valid_utf8(frame)) {
    return core_fail("控制流内容不是合法 UTF-8", "invalid UTF-8 sequence");
  }
  return frame;
}

// The frames that came before a fault are still delivered; the fault follows on the next call.
CoreResult<std::vector<std::string>> FrameReader::stop(std::vector<std::string> frames,
                                                       CoreError error) {
  spent_ = true;
  pending_.clear();
  if (frames.empty()) return std::unexpected(std::move(error));
  deferred_ = std::move(error);
  return frames;
}

CoreResult<std::vector<std::string>> FrameReader::feed(std::string_view bytes) {
  // Looked at before spent_, because stop sets both; in the other order the held fault would be
  // lost.
  if (deferred_) return std::unexpected(*std::exchange(deferred_, std::nullopt));
  std::vector<std::string> frames;
  if (spent_) return frames;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    // Tested before appending, so pending_ stays within the limit even if no line feed comes.
    if (pending_.size() + part.size() > kControlFrameLimit) {
      return stop(std::move(frames),
                  CoreError::plain("控制流单帧超出上限（对端可能没有按行分帧）"));
    }
    pending_.append(part);
    if (end == std::string_view::npos) break;
    auto frame = complete(std::exchange(pending_, {}));
    if (!frame) return stop(std::move(frames), std::move(frame).error());
    frames.push_back(std::move(*frame));
    bytes.remove_prefix(end + 1);
  }
  return frames;
}

CoreResult<std::optional<std::string>> FrameReader::finish() {
  if (deferred_) return std::unexpected(*std::exchange(deferred_, std::nullopt));
  if (spent_ || pending_.empty()) return std::nullopt;
  spent_ = true;
  return TRY(complete(std::exchange(pending_, {})));
}

}  // namespace pelmora::p2p
