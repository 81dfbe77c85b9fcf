#include "features/workbuddy/gateway_server.h"

#include "core/base/log.h"
#include "core/json/json.h"
#include "core/net/task.h"
#include "features/workbuddy/json_text.h"

namespace pelmora::workbuddy {
namespace {

constexpr char kTag[] = "workbuddy-gateway";
constexpr std::size_t kWorkers = 2;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

net::ServerResponse refused(int status, std::string type, std::string message) {
  return gateway::failure_response(
      {.status = status, .type = std::move(type), .message = std::move(message)});
}

/// The upstream's answer, passed on as it comes.
class PassedOn final : public net::BodyStream {
 public:
  explicit PassedOn(net::ClientResponse response) : response_(std::move(response)) {}

  Task<Result<std::string_view>> next() override {
    co_return prefixed("upstream: ", co_await response_.read());
  }

 private:
  net::ClientResponse response_;
};

}  // namespace

std::string with_model(const std::string& body, std::string_view model) {
  std::string edited = body;
  if (const auto span = member(edited, "model")) {
    edited.replace(span->begin, span->end - span->begin, json::to_text(std::string(model)));
  }
  return edited;
}

GatewayServer::GatewayServer(net::Listener listener, CheckToken check_token, ResolveTarget resolve,
                             const net::NetworkAccess& network)
    : port_(listener.port()),
      check_token_(std::move(check_token)),
      resolve_(std::move(resolve)),
      network_(network),
      http_({.name = "workbuddy-gateway", .workers = kWorkers}) {
  for (std::size_t worker = 0; worker < kWorkers; ++worker) {
    clients_.emplace_back(http_.loop(worker), network_);
  }
  http_.start(std::move(listener), std::bind_front(&GatewayServer::serve, this));
}

GatewayServer::~GatewayServer() {
  if (!http_.stop(2s)) log(kTag, "drain deadline reached; cancelling active connections");
}

Task<net::ServerResponse> GatewayServer::serve(net::ServerRequest request) {
  if (request.path != kChatPath) co_return refused(404, "not_found", "接口不存在");
  if (request.method != "POST") {
    auto response = refused(405, "method_not_allowed", "仅支持 POST 请求");
    response.headers.add("allow", "POST");
    co_return response;
  }
  const std::string authorization(request.headers.get("authorization").value_or(""));
  // Whoever lacks the token learns nothing of how its body would be judged, its size included.
  const auto admitted =
      co_await net::offload(workers_, [&] { return check_token_(authorization); });
  if (!admitted) co_return gateway::failure_response(admitted.error());
  auto body = co_await net::read_all(*request.body, kMaxBody);
  if (!body)
    co_return gateway::failure_response(gateway::refusals::unreadable_body(body.error()).error());
  const auto parsed = json::parse(*body);
  const auto model = parsed ? (*parsed)["model"].as_string() : std::nullopt;
  const std::string asked(model.value_or(""));
  auto target = co_await net::offload(workers_, [&] { return resolve_(authorization, asked); });
  if (!target) co_return gateway::failure_response(target.error());

  net::Headers headers = target->headers;
  headers.add("content-type", "application/json");
  if (auto accept = request.headers.get("accept")) headers.add("accept", std::string(*accept));
  auto answer =
      co_await clients_[request.worker].send({.method = "POST",
                                              .url = target->url,
                                              .headers = std::move(headers),
                                              .body = with_model(*body, target->model),
                                              .limits = {.connect = 15s, .read_idle = 300s}});
  if (!answer) {
    log(kTag, "upstream failed: {}", answer.error().chain());
    co_return gateway::failure_response(gateway::refusals::send_failed(answer.error()).error());
  }
  if (answer->status == 401 && target->on_unauthorized) target->on_unauthorized();
  net::ServerResponse response{.status = answer->status};
  for (const std::string_view name : {"content-type", "cache-control", "x-request-id"}) {
    if (auto value = answer->headers.get(name)) response.headers.add(name, std::string(*value));
  }
  response.body = std::make_unique<PassedOn>(std::move(*answer));
  co_return response;
}

}  // namespace pelmora::workbuddy
