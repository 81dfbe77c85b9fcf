#include "features/p2p/relay/relay_link.h"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/base/log.h"
#include "features/p2p/relay/relay_protocol.h"

namespace pelmora::p2p::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Beyond this many queued frames, datagrams are dropped.
constexpr std::size_t kQueueLimit = 512;

struct Url {
  std::string host;
  std::string port;
  std::string target;
};

std::optional<Url> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  Url out{.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
  std::size_t colon = authority.rfind(':');
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    colon = authority.size() > close + 1 && authority[close + 1] == ':' ? close + 1
                                                                        : std::string_view::npos;
  } else {
    out.host = std::string(authority.substr(0, colon));
  }
  out.port = colon == std::string_view::npos ? "443" : std::string(authority.substr(colon + 1));
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

}  // namespace

struct RelayLink::State : std::enable_shared_from_this<RelayLink::State> {
  using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  State(asio::io_context& context_in, NodeSecretKey key_in, RelayConfig config_in,
        Received received_in)
      : context(context_in),
        key(std::move(key_in)),
        config(std::move(config_in)),
        received(std::move(received_in)),
        wake(context_in),
        tls(asio::ssl::context::tls_client) {
    tls.set_default_verify_paths();
    if (!config.extra_ca_pem.empty()) {
      boost::system::error_code ignored;
      tls.add_certificate_authority(asio::buffer(config.extra_ca_pem), ignored);
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    auto backoff = 200ms;
    while (!stopped) {
      try {
        co_await session();
        backoff = 200ms;
      } catch (const std::exception& error) {
        if (!stopped) log_line(fmt::format("p2p: 中继连接失败: {}: {}", config.url, error.what()));
      }
      set_registered(false);
      socket.reset();
      if (stopped) break;
      asio::steady_timer pause(context, backoff);
      co_await pause.async_wait(asio::use_awaitable);
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, 5s);
    }
  }

  asio::awaitable<void> session() {
    const auto url = parse_url(config.url);
    if (!url) throw std::runtime_error("中继地址不是 wss:// URL");
    tcp::resolver resolver(context);
    const auto addresses =
        co_await resolver.async_resolve(url->host, url->port, asio::use_awaitable);
    socket = std::make_unique<Socket>(context, tls);
    Socket& ws = *socket;
    beast::get_lowest_layer(ws).expires_after(10s);
    co_await beast::get_lowest_layer(ws).async_connect(addresses, asio::use_awaitable);
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url->host.c_str())) {
      throw std::runtime_error("SNI");
    }
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(url->host));
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    beast::get_lowest_layer(ws).expires_never();
    // Pings keep NAT mappings open and find a link that died without a word within seconds.
    ws.set_option(websocket::stream_base::timeout{
        .handshake_timeout = 10s, .idle_timeout = 10s, .keep_alive_pings = true});
    ws.binary(true);
    ws.read_message_max(64 * 1024);
    co_await ws.async_handshake(url->host, url->target, asio::use_awaitable);

    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    auto challenge = decode(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (!challenge || !std::holds_alternative<Challenge>(*challenge)) {
      throw std::runtime_error("中继没有发出挑战");
    }
    const auto asked = std::chrono::steady_clock::now();
    const std::string answer = encode(answer_challenge(key, std::get<Challenge>(*challenge).nonce));
    co_await ws.async_write(asio::buffer(answer), asio::use_awaitable);
    co_await ws.async_read(buffer, asio::use_awaitable);
    auto outcome = decode(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (!outcome || !std::holds_alternative<Registered>(*outcome)) {
      throw std::runtime_error("中继拒绝了注册");
    }
    measured = std::chrono::steady_clock::now() - asked;
    set_registered(true);

    asio::co_spawn(context, write_loop(shared_from_this(), socket.get()), asio::detached);
    for (;;) {
      co_await ws.async_read(buffer, asio::use_awaitable);
      auto frame = decode(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (frame && std::holds_alternative<Inbound>(*frame) && received) {
        const auto& inbound = std::get<Inbound>(*frame);
        received(inbound.peer, inbound.datagram);
      }
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<State> self, Socket* ws) {
    try {
      while (!self->stopped && self->socket.get() == ws) {
        if (self->queue.empty()) {
          self->wake.expires_at(asio::steady_timer::time_point::max());
          boost::system::error_code ignored;
          co_await self->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          continue;
        }
        std::string frame = std::move(self->queue.front());
        self->queue.pop_front();
        co_await ws->async_write(asio::buffer(frame), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      // The reading side sees the failure and reconnects.
    }
  }

  void set_registered(bool now) {
    if (registered == now) return;
    registered = now;
    if (!now) queue.clear();
    if (changed) changed(now);
  }

  asio::io_context& context;
  NodeSecretKey key;
  RelayConfig config;
  Received received;
  std::function<void(bool)> changed;
  asio::steady_timer wake;
  asio::ssl::context tls;
  std::unique_ptr<Socket> socket;
  std::deque<std::string> queue;
  bool registered = false;
  bool stopped = false;
  bool started = false;
  std::optional<std::chrono::nanoseconds> measured;
};

RelayLink::RelayLink(asio::io_context& context, NodeSecretKey key, RelayConfig config,
                     Received received)
    : state_(std::make_shared<State>(context, std::move(key), std::move(config),
                                     std::move(received))) {}

RelayLink::~RelayLink() {
  stop();
}

void RelayLink::start() {
  if (state_->started) return;
  state_->started = true;
  asio::co_spawn(state_->context, state_->run(), asio::detached);
}

void RelayLink::stop() {
  state_->stopped = true;
  state_->received = nullptr;
  state_->changed = nullptr;
  state_->wake.cancel();
  if (state_->socket) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*state_->socket).socket().close(ignored);
  }
}

void RelayLink::reconnect() {
  if (state_->socket) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*state_->socket).socket().close(ignored);
  }
}

const std::string& RelayLink::url() const {
  return state_->config.url;
}

bool RelayLink::registered() const {
  return state_->registered;
}

std::optional<std::chrono::nanoseconds> RelayLink::latency() const {
  return state_->measured;
}

void RelayLink::on_state(std::function<void(bool)> changed) {
  state_->changed = std::move(changed);
}

void RelayLink::send(const EndpointId& peer, std::string datagram) {
  if (!state_->registered || state_->queue.size() >= kQueueLimit) return;
  state_->queue.push_back(encode(Outbound{peer, std::move(datagram)}));
  state_->wake.cancel();
}

}  // namespace pelmora::p2p::relay
