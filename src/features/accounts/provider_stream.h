#pragma once

// The ChatGPT backend's event streams as local tools get them: errors in our form, and always one
// event that ends the answer, the backend's own or ours when its stream broke off.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/net/event_stream.h"
#include "core/net/http_client.h"
#include "core/net/http_server.h"

namespace pelmora::accounts {

inline constexpr std::size_t kMaxTextEvent = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxImageEvent = 64 * 1024 * 1024;
inline constexpr std::string_view kStreamInterrupted =
    "供应商响应提前结束，请检查任务状态后再决定是否重试。";

/// Cuts a stream into its events' data, naming each by its "event:" line where its data does not.
/// "[DONE]" is dropped. For one thread.
class SseFrames {
 public:
  explicit SseFrames(std::size_t max_event_size) : splitter_(max_event_size) {}

  /// The payloads of the events that `chunk` completes.
  Result<std::vector<std::string>> feed(std::string_view chunk);

 private:
  /// Whether each line that `chunk` ends is UTF-8, comments and "id:" lines too. A chunk may end
  /// inside a character; a line may not.
  bool lines_are_text(std::string_view chunk);

  net::EventStreamSplitter splitter_;
  /// The start of a character at the end of the last chunk.
  std::string cut_;
  bool line_is_broken_ = false;
};

/// Rewrites an error event into our form. True when the event ends the answer.
bool normalize_stream_event(json::Value& event);
bool is_failed_stream_event(const json::Value& event);

/// "event: <type>" where the type is a plain name, then the data line and a blank line.
std::string format_sse_event(const json::Value& event);

json::Value stream_interrupted_event(std::uint64_t next_sequence,
                                     const std::optional<std::string>& response_id);

net::ServerResponse error_event_stream_response(const json::Value& payload, int backend_status,
                                                int status, net::Headers headers);
net::ServerResponse completed_event_stream_response(const json::Value& response, int status,
                                                    net::Headers headers);

bool is_event_stream_content_type(std::optional<std::string_view> value);

/// Relays an answer's events as they come. What was read already goes first.
class ProviderEventStream final : public net::BodyStream {
 public:
  struct Options {
    std::size_t max_event_size = kMaxTextEvent;
    bool images = false;
    std::uint64_t images_expected = 1;
  };

  ProviderEventStream(net::ClientResponse upstream, std::string prefix, Options options);

  Task<Result<std::string_view>> next() override;

 private:
  /// Formats the events of `chunk` into `out_`. False when the stream turned invalid.
  bool take(std::string_view chunk);
  void interrupt();

  net::ClientResponse upstream_;
  std::string prefix_;
  const Options options_;
  SseFrames frames_;
  std::optional<std::string> response_id_;
  std::uint64_t next_sequence_ = 0;
  std::uint64_t images_completed_ = 0;
  bool finished_ = false;
  bool ended_ = false;
  std::string out_;
};

}  // namespace pelmora::accounts
