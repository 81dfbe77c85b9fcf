#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

namespace pelmora::net {

class CurlEasy;

/// Drives libcurl's transfers from an Asio loop, and holds their pool of connections. libcurl says
/// which sockets and which time it waits for; this tells it when they come.
class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  using OnDone = std::move_only_function<void(CURLcode)>;

  explicit CurlMulti(boost::asio::io_context& loop);
  ~CurlMulti();

  boost::asio::any_io_executor executor() { return timer_.get_executor(); }

  /// Starts a transfer. It is removed again before `on_done` is called.
  void add(CURL* easy, OnDone on_done);
  /// Aborts a transfer if it is still running; its `on_done` is not called.
  void remove(CURL* easy);

  struct PooledConnection {
    curl_socket_t socket;
    /// It has served HTTP/1.x, rather than HTTP/2.
    bool http1;
  };
  /// The pooled connection that `easy` is about to use, as it is about to send its request; none
  /// on a new connection.
  std::optional<PooledConnection> take_pooled_connection(CURL* easy);
  /// Whether that pooled connection received anything while it was idle, which is how a TLS
  /// server says that it has closed. libcurl 7.88 takes those bytes for a sign of life, and relies
  /// on sending the request a second time. `encrypted` when the connection speaks TLS, to the
  /// server or to a proxy.
  bool has_stale_connection(curl_socket_t pooled, bool encrypted);

  /// A handle for a transfer: one that has served, or a new one. Making and ending a handle, or
  /// resetting one, costs more than setting up one that has served.
  std::unique_ptr<CurlEasy> take_handle();
  /// For the next transfer, where `served` says that the transfer ended with its whole answer;
  /// a handle that failed or was stopped is ended, since libcurl keeps some of what went wrong
  /// (such as how often it retried) until the handle is reset. The handle must not be running.
  void give_back(std::unique_ptr<CurlEasy> easy, bool served);

  /// `address` as libcurl parses it, as it was for an earlier transfer to the same one; null where
  /// libcurl refuses it, which the transfer then reports. libcurl reads it, and never changes it.
  std::shared_ptr<CURLU> parsed_address(const std::string& address);

  /// Holds back the partial segments of the request that `easy` is about to send on its pooled
  /// connection, until `release_request`: libcurl sends the head alone and the body in pieces of
  /// its room, each of which would otherwise end in a segment of its own. Only for a body that is
  /// there whole, since a held piece waits for the next, or for 200 ms; and only on HTTP/1.x,
  /// since over HTTP/2 the server may wait for the held bytes before it opens its window, and
  /// libcurl writes there as it reads.
  void hold_request(CURL* easy, const PooledConnection& pooled);
  /// Sends what is held back once libcurl's pass is over: libcurl sends the piece that its read
  /// callback gives it after the callback has returned. A transfer that ends is released too.
  void release_request(CURL* easy);

 private:
  /// One of libcurl's sockets, lent to Asio only to be waited on.
  struct Watch {
    boost::asio::ip::tcp::socket socket;
    /// Sets of CURL_POLL_IN and CURL_POLL_OUT: what libcurl wants, and what Asio is waiting for.
    int wanted = 0;
    int awaited = 0;
    /// Counts the times the socket was registered with the poller. A wait from an earlier time
    /// ends without effect.
    unsigned round = 0;
    /// A connection's socket, which the multi opened and will close. It stays registered with the
    /// poller while the connection waits in the pool.
    bool owned = false;
    /// Its connection waits in the pool.
    bool parked = false;
    /// In the pool, something arrived or the peer closed.
    bool stale = false;
  };

  static int on_socket(CURL*, curl_socket_t socket, int wanted, void* self, void*);
  static int on_timer(CURLM*, long milliseconds, void* self);
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* self, curl_socket_t socket);

  void watch(curl_socket_t socket, int wanted);
  void unwatch(curl_socket_t socket);
  /// Keeps an idle connection's socket registered, and notes whatever wakes it there.
  void park(const std::shared_ptr<Watch>& watch);
  void await_readiness(const std::shared_ptr<Watch>& watch, int direction);
  void leave_pool(Watch& watch);
  void advance(curl_socket_t socket, int events);
  /// Tells libcurl of `events` on `socket`, then ends the transfers that are done.
  void act(curl_socket_t socket, int events);
  void note_pooled_connection(CURL* easy);
  /// Lets the multi open and close `easy`'s connections, so that their sockets stay with the
  /// poller while they wait in the pool.
  void own_sockets(CURL* easy);
  /// Sends what `held_` holds back for `easy`, now.
  void release_now(CURL* easy);

  CURLM* multi_;
  boost::asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  /// The sockets of connections, opened here and closed here.
  std::unordered_set<curl_socket_t> owned_;
  std::unordered_map<CURL*, OnDone> running_;
  /// A connection told by its two ends, since libcurl does not tell a running transfer's socket.
  /// The local port alone is not enough: the system gives one port to connections to different
  /// servers.
  struct ConnectionEnds {
    std::string local_ip;
    long local_port;
    std::string primary_ip;
    long primary_port;
    auto operator<=>(const ConnectionEnds&) const = default;
  };
  static ConnectionEnds ends_of(CURL* easy);
  std::map<ConnectionEnds, PooledConnection> pooled_connections_;
  /// By their text. Most transfers go where the one before went.
  std::unordered_map<std::string, std::shared_ptr<CURLU>> parsed_addresses_;
  /// Handles that have served, with the last given back at the end.
  std::vector<std::unique_ptr<CurlEasy>> idle_handles_;
  /// libcurl is at work in `curl_multi_socket_action`, and `advance` returns after it.
  bool acting_ = false;
  /// Requests whose partial segments are held back, and whether that ends after this pass. A
  /// handful at most: those whose bodies are under way.
  struct Held {
    CURL* easy;
    curl_socket_t socket;
    bool releasing = false;
  };
  std::vector<Held> held_;
  /// Sockets that began to send a request's body in this pass and try the next piece at once.
  std::vector<curl_socket_t> eager_writes_;
};

}  // namespace pelmora::net
