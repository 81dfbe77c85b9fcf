#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "core/net/curl/easy.h"
#include "core/net/http_client.h"

namespace pelmora::net {

/// One request and its answer, without redirects. libcurl's callbacks fill it, and one coroutine
/// at a time waits on it.
class CurlTransfer {
 public:
  /// The total time limit counts from `started`.
  CurlTransfer(std::shared_ptr<CurlMulti> multi, const ClientRequest& request, SteadyTime started);
  ~CurlTransfer();

  ClientResult<> start(const ClientRequest& request, const std::optional<Url>& proxy,
                       const std::optional<std::filesystem::path>& extra_ca_file);

  Task<ClientResult<ResponseHead>> read_head();
  Task<ClientResult<std::string_view>> read();
  /// libcurl reports the end of an answer in the same pass as its last bytes, so a reader often
  /// knows it with them.
  bool ready() const { return !arrived_.empty() || outcome_; }
  bool ended() const { return arrived_.empty() && outcome_ && *outcome_; }
  Task<std::optional<std::string_view>> peek_all(std::size_t max_size, SteadyTime give_up);

  /// Ends the transfer. Later reads fail with the error that is returned.
  std::unexpected<ClientError> abort(ClientError::Kind kind, std::string cause);

 private:
  enum class Stage { Connecting, AwaitingHead, ReadingBody };

  // libcurl's callbacks.
  int on_connected();
  std::size_t on_upload(char* buffer, std::size_t capacity);
  std::size_t on_header(char* data, std::size_t size);
  std::size_t on_body(char* data, std::size_t size);
  void on_done(CURLcode code);

  template <auto Method>
  void set_data_callback(CURLoption function, CURLoption argument);

  void connect();
  /// Returns when something may have changed, at `give_up` at the latest.
  Task<> await_progress(SteadyTime give_up = SteadyTime::max());
  Task<> pull_upload();
  void resume();
  void release_spent_upload_buffer();
  void note_progress();
  /// Progress, of the server or of the reader, from which the time limit for silence counts anew.
  void restart_idle_wait();
  void abort_if_overdue();
  SteadyTime next_deadline() const;
  void set_failure(ClientError::Kind kind, std::vector<std::string> causes,
                   platform::SocketFailure socket_failure = platform::SocketFailure::None);

  const std::shared_ptr<CurlMulti> multi_;
  /// From the multi's pool, and given back at the end.
  std::unique_ptr<CurlEasy> easy_;
  /// libcurl reads it until the transfer ends.
  std::shared_ptr<CURLU> parsed_address_;
  /// Expires at the next deadline, and is cancelled to wake the coroutine before.
  boost::asio::steady_timer wake_;
  const SteadyTime started_;
  const TimeLimits limits_;
  SteadyTime last_progress_;
  /// "https://example.com through proxy 127.0.0.1:8080", for errors.
  std::string destination_;
  /// TLS to the server or to the proxy.
  bool encrypted_ = false;

  Stage stage_ = Stage::Connecting;
  /// Absent while the transfer runs.
  std::optional<ClientResult<>> outcome_;

  SharedBytes upload_bytes_;
  /// Null once it has given its last piece.
  UploadStream upload_stream_;
  std::optional<std::uint64_t> upload_left_;
  std::string_view upload_piece_;
  std::function<void()> on_body_sent_;
  bool upload_starved_ = false;
  std::uint64_t upload_handed_over_ = 0;
  /// libcurl has been given all of the body.
  bool upload_finished_ = false;
  bool upload_buffer_released_ = false;

  ResponseHead head_;
  std::size_t head_size_ = 0;
  /// Two buffers trade places: one fills while the caller looks at the other.
  std::string arrived_;
  std::string handed_over_;
  std::size_t pause_at_;
  bool download_paused_ = false;
};

}  // namespace pelmora::net
