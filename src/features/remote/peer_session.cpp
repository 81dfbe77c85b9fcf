#include "features/remote/peer_session.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "features/p2p/quic/connection.h"
#include "features/remote/link_events.h"

namespace pelmora::remote {
namespace {

using p2p::CoreError;
using p2p::CoreResult;

constexpr std::size_t kHeaderLimit = 256;
constexpr std::uint64_t kSettleMs = 30'000;

// The phone dials, so the streams that it opens are the client's: bidirectional ones end in
// 0b00 and unidirectional ones in 0b10.
bool is_peer_bidi(std::int64_t stream) {
  return (stream & 0x3) == 0;
}
bool is_peer_uni(std::int64_t stream) {
  return (stream & 0x3) == 2;
}

std::uint64_t now_unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return now.count() < 0 ? 0 : p2p::whole_ms(now);
}

}  // namespace

bool Outbox::push(json::Value value) {
  if (!open_) return false;
  loop_.post([session = session_, value = std::move(value)] {
    if (auto alive = session.lock()) alive->write_value(value);
  });
  return true;
}

Session::Session(P2pService& service, std::shared_ptr<p2p::quic::Connection> connection)
    : service_(service),
      connection_(std::move(connection)),
      peer_(connection_->remote_id().text()),
      started_(std::chrono::steady_clock::now()) {}

void Session::begin() {
  std::weak_ptr<Session> weak = weak_from_this();
  connection_->set_handlers({
      .stream_opened =
          [weak](std::int64_t stream) {
            if (auto self = weak.lock()) self->stream_opened(stream);
          },
      .stream_data =
          [weak](std::int64_t stream, std::string_view bytes, bool fin) {
            if (auto self = weak.lock()) self->stream_data(stream, bytes, fin);
          },
      .stream_reset =
          [weak](std::int64_t stream, std::uint64_t code) {
            if (auto self = weak.lock()) self->stream_reset(stream, code);
          },
      .stream_stopped =
          [weak](std::int64_t stream, std::optional<std::uint64_t> code) {
            if (auto self = weak.lock()) self->stream_stopped(stream, code);
          },
      .stream_acked =
          [weak](std::int64_t stream, std::uint64_t pending) {
            if (auto self = weak.lock()) self->stream_acked(stream, pending);
          },
      .closed =
          [weak](const p2p::quic::CloseInfo& info) {
            if (auto self = weak.lock()) {
              self->connection_closed(info.reason.empty()
                                          ? fmt::format("连接已关闭（code {}）", info.code)
                                          : info.reason);
            }
          },
  });
}

p2p::ConnectionPathStats Session::path_stats() const {
  return connection_->path_stats();
}

void Session::refuse(std::string_view reason) {
  connection_->close(4403, reason);
}

void Session::stream_opened(std::int64_t stream) {
  if (is_peer_bidi(stream) && !control_ && stage_ == Stage::AwaitingStream) {
    control_ = stream;
    stage_ = Stage::AwaitingHello;
  } else if (is_peer_uni(stream) && stage_ != Stage::Ended) {
    // Once the session has ended it takes no new file; those under way go on.
    uploads_.try_emplace(stream);
  }
}

void Session::stream_data(std::int64_t stream, std::string_view bytes, bool fin) {
  if (control_ && stream == *control_) return control_bytes(bytes, fin);
  if (uploads_.contains(stream)) upload_data(stream, bytes, fin);
}

void Session::stream_reset(std::int64_t stream, std::uint64_t code) {
  if (control_ && stream == *control_) {
    const CoreError error =
        CoreError::caused("读控制流失败", fmt::format("对端重置了控制流（code {}）", code));
    if (stage_ == Stage::AwaitingHello) return handshake_failed(error);
    if (stage_ == Stage::Established) read_failed(error);
    return;
  }
  if (uploads_.erase(stream) > 0) close_when_idle();
}

void Session::stream_stopped(std::int64_t stream, std::optional<std::uint64_t> code) {
  const std::string cause =
      code ? fmt::format("对端停止了接收（code {}）", *code) : std::string("对端停止了接收");
  if (control_ && stream == *control_) {
    return write_failed(CoreError::caused("写控制流失败", cause));
  }
  auto sending = outgoing_.find(stream);
  if (sending == outgoing_.end()) return;
  auto done = std::move(sending->second.done);
  outgoing_.erase(sending);
  done(std::unexpected(CoreError::caused("写文件字节失败", cause)));
}

void Session::stream_acked(std::int64_t stream, std::uint64_t pending) {
  auto sending = outgoing_.find(stream);
  if (sending == outgoing_.end() || pending > 0) return;
  auto done = std::move(sending->second.done);
  outgoing_.erase(sending);
  done({});
}

