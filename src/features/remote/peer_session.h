#pragma once

// One admitted phone's connection, from its hello to its end. Lives on the service's loop and is
// touched only there, except `Outbox::push`.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/time.h"
#include "features/p2p/control_frame.h"
#include "features/remote/p2p_service.h"

namespace pelmora::remote {

/// The sending side of a session's outgoing queue: values go out as frames in the order in which
/// they were pushed. Pushing never waits. Thread-safe.
class Outbox {
 public:
  Outbox(net::EventLoop& loop, std::weak_ptr<Session> session)
      : loop_(loop), session_(std::move(session)) {}
  /// False once the writer has ended.
  bool push(json::Value value);
  void close() { open_ = false; }
  bool is_open() const { return open_; }

 private:
  net::EventLoop& loop_;
  std::weak_ptr<Session> session_;
  std::atomic<bool> open_ = true;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(P2pService& service, std::shared_ptr<p2p::quic::Connection> connection);

  /// Takes the connection's events. Call once, right after making it.
  void begin();
  const std::string& peer() const { return peer_; }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }
  p2p::ConnectionPathStats path_stats() const;

  /// Closes the connection with the refusal code.
  void refuse(std::string_view reason);
  /// The writer: frames one queued value and writes it to the control stream.
  void write_value(const json::Value& value);
  /// Sends one file on a new stream; `done` gets the outcome once. Once `cancelled` is set, the
  /// send is given up at the next `cancel_file` of it, or before its stream opens.
  void send_file(std::string request_id, std::string bytes,
                 std::function<void(p2p::CoreResult<>)> done,
                 std::shared_ptr<std::atomic_bool> cancelled = {});
  /// Resets the stream of the send marked by `cancelled`, whose `done` hears that it was given up.
  void cancel_file(const std::shared_ptr<std::atomic_bool>& cancelled);

 private:
  enum class Stage { AwaitingStream, AwaitingHello, Established, Ended };
  struct Upload {
    std::string header;
    std::optional<std::string> id;
    std::string body;
    bool dropped = false;
  };
  struct OutgoingFile {
    std::function<void(p2p::CoreResult<>)> done;
    std::uint64_t body_size = 0;
    std::shared_ptr<std::atomic_bool> cancelled;
  };

  void stream_opened(std::int64_t stream);
  void stream_data(std::int64_t stream, std::string_view bytes, bool fin);
  void stream_reset(std::int64_t stream, std::uint64_t code);
  void stream_stopped(std::int64_t stream, std::optional<std::uint64_t> code);
  void stream_acked(std::int64_t stream, std::uint64_t pending);
  void connection_closed(const std::string& reason);

  void control_bytes(std::string_view bytes, bool fin);
  /// False when the frame ended the session.
  bool handle_frame(const std::string& frame);
  bool handle_hello(const std::string& frame);
  void handshake_failed(const p2p::CoreError& error);
  void establish(const p2p::Hello& hello);
  void read_failed(const p2p::CoreError& error);
  void write_failed(const p2p::CoreError& error);
  /// Sets the terminal mark; true for the one caller that set it first.
  bool end_once();
  void end_session();
  void close_when_idle();
  void watch_link(std::uint64_t connect_ms, SteadyTime started, int checks);

  void upload_data(std::int64_t stream, std::string_view bytes, bool fin);
  void stage_upload(std::string id, std::string body);
  void open_file_stream(std::string request_id, std::string bytes,
                        std::function<void(p2p::CoreResult<>)> done,
                        std::shared_ptr<std::atomic_bool> cancelled);
  /// The step that a send of `file` on `stream` failed at, had it ended now.
  const char* failed_step(std::int64_t stream, const OutgoingFile& file) const;

  P2pService& service_;
  std::shared_ptr<p2p::quic::Connection> connection_;
  const std::string peer_;
  const SteadyTime started_;
  Stage stage_ = Stage::AwaitingStream;
  bool ended_ = false;
  bool writer_open_ = true;
  std::optional<std::int64_t> control_;
  p2p::FrameReader reader_;
  std::shared_ptr<Outbox> outbox_;
  std::optional<Path> staging_;
  std::map<std::int64_t, Upload> uploads_;
  /// Pictures that came whole before the hello: staged once the session is established. Their
  /// bytes together are at most one picture's limit; a phone that says no hello holds no more.
  std::vector<std::pair<std::string, std::string>> early_uploads_;
  std::uint64_t early_bytes_ = 0;
  std::map<std::int64_t, OutgoingFile> outgoing_;
};

}  // namespace pelmora::remote
