#include "core/net/curl/multi.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/net/curl/easy.h"
#include "core/platform/sockets.h"

namespace pelmora::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

/// Beyond this many open connections, one that falls idle is closed. It limits no transfer.
constexpr long kPooledConnections = 256;
/// Enough for the transfers that a loop runs at once in a busy moment. One more that ends is
/// destroyed, so that a thousand streams at once leave no thousand handles behind.
constexpr std::size_t kIdleHandles = 16;
/// Beyond this many addresses the parsed ones are forgotten, since the tools choose the paths.
constexpr std::size_t kParsedAddresses = 32;
/// As libcurl parses an address itself, for handles that keep paths as they are.
constexpr unsigned kAddressFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

CURLM* new_multi() {
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = initialized == CURLE_OK ? curl_multi_init() : nullptr;
  if (!multi) throw std::runtime_error("libcurl could not be initialised");
  return multi;
}

/// Asked of the socket itself: lending it to Asio would register it with the poller and remove it
/// again, twice a request.
bool has_input(curl_socket_t socket) {
  return platform::has_pending_input(static_cast<platform::NativeSocket>(socket));
}

long info(CURL* easy, CURLINFO name) {
  long value = 0;
  curl_easy_getinfo(easy, name, &value);
  return value;
}

}  // namespace

CurlMulti::CurlMulti(asio::io_context& loop) : multi_(new_multi()), timer_(loop) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kPooledConnections);
  // On a shared HTTP/2 connection libcurl would buffer up to 32 MiB for each paused stream. With a
  // connection for each, TCP holds the server back, and no stream waits for another.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
}

CurlMulti::~CurlMulti() {
  idle_handles_.clear();
  while (!watches_.empty()) unwatch(watches_.begin()->first);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  curl_multi_cleanup(multi_);
}

void CurlMulti::add(CURL* easy, OnDone on_done) {
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return on_done(CURLE_FAILED_INIT);
  running_.emplace(easy, std::move(on_done));
}

void CurlMulti::remove(CURL* easy) {
  release_now(easy);
  if (running_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
}

std::optional<CurlMulti::PooledConnection> CurlMulti::take_pooled_connection(CURL* easy) {
  const auto pooled = pooled_connections_.extract(ends_of(easy));
  if (!pooled || info(easy, CURLINFO_NUM_CONNECTS) > 0) return std::nullopt;
  return pooled.mapped();
}

bool CurlMulti::has_stale_connection(curl_socket_t pooled, bool encrypted) {
  const auto watch = watches_.find(pooled);
  if (watch == watches_.end() || !watch->second->parked) return has_input(pooled);
  if (watch->second->stale) return true;
  // Whatever came in the pool woke the parked wait. Only TLS bytes that came with the answer's
  // last record, and that libcurl left unread, raised no readiness of their own.
  return encrypted && has_input(pooled);
}

std::unique_ptr<CurlEasy> CurlMulti::take_handle() {
  if (idle_handles_.empty()) {
    auto easy = std::make_unique<CurlEasy>();
    own_sockets(easy->get());
    return easy;
  }
  auto easy = std::move(idle_handles_.back());
  idle_handles_.pop_back();
  return easy;
}

void CurlMulti::give_back(std::unique_ptr<CurlEasy> easy, bool served) {
  if (!served || idle_handles_.size() >= kIdleHandles || !easy->can_be_reused()) return;
  // Now rather than at the next use, so that nothing of this transfer's request, such as its
  // headers and their credentials, stays in memory while the handle waits.
  easy->forget_request();
  if (easy->can_be_reused()) idle_handles_.push_back(std::move(easy));
}

std::shared_ptr<CURLU> CurlMulti::parsed_address(const std::string& address) {
  if (const auto known = parsed_addresses_.find(address); known != parsed_addresses_.end()) {
    return known->second;
  }
  if (parsed_addresses_.size() >= kParsedAddresses) parsed_addresses_.clear();
  std::shared_ptr<CURLU> parsed(curl_url(), curl_url_cleanup);
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), kAddressFlags)) {
    parsed = nullptr;
  }
  return parsed_addresses_.emplace(address, std::move(parsed)).first->second;
}

void CurlMulti::hold_request(CURL* easy, const PooledConnection& pooled) {
  // Only a socket of our own, whose closing we hear of.
  if (!pooled.http1 || !owned_.contains(pooled.socket)) return;
  release_now(easy);
  platform::hold_partial_segments(static_cast<platform::NativeSocket>(pooled.socket), true);
  held_.push_back({.easy = easy, .socket = pooled.socket});
}

