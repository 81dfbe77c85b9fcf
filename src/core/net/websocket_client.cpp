#include "core/net/websocket_client.h"

#include <variant>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/base/text.h"
#include "core/net/url.h"

namespace pelmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

bool is_visible_text(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return c == '\t' || (c >= 0x21 && c <= 0x7E) || c == ' '; });
}

/// The server answered, but not as the opening handshake asks.
std::unexpected<Error> refused(std::string message) {
  return std::unexpected(
      Error{std::move(message), std::make_error_code(std::errc::protocol_error)});
}

/// A sub-protocol in the answer must be one of those we offered.
Result<> check_protocol(const websocket::response_type& answer,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto found = answer.find(beast::http::field::sec_websocket_protocol);
  if (found == answer.end()) return {};
  const std::string_view chosen(found->value().data(), found->value().size());
  if (!is_visible_text(chosen)) return refused("WebSocket 子协议无效");
  for (const auto& [name, value] : headers) {
    if (!equals_ignoring_ascii_case(name, "sec-websocket-protocol")) continue;
    for (const std::string_view offered : split(value, ",")) {
      if (trim(offered) == chosen) return {};
    }
  }
  return refused("WebSocket 子协议不符");
}

/// The upgrade must name the WebSocket protocol alone (a list that merely holds it is not an
/// answer to our request).
Result<> check_upgrade(const websocket::response_type& answer) {
  const auto found = answer.find(beast::http::field::upgrade);
  const std::string_view upgrade =
      found == answer.end() ? std::string_view() : std::string_view(found->value());
  if (!is_visible_text(upgrade) || !equals_ignoring_ascii_case(upgrade, "websocket")) {
    return refused("WebSocket 升级应答无效");
  }
  return {};
}

template <class Stream>
Task<Result<>> handshake(Stream& stream, const Url& url,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type answer;
  boost::system::error_code error;
  co_await stream.async_handshake(answer, url.host_and_port(), url.target(),
                                  asio::redirect_error(asio::use_awaitable, error));
  if (error == websocket::condition::handshake_failed) {
    co_return refused("WebSocket 握手失败: " + error.message());
  }
  if (error) co_return fail("WebSocket 握手失败: " + error.message());
  CO_TRY(check_upgrade(answer));
  co_return check_protocol(answer, headers);
}

}  // namespace

struct WebSocketClient::Impl {
  std::shared_ptr<asio::ssl::context> tls;
  std::variant<std::monostate, PlainStream, TlsStream> stream;
  beast::flat_buffer buffer;

  template <class F>
  auto visit(F&& f) {
    if (auto* plain = std::get_if<PlainStream>(&stream)) return f(*plain);
    return f(std::get<TlsStream>(stream));
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

Task<Result<WebSocketClient>> WebSocketClient::upgrade(tcp::socket socket, Options options) {
  const auto url = Url::parse(options.url);
  if (!url || (url->scheme() != "ws" && url->scheme() != "wss") || url->host().empty()) {
    co_return fail("WebSocket 地址无效");
  }
  auto impl = std::make_unique<Impl>();
  if (url->scheme() == "ws") {
    auto& stream = impl->stream.emplace<PlainStream>(beast::tcp_stream(std::move(socket)));
    if (auto done = co_await handshake(stream, *url, options.headers); !done) {
      co_return std::unexpected(done.error());
    }
  } else {
    impl->tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    impl->tls->set_default_verify_paths();
    if (options.extra_ca_file) {
      boost::system::error_code ignored;  // A bad extra file only trusts nothing more.
      impl->tls->load_verify_file(options.extra_ca_file->string(), ignored);
    }
    impl->tls->set_verify_mode(asio::ssl::verify_peer);
    auto& stream =
        impl->stream.emplace<TlsStream>(beast::tcp_stream(std::move(socket)), *impl->tls);
    const std::string host = url->bare_host();
    if (!SSL_set_tlsext_host_name(stream.next_layer().native_handle(), host.c_str())) {
      co_return fail("TLS 握手失败");
    }
    stream.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
    boost::system::error_code error;
    co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                 asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail("TLS 握手失败: " + error.message());
    if (auto done = co_await handshake(stream, *url, options.headers); !done) {
      co_return std::unexpected(done.error());
    }
  }
  impl->visit([](auto& stream) {
    stream.binary(true);
    return 0;
  });
  co_return WebSocketClient(std::move(impl));
}

Task<std::optional<WebSocketClient::Message>> WebSocketClient::read() {
  impl_->buffer.consume(impl_->buffer.size());
  boost::system::error_code error;
  bool text = false;
  if (auto* plain = std::get_if<PlainStream>(&impl_->stream)) {
    co_await plain->async_read(impl_->buffer, asio::redirect_error(asio::use_awaitable, error));
    text = plain->got_text();
  } else {
    auto& secure = std::get<TlsStream>(impl_->stream);
    co_await secure.async_read(impl_->buffer, asio::redirect_error(asio::use_awaitable, error));
    text = secure.got_text();
  }
  if (error) co_return std::nullopt;
  co_return Message{beast::buffers_to_string(impl_->buffer.data()), text};
}

Task<bool> WebSocketClient::write(std::string_view bytes, bool text) {
  boost::system::error_code error;
  impl_->visit([text](auto& stream) {
    stream.text(text);
    return 0;
  });
  if (auto* plain = std::get_if<PlainStream>(&impl_->stream)) {
    co_await plain->async_write(asio::buffer(bytes),
                                asio::redirect_error(asio::use_awaitable, error));
  } else {
    co_await std::get<TlsStream>(impl_->stream)
        .async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  }
  co_return !error;
}

void WebSocketClient::drop() {
  boost::system::error_code ignored;
  impl_->visit([&](auto& stream) {
    beast::get_lowest_layer(stream).socket().close(ignored);
    return 0;
  });
}

std::pair<int, std::string> WebSocketClient::close_status() const {
  const auto* plain = std::get_if<PlainStream>(&impl_->stream);
  const websocket::close_reason& reason =
      plain ? plain->reason() : std::get<TlsStream>(impl_->stream).reason();
  return {static_cast<int>(reason.code), std::string(reason.reason.c_str())};
}

Task<> WebSocketClient::close() {
  boost::system::error_code ignored;
  if (auto* plain = std::get_if<PlainStream>(&impl_->stream)) {
    co_await plain->async_close(websocket::close_reason{},
                                asio::redirect_error(asio::use_awaitable, ignored));
  } else {
    co_await std::get<TlsStream>(impl_->stream)
        .async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace pelmora::net