void Session::connection_closed(const std::string& reason) {
  switch (stage_) {
    case Stage::AwaitingStream:
      handshake_failed(CoreError::caused("接受控制流失败", reason));
      break;
    case Stage::AwaitingHello: handshake_failed(CoreError::caused("读控制流失败", reason)); break;
    case Stage::Established: read_failed(CoreError::caused("读控制流失败", reason)); break;
    case Stage::Ended: break;
  }
  uploads_.clear();
  early_uploads_.clear();
  // Bytes that the phone never acknowledged did not arrive, whatever was written. A file whose
  // bytes had not all left yet failed while it was being written, at its header or its body.
  auto outgoing = std::exchange(outgoing_, {});
  for (auto& [stream, file] : outgoing) {
    file.done(std::unexpected(CoreError::caused(failed_step(stream, file), reason)));
  }
  service_.session_closed(shared_from_this());
}

void Session::control_bytes(std::string_view bytes, bool fin) {
  if (stage_ == Stage::Ended) return;
  // A fault that follows complete frames comes from the next feed; the empty one fetches it.
  for (std::string_view chunk : {bytes, std::string_view()}) {
    auto frames = reader_.feed(chunk);
    if (!frames) {
      CoreError error = std::move(frames).error();
      return stage_ == Stage::AwaitingHello ? handshake_failed(error) : read_failed(error);
    }
    for (const std::string& frame : *frames) {
      if (!handle_frame(frame)) return;
    }
  }
  if (!fin) return;
  auto last = reader_.finish();
  if (!last) {
    return stage_ == Stage::AwaitingHello ? handshake_failed(last.error())
                                          : read_failed(last.error());
  }
  if (*last && !handle_frame(**last)) return;
  if (stage_ == Stage::AwaitingHello) {
    return handshake_failed(CoreError::plain("对端没有发送握手就关闭了控制流"));
  }
  if (end_once()) service_.emit_session_event(peer_, "closed", std::nullopt);
  end_session();
}

bool Session::handle_frame(const std::string& frame) {
  if (stage_ == Stage::AwaitingHello) return handle_hello(frame);
  if (stage_ != Stage::Established) return false;

  if (p2p::is_envelope_frame(frame)) {
    auto envelope = p2p::p2p_control_frame_decode(frame);
    if (envelope) {
      service_.events_.emit(kTessaryEvent, TessaryMessageEvent{peer_, std::move(*envelope)});
      return true;
    }
    const std::string full = envelope.error().full_text();
    log_line(fmt::format("p2p: {} 的 Tessary envelope 解析失败: {}", peer_, full));
    if (end_once()) {
      service_.emit_session_event(peer_, "malformed", normalize_peer_text("envelope: " + full));
    }
    end_session();
    return false;
  }

  const p2p::ControlFrameParse parsed = p2p::read_transport_control(frame);
  switch (parsed.kind) {
    case p2p::ControlFrameParse::Kind::Control:
      // The pong goes through the table, to whichever session holds the phone's entry now.
      if (std::holds_alternative<p2p::Ping>(parsed.control->frame)) {
        std::ignore = service_.send_to_session(peer_, p2p::write_transport_control({p2p::Pong{}}));
      }
      return true;
    case p2p::ControlFrameParse::Kind::UnknownMsg:
      service_.emit_session_event(peer_, "unknown_msg", parsed.text);
      return true;
    case p2p::ControlFrameParse::Kind::Malformed:
      log_line(fmt::format("p2p: {} 的控制流消息解析失败: {}; len={} head={:?}", peer_, parsed.text,
                           frame.size(), first_characters(frame, 120)));
      if (end_once()) {
        service_.emit_session_event(peer_, "malformed",
                                    normalize_peer_text("control: " + parsed.text));
      }
      end_session();
      return false;
  }
  return true;
}

bool Session::handle_hello(const std::string& frame) {
  const p2p::ControlFrameParse parsed = p2p::read_transport_control(frame);
  switch (parsed.kind) {
    case p2p::ControlFrameParse::Kind::Malformed:
      handshake_failed(CoreError::plain("控制流握手解析失败：" + parsed.text));
      return false;
    case p2p::ControlFrameParse::Kind::UnknownMsg:
      handshake_failed(CoreError::plain("控制流第一条消息类型未知：" + parsed.text));
      return false;
    case p2p::ControlFrameParse::Kind::Control: break;
  }
  if (const auto* hello = std::get_if<p2p::Hello>(&parsed.control->frame)) {
    establish(*hello);
    return true;
  }
  handshake_failed(
      CoreError::plain("控制流第一条消息必须是握手，实际收到：" + p2p::describe(*parsed.control)));
  return false;
}