void CurlMulti::release_request(CURL* easy) {
  if (!acting_) return release_now(easy);
  for (auto& held : held_) {
    if (held.easy == easy) held.releasing = true;
  }
}

void CurlMulti::release_now(CURL* easy) {
  std::erase_if(held_, [&](const Held& held) {
    if (held.easy != easy) return false;
    platform::hold_partial_segments(static_cast<platform::NativeSocket>(held.socket), false);
    return true;
  });
}

void CurlMulti::own_sockets(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t CurlMulti::on_open(void* self, curlsocktype, curl_sockaddr* address) {
  const auto socket = static_cast<curl_socket_t>(
      platform::open_socket(address->family, address->socktype, address->protocol));
  if (socket == CURL_SOCKET_BAD) return socket;
  // A program that the desktop starts has no business with its connections.
  platform::keep_from_children(static_cast<platform::NativeSocket>(socket));
  auto& multi = *static_cast<CurlMulti*>(self);
  // The system has just given out this number, so a watch under it belongs to a socket that is
  // gone, and the poller dropped it with its descriptor.
  multi.unwatch(socket);
  multi.owned_.insert(socket);
  return socket;
}

int CurlMulti::on_close(void* self, curl_socket_t socket) {
  // Out of the poller before the number is free for another socket.
  auto& multi = *static_cast<CurlMulti*>(self);
  multi.unwatch(socket);
  multi.owned_.erase(socket);
  // Closing sends what was held back.
  std::erase_if(multi.held_, [&](const Held& held) { return held.socket == socket; });
  std::erase_if(multi.pooled_connections_,
                [&](const auto& pooled) { return pooled.second.socket == socket; });
  return platform::close_socket(static_cast<platform::NativeSocket>(socket)) ? 0 : 1;
}

CurlMulti::ConnectionEnds CurlMulti::ends_of(CURL* easy) {
  const auto text = [&](CURLINFO name) {
    const char* value = nullptr;
    curl_easy_getinfo(easy, name, &value);
    return std::string(value ? value : "");
  };
  return {.local_ip = text(CURLINFO_LOCAL_IP),
          .local_port = info(easy, CURLINFO_LOCAL_PORT),
          .primary_ip = text(CURLINFO_PRIMARY_IP),
          .primary_port = info(easy, CURLINFO_PRIMARY_PORT)};
}

void CurlMulti::note_pooled_connection(CURL* easy) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket);
  if (socket == CURL_SOCKET_BAD) return;
  const long version = info(easy, CURLINFO_HTTP_VERSION);
  pooled_connections_[ends_of(easy)] = {
      .socket = socket,
      .http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1};
}

int CurlMulti::on_socket(CURL*, curl_socket_t socket, int wanted, void* self, void*) {
  auto& multi = *static_cast<CurlMulti*>(self);
  if (wanted != CURL_POLL_REMOVE) {
    multi.watch(socket, wanted);
  } else if (const auto watch = multi.watches_.find(socket);
             watch != multi.watches_.end() && watch->second->owned) {
    multi.park(watch->second);
  } else {
    multi.unwatch(socket);
  }
  return 0;
}

int CurlMulti::on_timer(CURLM*, long milliseconds, void* self) {
  auto& multi = *static_cast<CurlMulti*>(self);
  const auto on_due = [weak = multi.weak_from_this()](boost::system::error_code cancelled = {}) {
    if (const auto alive = weak.lock(); alive && !cancelled) alive->advance(CURL_SOCKET_TIMEOUT, 0);
  };
  if (milliseconds < 0) {
    multi.timer_.cancel();
  } else if (milliseconds == 0) {
    asio::post(multi.executor(), on_due);
  } else {
    multi.timer_.expires_after(std::chrono::milliseconds(milliseconds));
    multi.timer_.async_wait(on_due);
  }
  return 0;
}

