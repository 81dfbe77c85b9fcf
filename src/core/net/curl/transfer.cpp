#include "core/net/curl/transfer.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "core/base/text.h"
#include "core/net/curl/multi.h"

namespace pelmora::net {
namespace {

namespace asio = boost::asio;
using Kind = ClientError::Kind;

/// With this much unread, the socket is left alone and TCP holds the server back.
constexpr std::size_t kMaxUnread = 64 * 1024;
constexpr std::size_t kMaxHeadSize = 256 * 1024;
/// libcurl's least, for a room that is never used again.
constexpr long kReleasedUploadBufferSize = 16 * 1024;
/// A piece of the answer this large filled most of libcurl's room, so that another most likely
/// follows in the same pass: it gets room for one more, which then needs no second copy of it.
/// A slow answer's small pieces take room for themselves alone.
constexpr std::size_t kLargePiece = 8 * 1024;

SteadyTime now() {
  return std::chrono::steady_clock::now();
}

std::string_view headline(Kind kind) {
  switch (kind) {
    case Kind::InvalidRequest: return "invalid request to";
    case Kind::ProxySettings: return "no usable proxy for";
    case Kind::Dns: return "name lookup failed for";
    case Kind::Tcp: return "cannot connect to";
    case Kind::Tls: return "TLS handshake failed with";
    case Kind::Proxy: return "cannot open a tunnel to";
    case Kind::ConnectTimeout: return "timed out connecting to";
    case Kind::Timeout: return "timed out waiting for";
    case Kind::NoResponse: return "no response from";
    case Kind::Redirect: return "refused a redirect from";
    case Kind::Body: return "body interrupted in the exchange with";
    case Kind::TooLarge: return "response too large from";
    case Kind::Cancelled: return "cancelled the request to";
  }
  std::unreachable();
}

}  // namespace

CurlTransfer::CurlTransfer(std::shared_ptr<CurlMulti> multi, const ClientRequest& request,
                           SteadyTime started)
    : multi_(std::move(multi)),
      easy_(multi_->take_handle()),
      wake_(multi_->executor()),
      started_(started),
      limits_(request.limits),
      destination_(request.url.origin()),
      on_body_sent_(request.on_body_sent),
      head_{.url = request.url},
      pause_at_(kMaxUnread) {
  if (const auto* stream = std::get_if<UploadStream>(&request.body)) {
    upload_stream_ = *stream;
    upload_left_ = upload_stream_->length();
  } else {
    upload_bytes_ = std::get<SharedBytes>(request.body);
    if (upload_bytes_) upload_piece_ = *upload_bytes_;
    upload_left_ = upload_piece_.size();
  }
}

CurlTransfer::~CurlTransfer() {
  multi_->remove(easy_->get());
  multi_->give_back(std::move(easy_), outcome_ && outcome_->has_value());
}

ClientResult<> CurlTransfer::start(const ClientRequest& request, const std::optional<Url>& proxy,
                                   const std::optional<std::filesystem::path>& extra_ca_file) {
  if (proxy) destination_ += " through proxy " + proxy->host_and_port();
  encrypted_ = request.url.scheme() == "https" || (proxy && proxy->scheme() == "https");
  const std::string address = request.url.origin() + request.url.target();
  parsed_address_ = multi_->parsed_address(address);
  easy_->set_request(request, address, parsed_address_.get(), upload_left_);
  easy_->set_proxy(proxy);
  easy_->set_trust(extra_ca_file);
  set_data_callback<&CurlTransfer::on_upload>(CURLOPT_READFUNCTION, CURLOPT_READDATA);
  set_data_callback<&CurlTransfer::on_header>(CURLOPT_HEADERFUNCTION, CURLOPT_HEADERDATA);
  set_data_callback<&CurlTransfer::on_body>(CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA);
  easy_->set(CURLOPT_PREREQDATA, this);
  easy_->set(
      CURLOPT_PREREQFUNCTION, +[](void* self, char*, char*, int, int) {
        return static_cast<CurlTransfer*>(self)->on_connected();
      });
  if (const auto accepted = easy_->check_options(); !accepted) {
    return abort(Kind::InvalidRequest, accepted.error().message);
  }
  connect();
  return {};
}

void CurlTransfer::connect() {
  multi_->add(easy_->get(), [this](CURLcode code) { on_done(code); });
}

template <auto Method>
void CurlTransfer::set_data_callback(CURLoption function, CURLoption argument) {
  easy_->set(argument, this);
  easy_->set(
      function, +[](char* data, std::size_t size, std::size_t count, void* self) {
        return (static_cast<CurlTransfer*>(self)->*Method)(data, size * count);
      });
}

Task<ClientResult<ResponseHead>> CurlTransfer::read_head() {
  while (stage_ != Stage::ReadingBody && !outcome_) co_await await_progress();
  if (stage_ != Stage::ReadingBody) co_return std::unexpected(outcome_->error());
  release_spent_upload_buffer();
  co_return std::move(head_);
}

Task<ClientResult<std::string_view>> CurlTransfer::read() {
  restart_idle_wait();  // A slow reader's own time is not the server's silence.
  abort_if_overdue();
  release_spent_upload_buffer();
  if (arrived_.empty()) {
    // The caller is done with the last piece. A slow answer, beside a thousand others, holds no
    // room while it waits for the next.
    std::string().swap(handed_over_);
  }
  while (arrived_.empty() && !outcome_) co_await await_progress();
  if (arrived_.empty() && !*outcome_) co_return std::unexpected(outcome_->error());

  handed_over_.clear();
  handed_over_.swap(arrived_);
  if (download_paused_) resume();
  co_return handed_over_;
}

Task<std::optional<std::string_view>> CurlTransfer::peek_all(std::size_t max_size,
                                                             SteadyTime give_up) {
  restart_idle_wait();
  pause_at_ = std::max(kMaxUnread, max_size);
  if (download_paused_) resume();
  while (!outcome_ && arrived_.size() <= max_size && now() < give_up) {
    co_await await_progress(give_up);
  }
  pause_at_ = kMaxUnread;
  if (!outcome_ || !*outcome_ || arrived_.size() > max_size) co_return std::nullopt;
  co_return arrived_;
}

std::unexpected<ClientError> CurlTransfer::abort(Kind kind, std::string cause) {
  multi_->remove(easy_->get());
  set_failure(kind, {std::move(cause)});
  return std::unexpected(outcome_->error());
}

Task<> CurlTransfer::await_progress(SteadyTime give_up) {
  if (upload_starved_) {
    co_await pull_upload();
  } else {
    boost::system::error_code woken;
    wake_.expires_at(std::min(next_deadline(), give_up));
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
  if (!!(co_await asio::this_coro::cancellation_state).cancelled()) {
    abort(Kind::Cancelled, "the caller stopped waiting");
  }
  abort_if_overdue();
}

Task<> CurlTransfer::pull_upload() {
  const auto piece = co_await upload_stream_->next();
  if (outcome_) co_return;
  if (!piece) {
    abort(Kind::Body, piece.error().message);
  } else if (upload_left_ && (piece->empty() || piece->size() > *upload_left_)) {
    abort(Kind::Body, "the request body does not have its declared length");
  } else {
    upload_piece_ = *piece;
    if (piece->empty()) upload_stream_ = nullptr;
    restart_idle_wait();
    resume();
  }
}

/// Resumes both directions. One that is still blocked pauses again in its callback.
void CurlTransfer::resume() {
  upload_starved_ = download_paused_ = false;
  if (outcome_) return;
  if (const CURLcode code = curl_easy_pause(easy_->get(), CURLPAUSE_CONT)) {
    multi_->remove(easy_->get());
    on_done(code);
  }
}

void CurlTransfer::release_spent_upload_buffer() {
  if (upload_buffer_released_ || outcome_ || !upload_finished_) return;
  curl_off_t sent = 0;
  curl_easy_getinfo(easy_->get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  if (static_cast<std::uint64_t>(sent) != upload_handed_over_) return;
  // libcurl keeps the room in which it sends the body until the transfer ends, while an answer
  // may stream for minutes. Setting the size frees that room, and nothing is left in it to send.
  upload_buffer_released_ = true;
  easy_->set(CURLOPT_UPLOAD_BUFFERSIZE, kReleasedUploadBufferSize);
}

void CurlTransfer::note_progress() {
  restart_idle_wait();
  wake_.cancel();
}

void CurlTransfer::restart_idle_wait() {
  // The clock is read only where a limit needs it: a turn passes here several times.
  if (limits_.read_idle) last_progress_ = now();
}

SteadyTime CurlTransfer::next_deadline() const {
  auto deadline = limits_.total ? started_ + *limits_.total : SteadyTime::max();
  if (limits_.read_idle && stage_ != Stage::Connecting) {
    deadline = std::min(deadline, last_progress_ + *limits_.read_idle);
  }
  return deadline;
}

void CurlTransfer::abort_if_overdue() {
  const SteadyTime deadline = next_deadline();
  if (outcome_ || deadline == SteadyTime::max() || now() < deadline) return;
  abort(stage_ == Stage::Connecting ? Kind::ConnectTimeout : Kind::Timeout, "time limit reached");
}

void CurlTransfer::set_failure(Kind kind, std::vector<std::string> causes,
                               platform::SocketFailure socket_failure) {
  outcome_ =
      fail_request(kind, fmt::format("{} {}", headline(kind), destination_), std::move(causes));
  outcome_->error().socket_failure = socket_failure;
}

int CurlTransfer::on_connected() {
  // libcurl sends a request again when a pooled connection closes without an answer. The server
  // may have acted on the first, and a model request is paid for each time.
  if (stage_ != Stage::Connecting) return CURL_PREREQFUNC_ABORT;
  const auto pooled = multi_->take_pooled_connection(easy_->get());
  if (pooled && multi_->has_stale_connection(pooled->socket, encrypted_)) {
    return CURL_PREREQFUNC_ABORT;
  }
  stage_ = Stage::AwaitingHead;
  // The head and the body's pieces share segments, where the body is all there.
  if (pooled && upload_bytes_ && upload_left_ > 0U) multi_->hold_request(easy_->get(), *pooled);
  note_progress();
  return CURL_PREREQFUNC_OK;
}

std::size_t CurlTransfer::on_upload(char* buffer, std::size_t capacity) {
  note_progress();
  if (upload_piece_.empty() && upload_stream_ && upload_left_ != 0U) {
    upload_starved_ = true;
    return CURL_READFUNC_PAUSE;
  }
  const std::size_t size = upload_piece_.copy(buffer, capacity);
  upload_piece_.remove_prefix(size);
  upload_handed_over_ += size;
  if (upload_left_) *upload_left_ -= size;
  if (size == 0 || upload_left_ == 0U) {
    upload_finished_ = true;
    upload_bytes_.reset();
    multi_->release_request(easy_->get());
    if (on_body_sent_) std::exchange(on_body_sent_, nullptr)();
  }
  return size;
}

std::size_t CurlTransfer::on_header(char* data, std::size_t size) {
  if (stage_ == Stage::ReadingBody) return size;  // A trailer.
  head_size_ += size;
  if (head_size_ > kMaxHeadSize) return CURL_WRITEFUNC_ERROR;

  const auto line = trim_end({data, size}, " \t\r\n");
  if (!line.empty()) {
    // The status line and obsolete continuation lines start with no token and colon.
    if (const auto field = split_once(line, ":"); field && is_http_token(field->first)) {
      head_.headers.add(field->first, trim_start(field->second, " \t"));
    }
    return size;
  }

  long status = 0;
  curl_easy_getinfo(easy_->get(), CURLINFO_RESPONSE_CODE, &status);
  if (status / 100 == 1) {
    head_.headers = {};  // An interim answer; the real one follows.
  } else {
    head_.status = static_cast<int>(status);
    head_.latency = now() - started_;
    stage_ = Stage::ReadingBody;
  }
  note_progress();
  return size;
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size) {
  if (arrived_.size() > pause_at_) {
    download_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (arrived_.empty() && size >= kLargePiece) arrived_.reserve(2 * size);
  arrived_.append(data, size);
  note_progress();
  return size;
}

void CurlTransfer::on_done(CURLcode code) {
  // The connection was stale. It is gone now, and nothing has been sent yet.
  if (stage_ == Stage::Connecting && code == CURLE_ABORTED_BY_CALLBACK) return connect();

  wake_.cancel();
  if (stage_ == Stage::Connecting) {
    set_failure(easy_->classify_connect_failure(code), easy_->causes_of(code),
                easy_->socket_failure_of(code));
  } else if (stage_ == Stage::AwaitingHead) {
    const bool closed =
        code == CURLE_OK || code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_SEND_FAIL_REWIND;
    set_failure(Kind::NoResponse,
                closed ? std::vector<std::string>{"connection closed"} : easy_->causes_of(code),
                easy_->socket_failure_of(code));
  } else if (code != CURLE_OK) {
    set_failure(Kind::Body, easy_->causes_of(code), easy_->socket_failure_of(code));
  } else {
    outcome_.emplace();
  }
}

}  // namespace pelmora::net