void Session::handshake_failed(const CoreError& error) {
  if (stage_ == Stage::Ended) return;
  stage_ = Stage::Ended;
  const std::string full = error.full_text();
  log_line(fmt::format("p2p: 与 {} 握手失败: {}", peer_, full));
  service_.emit_link_failed(peer_, p2p::ConnectFailure::Handshake);
  if (end_once()) service_.emit_session_event(peer_, "handshake_failed", normalize_peer_text(full));
  // Nothing is staged for a session that did not begin, so no file holds its connection.
  uploads_.clear();
  early_uploads_.clear();
  close_when_idle();
}

void Session::establish(const p2p::Hello& hello) {
  service_.emit_session_event(
      peer_, "handshake",
      fmt::format("{} · v{} · protocol {}", hello.device_label, hello.app_version, hello.protocol));
  const SteadyTime now = std::chrono::steady_clock::now();
  const std::uint64_t connect_ms = p2p::whole_ms(now - started_);
  const p2p::ConnectionPathStats stats = connection_->path_stats();
  service_.events_.emit(kLinkEvent, LinkEvent{.peer = peer_,
                                              .stage = "established",
                                              .path = stats.path,
                                              .connect_ms = connect_ms,
                                              .rtt_ms = stats.rtt_ms});
  if (stats.path != p2p::ConnectionPathKind::Direct) watch_link(connect_ms, now, 0);

  stage_ = Stage::Established;
  outbox_ = std::make_shared<Outbox>(service_.loop_, weak_from_this());
  service_.insert_session(peer_, {.session = shared_from_this(),
                                  .label = hello.device_label,
                                  .app_version = hello.app_version,
                                  .protocol = hello.protocol,
                                  .connected_at_ms = now_unix_ms()});
  service_.emit_connections_changed();
  staging_ = service_.prepare_upload_staging_dir();
  early_bytes_ = 0;
  for (auto& [id, body] : std::exchange(early_uploads_, {})) {
    stage_upload(std::move(id), std::move(body));
  }
}

void Session::read_failed(const CoreError& error) {
  const std::string full = error.full_text();
  log_line(fmt::format("p2p: 读取 {} 的控制流失败: {}", peer_, full));
  if (end_once()) service_.emit_session_event(peer_, "read_error", normalize_peer_text(full));
  end_session();
}

bool Session::end_once() {
  return !std::exchange(ended_, true);
}

void Session::end_session() {
  if (stage_ == Stage::Ended) return;
  stage_ = Stage::Ended;
  if (service_.remove_session(peer_, *this)) service_.emit_connections_changed();
  writer_open_ = false;
  if (outbox_) outbox_->close();
  close_when_idle();
}

// Pictures under way when the session ends still arrive; the connection goes once they have.
void Session::close_when_idle() {
  if (stage_ == Stage::Ended && uploads_.empty() && !connection_->is_closed()) {
    connection_->close(0, "");
  }
}

void Session::write_value(const json::Value& value) {
  if (!writer_open_ || stage_ != Stage::Established) return;
  CoreResult<std::string> frame = p2p::encode_control_frame(value);
  if (frame && connection_->is_closed()) {
    frame = std::unexpected(CoreError::caused("写控制流失败", "连接已关闭"));
  }
  if (frame) return connection_->write(*control_, std::move(*frame));
  write_failed(frame.error());
}

// The writer ends; the session goes on reading.
void Session::write_failed(const CoreError& error) {
  if (!writer_open_) return;
  const std::string full = error.full_text();
  log_line(fmt::format("p2p: 向 {} 写控制流失败: {}", peer_, full));
  if (end_once()) service_.emit_session_event(peer_, "write_error", normalize_peer_text(full));
  writer_open_ = false;
  if (outbox_) outbox_->close();
}

void Session::watch_link(std::uint64_t connect_ms, SteadyTime started, int checks) {
  auto timer = std::make_shared<boost::asio::steady_timer>(service_.loop_.context(), 1s);
  timer->async_wait([this_ = shared_from_this(), timer, connect_ms, started,
                     checks](const boost::system::error_code& error) {
    if (error || this_->connection_->is_closed()) return;
    const p2p::ConnectionPathStats stats = this_->connection_->path_stats();
    const std::uint64_t waited = p2p::whole_ms(std::chrono::steady_clock::now() - started);
    P2pService& service = this_->service_;
    if (stats.path == p2p::ConnectionPathKind::Direct) {
      return service.events_.emit(kLinkEvent, LinkEvent{.peer = this_->peer_,
                                                        .stage = "upgraded",
                                                        .path = stats.path,
                                                        .connect_ms = connect_ms,
                                                        .upgraded_to_direct_ms = waited,
                                                        .rtt_ms = stats.rtt_ms});
    }
    if (waited < kSettleMs) return this_->watch_link(connect_ms, started, checks + 1);
    LinkEvent settled{.peer = this_->peer_,
                      .stage = "settled",
                      .path = stats.path,
                      .connect_ms = connect_ms,
                      .rtt_ms = stats.rtt_ms};
    if (stats.path == p2p::ConnectionPathKind::Relay) {
      settled.report = p2p::ConnectReport{.ok = true,
                                          .path = stats.path,
                                          .connect_ms = connect_ms,
                                          .profile = service.current_profile()};
    }
    service.events_.emit(kLinkEvent, settled);
  });
}

