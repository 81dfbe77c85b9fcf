/*
 * Keeps one node registered at a relay and moves datagrams over that registration. Coroutines on
 * one Asio context share a State: run() repeats session() with growing pauses, session() does the
 * handshake and then reads, and a write loop started for each registered session drains the queue
 * that send() fills. The coroutines hold the State by shared_ptr, so it can outlive the RelayLink
 * until they finish. Nothing here locks, so the calls must come from that same context.
 */
#include "features/p2p/relay/relay_link.h"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/log.h"
#include "core/net/secure_websocket.h"
#include "core/net/url.h"
#include "features/p2p/relay/relay_protocol.h"

namespace pelmora::p2p::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Beyond this many queued frames, datagrams are dropped.
constexpr std::size_t kQueueLimit = 512;

// The node names a relay in the URL's one spelling, in its address and its network profile, and
// connects to that; a text that is no URL stays as it is and fails when the link connects.
RelayConfig serialised(RelayConfig config) {
  if (auto url = net::Url::parse(config.url)) config.url = url->text();
  return config;
}

}  // namespace

struct RelayLink::State : std::enable_shared_from_this<RelayLink::State> {
  State(asio::io_context& context_in, NodeSecretKey key_in, RelayConfig config_in,
        Received received_in)
      : context(context_in),
        key(std::move(key_in)),
        config(std::move(config_in)),
        received(std::move(received_in)),
        wake(context_in) {}

  // Owns the retries. While no session registers, the pauses double up to a ceiling: 200, 400,
  // 800, 1600, 3200 and then 5000 ms. A stop during a pause is noticed when the pause runs out.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    auto backoff = 200ms;
    while (!stopped) {
      try {
        co_await session();
      } catch (const std::exception& error) {
        if (!stopped) log_line(fmt::format("p2p: 中继连接失败: {}: {}", config.url, error.what()));
      }
      // A session ends only by failing, so the pause starts afresh after one that registered:
      // the relay had been reachable, and a relay that restarts is back within moments.
      if (registered) backoff = 200ms;
      // Must follow the test above, which needs the old value, and precede the pause, so that
      // send() queues nothing while there is no link.
      set_registered(false);
      socket.reset();
      if (stopped) break;
      asio::steady_timer pause(context, backoff);
      co_await pause.async_wait(asio::use_awaitable);
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, 5s);
    }
  }

  asio::awaitable<void> session() {
    // Assigned only once connected; until then reconnect() finds nothing to cut.
    socket = std::make_unique<net::SecureWebSocket>(co_await net::SecureWebSocket::connect(
        {.url = config.url,
         .extra_ca_pem = config.extra_ca_pem,
         .limits = {.max_message = 64 * 1024, .idle_timeout = 10s}}));
    net::SecureWebSocket& ws = *socket;

    auto challenge = decode(co_await ws.read());
    if (!challenge || !std::holds_alternative<Challenge>(*challenge)) {
      throw std::runtime_error("中继没有发出挑战");
    }
    const auto asked = std::chrono::steady_clock::now();
    co_await ws.write(encode(answer_challenge(key, std::get<Challenge>(*challenge).nonce)));
    auto outcome = decode(co_await ws.read());
    // A Refused frame ends here too, so a refusal is retried like any other failure.
    if (!outcome || !std::holds_alternative<Registered>(*outcome)) {
      throw std::runtime_error("中继拒绝了注册");
    }
    measured = std::chrono::steady_clock::now() - asked;
    set_registered(true);

    asio::co_spawn(context, write_loop(shared_from_this(), socket.get()), asio::detached);
    for (;;) {
      auto frame = decode(co_await ws.read());
      // Frames of other kinds, and those that do not decode, are skipped without ending the
      // session. `received` is empty after stop() or when the owner passed none.
      if (frame && std::holds_alternative<Inbound>(*frame) && received) {
        const auto& inbound = std::get<Inbound>(*frame);
        received(inbound.peer, inbound.datagram);
      }
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<State> self, net::SecureWebSocket* ws) {
    try {
      while (!self->stopped && self->socket.get() == ws) {
        if (self->queue.empty()) {
          // A wait without end, which send() and stop() cancel. Setting the expiry also cancels a
          // wait left over from an earlier session's loop, which then sees that the socket is no
          // longer its own and ends.
          self->wake.expires_at(asio::steady_timer::time_point::max());
          boost::system::error_code ignored;
          co_await self->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          continue;
        }
        // Taken out before the write suspends, because a lost link clears the queue meanwhile.
        std::string frame = std::move(self->queue.front());
        self->queue.pop_front();
        co_await ws->write(std::move(frame));
      }
    } catch (const std::exception&) {
      // The reading side sees the failure and reconnects.
    }
  }

  // Reports changes only. The queue is emptied on a loss so that the next session does not begin
  // with stale datagrams.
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
  std::unique_ptr<net::SecureWebSocket> socket;
  std::deque<std::string> queue;
  bool registered = false;
  bool stopped = false;
  bool started = false;
  // Runs from just before the answer is written until Registered is read; it keeps its value after
  // a loss.
  std::optional<std::chrono::nanoseconds> measured;
};

RelayLink::RelayLink(asio::io_context& context, NodeSecretKey key, RelayConfig config,
                     Received received)
    : state_(std::make_shared<State>(context, std::move(key), serialised(std::move(config)),
                                     std::move(received))) {}

RelayLink::~RelayLink() {
  stop();
}

void RelayLink::start() {
  if (state_->started) return;
  state_->started = true;
  asio::co_spawn(state_->context, state_->run(), asio::detached);
}

// Final, since nothing clears `stopped` again. The callbacks are dropped before the socket is cut,
// so the loss that follows is not reported to an owner that may be gone.
void RelayLink::stop() {
  state_->stopped = true;
  state_->received = nullptr;
  state_->changed = nullptr;
  state_->wake.cancel();
  if (state_->socket) state_->socket->cut();
}

// Leaves the rest to run(), which after a registered session tries again in 200 ms. During a pause
// there is no socket, so the call does nothing and the pause is not shortened.
void RelayLink::reconnect() {
  if (state_->socket) state_->socket->cut();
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
