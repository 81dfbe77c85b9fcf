// Sends arbitrary bytes to a real server, which must survive them and end the connection. The
// parser also gets them in small pieces, as a socket would not reliably deliver them.

#include <algorithm>
#include <cstdlib>

#include "core/net/http_server.h"
#include "core/net/http_wire.h"
#include "core/net/testing/raw_client.h"

namespace pelmora::net {
namespace {

constexpr std::size_t kBodyLimit = 256;

Task<ServerResponse> reflect(ServerRequest request) {
  if (!request.headers.check()) std::abort();
  ServerResponse response{.headers = std::move(request.headers)};
  if (request.method == "PUT") {
    response.body = std::move(request.body);
  } else if (request.method == "POST") {
    response.body = (co_await read_all(*request.body, kBodyLimit)).value_or("");
  }
  co_return response;
}

struct Target {
  Target() {
    Listener listener = Listener::bind(kLoopback, kAnyPort).value();
    port = listener.port();
    server.start(std::move(listener), reflect);
  }

  std::uint16_t port = 0;
  // Framing is what this reaches for; the Host check would end most inputs at their head.
  HttpServer server{{.name = "fuzz", .any_host = true}};
};

/// The body of the first request, if that is complete.
std::optional<std::string> parse_in_pieces(std::string_view input, std::size_t piece_size) {
  RequestParser parser;
  std::string body;
  for (std::size_t arrived = 0; !parser.done();) {
    const auto step = parser.parse(input.substr(0, arrived));
    if (!step || (step->consumed == 0 && arrived == input.size())) return std::nullopt;
    body += step->body;
    input.remove_prefix(step->consumed);
    arrived = step->consumed == 0 ? std::min(arrived + piece_size, input.size())
                                  : arrived - step->consumed;
  }
  return body;
}

void fuzz(std::string_view input) {
  const auto at_once = parse_in_pieces(input, input.size());
  const auto in_pieces = parse_in_pieces(input, 1 + input.size() % 7);
  if (at_once && at_once != in_pieces) std::abort();

  static Target target;
  RawClient client(target.port);
  client.send(input);
  client.finish_sending();
  client.read_to_end();
}

}  // namespace
}  // namespace pelmora::net

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora::net;
  const std::string input(data, data + size);
  fuzz(input);
  // A short run would seldom find its own way past a valid head.
  fuzz("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + input);
  fuzz("POST / HTTP/1.1\r\n" + input);
  return 0;
}