// One picture per stream: its id, a line feed, then its bytes until the end of the stream.
void Session::upload_data(std::int64_t stream, std::string_view bytes, bool fin) {
  Upload& upload = uploads_.at(stream);
  const auto drop = [&] {
    connection_->stop_stream(stream, 1);
    uploads_.erase(stream);
    close_when_idle();
  };
  while (!upload.id && !bytes.empty()) {
    const char byte = bytes.front();
    bytes.remove_prefix(1);
    if (byte != '\n') {
      if (upload.header.size() >= kHeaderLimit) return drop();
      upload.header.push_back(byte);
      continue;
    }
    if (!is_valid_utf8(upload.header) || upload.header.empty()) return drop();
    upload.id = std::move(upload.header);
  }
  if (upload.id) {
    if (upload.body.size() + bytes.size() > kUploadLimit) return drop();
    upload.body.append(bytes);
  }
  if (!fin) return;
  Upload done = std::move(upload);
  uploads_.erase(stream);
  if (done.id) {
    // The hello and a picture travel on streams of their own, so the picture may come first.
    if (stage_ == Stage::Established || stage_ == Stage::Ended) {
      stage_upload(std::move(*done.id), std::move(done.body));
    } else if (early_bytes_ + done.body.size() <= kUploadLimit) {
      early_bytes_ += done.body.size();
      early_uploads_.emplace_back(std::move(*done.id), std::move(done.body));
    }
  }
  close_when_idle();
}

void Session::stage_upload(std::string id, std::string body) {
  if (!staging_) return;
  if (!is_valid_stream_id(id)) return log_line("p2p: 收到非法上传标识的文件流，已丢弃");
  service_.store_upload(std::move(id), *staging_, std::move(body));
}

const char* Session::failed_step(std::int64_t stream, const OutgoingFile& file) const {
  const std::uint64_t unsent = connection_->unsent_bytes(stream);
  return unsent > file.body_size ? "写文件流标识失败"
         : unsent > 0            ? "写文件字节失败"
                                 : "收尾文件流失败";
}

void Session::send_file(std::string request_id, std::string bytes,
                        std::function<void(CoreResult<>)> done,
                        std::shared_ptr<std::atomic_bool> cancelled) {
  if (connection_->is_closed()) {
    return done(std::unexpected(CoreError::caused("打开文件流失败", "连接已关闭")));
  }
  open_file_stream(std::move(request_id), std::move(bytes), std::move(done), std::move(cancelled));
}

void Session::cancel_file(const std::shared_ptr<std::atomic_bool>& cancelled) {
  const auto sending = std::ranges::find_if(
      outgoing_, [&](const auto& entry) { return entry.second.cancelled == cancelled; });
  if (sending == outgoing_.end()) return;
  const auto [stream, file] = std::move(*sending);
  outgoing_.erase(sending);
  const char* step = failed_step(stream, file);
  connection_->stop_stream(stream, 0);
  file.done(std::unexpected(CoreError::caused(step, "发送已取消")));
}

// The phone gives room for another stream as each one ends, so a send may wait for its turn.
void Session::open_file_stream(std::string request_id, std::string bytes,
                               std::function<void(CoreResult<>)> done,
                               std::shared_ptr<std::atomic_bool> cancelled) {
  if (connection_->is_closed()) {
    return done(std::unexpected(CoreError::caused("打开文件流失败", "连接已关闭")));
  }
  if (cancelled && cancelled->load()) {
    return done(std::unexpected(CoreError::caused("打开文件流失败", "发送已取消")));
  }
  auto stream = connection_->open_uni_stream();
  if (!stream) {
    auto timer = std::make_shared<boost::asio::steady_timer>(service_.loop_.context(), 5ms);
    timer->async_wait([this_ = shared_from_this(), timer, request_id = std::move(request_id),
                       bytes = std::move(bytes), done = std::move(done),
                       cancelled = std::move(cancelled)](auto) mutable {
      this_->open_file_stream(std::move(request_id), std::move(bytes), std::move(done),
                              std::move(cancelled));
    });
    return;
  }
  outgoing_[*stream] = {std::move(done), bytes.size(), std::move(cancelled)};
  connection_->write(*stream, request_id + "\n");
  connection_->write(*stream, std::move(bytes), true);
}

}  // namespace pelmora::remote