void CurlMulti::watch(curl_socket_t socket, int wanted) {
  auto& watch = watches_[socket];
  if (!watch) watch = std::make_shared<Watch>(Watch{tcp::socket(executor())});
  // A request whose body is under way, and whose answer is awaited. libcurl sends one piece of the
  // body a pass and then asks to write again, on a socket that has just taken that piece and most
  // likely takes the next one too: the next pass comes at once rather than through the poller,
  // whose wait would cost a call to change the socket's registration and one to wait.
  constexpr int kBoth = CURL_POLL_IN | CURL_POLL_OUT;
  const bool eager = acting_ && wanted == kBoth && !(watch->wanted & CURL_POLL_OUT) &&
                     watch->socket.is_open() && !(watch->awaited & CURL_POLL_OUT);
  // Back from the pool, still registered, and perhaps still waiting to read.
  watch->parked = watch->stale = false;
  if (!watch->socket.is_open()) {
    watch->owned = owned_.contains(socket);
    watch->awaited = 0;
    ++watch->round;
    boost::system::error_code error;
    watch->socket.assign(tcp::v4(), socket, error);  // The protocol means nothing to a wait.
    if (error) {
      // Fail the transfer, which would otherwise wait for ever.
      asio::post(executor(), [this, weak = std::weak_ptr(watch), socket] {
        if (!weak.expired()) advance(socket, CURL_CSELECT_ERR);
      });
    }
  }
  watch->wanted = wanted;
  await_readiness(watch, CURL_POLL_IN);
  if (eager) {
    eager_writes_.push_back(socket);
  } else {
    await_readiness(watch, CURL_POLL_OUT);
  }
}

void CurlMulti::unwatch(curl_socket_t socket) {
  const auto watch = watches_.extract(socket);
  boost::system::error_code ignored;
  if (watch) watch.mapped()->socket.release(ignored);
}

void CurlMulti::park(const std::shared_ptr<Watch>& watch) {
  // Starting a wait costs a call to the poller, so the wait to read goes on: in the pool it tells
  // of a stale connection, and at the next use it waits for the answer.
  watch->wanted = 0;
  watch->parked = true;
  watch->stale = false;
  await_readiness(watch, CURL_POLL_IN);
}

void CurlMulti::await_readiness(const std::shared_ptr<Watch>& watch, int direction) {
  const bool reading = direction == CURL_POLL_IN;
  const bool needed = (watch->wanted & direction) || (reading && watch->parked);
  if (!watch->socket.is_open() || !needed || (watch->awaited & direction)) return;
  watch->awaited |= direction;
  watch->socket.async_wait(
      reading ? tcp::socket::wait_read : tcp::socket::wait_write,
      [this, weak = std::weak_ptr(watch), direction, reading,
       round = watch->round](boost::system::error_code error) {
        const auto ready = weak.lock();  // A watch that is alive has a multi that is alive.
        if (!ready || ready->round != round) return;
        ready->awaited &= ~direction;
        if (error == asio::error::operation_aborted) return;
        if (ready->parked) {
          if (reading) leave_pool(*ready);
          return;
        }
        if (!(ready->wanted & direction)) return;
        const int event = reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        advance(ready->socket.native_handle(), error ? CURL_CSELECT_ERR : event);
        await_readiness(ready, direction);
      });
}

void CurlMulti::leave_pool(Watch& watch) {
  // Nothing that a pooled connection receives is an answer: the server has closed, or is about
  // to. The socket leaves the poller now, and the connection is passed over at its next use.
  watch.stale = true;
  watch.awaited = 0;
  ++watch.round;
  boost::system::error_code ignored;
  watch.socket.release(ignored);
}

void CurlMulti::advance(curl_socket_t socket, int events) {
  act(socket, events);
  // One pass at once for each socket that began to send a body, as if the poller had found it
  // writable. Where the socket took less than libcurl gave it, or libcurl has more to send, the
  // poller waits for it as before; so do sockets that begin to send in these passes.
  for (const curl_socket_t eager : std::exchange(eager_writes_, {})) {
    if (const auto found = watches_.find(eager);
        found != watches_.end() && (found->second->wanted & CURL_POLL_OUT)) {
      act(eager, CURL_CSELECT_OUT);
    }
    if (const auto found = watches_.find(eager); found != watches_.end()) {
      await_readiness(found->second, CURL_POLL_OUT);
    }
  }
  for (const curl_socket_t late : std::exchange(eager_writes_, {})) {
    if (const auto found = watches_.find(late); found != watches_.end()) {
      await_readiness(found->second, CURL_POLL_OUT);
    }
  }
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int count = 0;
  acting_ = true;
  curl_multi_socket_action(multi_, socket, events, &count);
  acting_ = false;
  if (!held_.empty()) {
    std::erase_if(held_, [](const Held& held) {
      if (held.releasing) {
        platform::hold_partial_segments(static_cast<platform::NativeSocket>(held.socket), false);
      }
      return held.releasing;
    });
  }
  while (const CURLMsg* message = curl_multi_info_read(multi_, &count)) {
    const CURLcode code = message->data.result;
    auto done = running_.extract(message->easy_handle);
    if (code == CURLE_OK) note_pooled_connection(done.key());
    release_now(done.key());
    curl_multi_remove_handle(multi_, done.key());
    done.mapped()(code);
  }
}

}  // namespace pelmora::net
