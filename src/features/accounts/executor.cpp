#include "features/accounts/executor.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/percent_encoding.h"
#include "core/net/task.h"
#include "features/accounts/account_service.h"
#include "features/accounts/provider_errors.h"
#include "features/accounts/provider_stream.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr std::string_view kBadStream = "供应商返回的流式响应格式不正确。";
constexpr std::string_view kNotCompleted = "供应商未能完成本次请求，请检查任务状态后重试。";

bool is_image(ProviderRoute route) {
  return route == ProviderRoute::ImageGenerations || route == ProviderRoute::ImageEdits;
}

std::uint64_t image_count(const json::Value& body) {
  const auto n = body["n"].as_u64();
  return n && *n > 0 ? *n : 1;
}

/// The bytes that may wait while an answer without a content type is told apart.
constexpr std::size_t kSniffWindow = 64 * 1024;

enum class Sniffed { EventStream, Json, Undecided };

/// What the first bytes of an answer without a content type say it is.
Sniffed sniff(std::string_view buffered) {
  const std::string_view start = trim_start(buffered, " \t\r\n");
  for (const std::string_view field : {"data:", "event:", "id:", "retry:", ":"}) {
    if (start.starts_with(field)) return Sniffed::EventStream;
  }
  if (start.starts_with('[') || start.starts_with('{')) return Sniffed::Json;
  const auto visible = std::ranges::count_if(
      start, [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
  return visible >= 6 ? Sniffed::Json : Sniffed::Undecided;
}

Task<Result<std::string>> read_body(net::ClientResponse& response, std::size_t limit) {
  auto body = co_await response.read_all(limit);
  if (body) co_return std::move(*body);
  if (body.error().kind == net::ClientError::Kind::TooLarge) co_return fail("模型响应过大。");
  co_return fail(std::string(kStreamInterrupted));
}

}  // namespace

Task<Result<net::ClientResponse>> Executor::send(const Account& account,
                                                 const BridgeRequest& request) {
  const RouteForm form = route_form(request.route);
  std::string url = provider_.chatgpt_origin + "/backend-api/codex" + std::string(form.path);
  net::ClientRequest outgoing{.method = std::string(form.method),
                              .limits = {.connect = 15s, .total = 600s}};
  outgoing.headers = CO_TRY(
      build_backend_headers(account, request.headers, request.route == ProviderRoute::Responses));
  if (request.route == ProviderRoute::Models) {
    url += "?client_version=" + net::percent_encode(request.client_version);
  } else {
    outgoing.body = json::to_text(request.body);
  }
  outgoing.url = CO_TRY(net::Url::parse(url));
  auto response = co_await client_.send(std::move(outgoing));
  if (!response) {
    log_line(fmt::format("provider oauth execution transport failed: timeout={}, connect={}",
                         response.error().is_timeout(), response.error().is_connect()));
    co_return fail(std::string(kServiceUnreachable));
  }
  co_return std::move(*response);
}

Task<Result<net::ServerResponse>> Executor::execute(AccountTarget target, BridgeRequest request) {
  AccountStore& store = *target.store;
  Account account = CO_TRY(co_await net::offload(pool_, [&](std::stop_token stop) {
    return refresher_.ensure_fresh(store, target.owner, target.binding, std::move(stop));
  }));
  net::ClientResponse response = CO_TRY(co_await send(account, request));
  if (response.status == 401) {
    const std::string refused = account.access_token;
    account = CO_TRY(co_await net::offload(pool_, [&](std::stop_token stop) {
      return refresher_.refresh(
          store,
          {.owner = target.owner, .binding = target.binding, .force = true, .stale = refused},
          std::move(stop));
    }));
    response = CO_TRY(co_await send(account, request));
  }
  co_return co_await answer(std::move(response), request);
}

Task<Result<net::ServerResponse>> Executor::answer(net::ClientResponse response,
                                                   const BridgeRequest& request) {
  net::Headers passed = copy_passthrough_headers(response.headers);
  if (!response.ok()) {
    log_line(fmt::format("provider oauth model request rejected: HTTP {}", response.status));
    const std::string body = CO_TRY(co_await read_body(response, kMaxBody));
    const ProviderError error =
        extract_provider_error(json::parse(body).value_or(json::Value()), response.status);
    net::ServerResponse reply = provider_error_response(response.status, error.code, error.message);
    reply.headers.add(passed);
    co_return reply;
  }

  if (request.route == ProviderRoute::Models) {
    auto body = co_await response.read_all(kMaxServiceAnswer);
    if (!body) {
      co_return fail(body.error().kind == net::ClientError::Kind::TooLarge
                         ? std::string("账号服务响应过大。")
                         : std::string(kServiceUnreachable));
    }
    auto parsed = json::parse(*body);
    if (!parsed) {
      log_line(fmt::format("provider oauth non-json response: HTTP {}", response.status));
      co_return fail("账号授权服务返回异常内容，请检查系统代理或 TUN 模式及网络环境后重试。");
    }
    json::Array models;
    for (std::string& id : list_model_ids(*parsed)) {
      models.push_back(json::Object{{"id", std::move(id)}, {"object", "model"}});
    }
    co_return json_response(json::Object{{"object", "list"}, {"data", std::move(models)}},
                            response.status, std::move(passed));
  }

  const bool streamed_route =
      request.route == ProviderRoute::Responses || (is_image(request.route) && request.stream);
  if (!streamed_route) {
    const std::string body = CO_TRY(co_await read_body(response, kMaxBody));
    auto parsed = json::parse(body);
    if (!parsed) co_return fail("供应商返回的结果格式不正确。");
    const json::Value* error = parsed->find("error");
    if (!parsed->as_object() || (error && !error->is_null()))
      co_return fail(std::string(kNotCompleted));
    co_return json_response(*parsed, response.status, std::move(passed));
  }

  if (is_event_stream_content_type(response.headers.get("content-type"))) {
    co_return co_await answer_stream(std::move(response), "", request, std::move(passed));
  }
  // Only the first bytes are held back, so that a stream without its content type still flows.
  std::string body;
  Sniffed sniffed = Sniffed::Undecided;
  while ((sniffed = sniff(body)) == Sniffed::Undecided) {
    if (body.size() > kSniffWindow) co_return fail(std::string(kBadStream));
    const auto chunk = co_await response.read();
    if (!chunk) co_return fail(std::string(kStreamInterrupted));
    if (chunk->empty()) break;
    body.append(*chunk);
  }
  if (sniffed == Sniffed::EventStream) {
    co_return co_await answer_stream(std::move(response), std::move(body), request,
                                     std::move(passed));
  }
  if (body.size() > kMaxBody) co_return fail("模型响应过大。");
  body += CO_TRY(co_await read_body(response, kMaxBody - body.size()));
  auto parsed = json::parse(body);
  if (!parsed) co_return fail(std::string(kBadStream));
  if (is_provider_error_body(*parsed)) {
    if (is_image(request.route)) co_return fail(std::string(kNotCompleted));
    if (request.stream) {
      co_return error_event_stream_response(*parsed, response.status, 200, std::move(passed));
    }
    const ProviderError error = extract_provider_error(*parsed, response.status);
    co_return provider_error_response(502, error.code, error.message);
  }
  if (request.route == ProviderRoute::Responses && (*parsed)["object"].as_string() == "response" &&
      (*parsed)["status"].as_string() == "completed") {
    if (request.stream) {
      co_return completed_event_stream_response(*parsed, 200, std::move(passed));
    }
    co_return json_response(*parsed, response.status, std::move(passed));
  }
  co_return fail(std::string(kBadStream));
}

Task<Result<net::ServerResponse>> Executor::answer_stream(net::ClientResponse response,
                                                          std::string prefix,
                                                          const BridgeRequest& request,
                                                          net::Headers passed) {
  const bool images = is_image(request.route);
  const std::size_t cap = images ? kMaxImageEvent : kMaxTextEvent;
  if (request.stream) {
    passed.set("content-type", "text/event-stream");
    passed.set("cache-control", "no-cache");
    co_return net::ServerResponse{
        .status = 200,
        .headers = std::move(passed),
        .body = std::make_unique<ProviderEventStream>(
            std::move(response), std::move(prefix),
            ProviderEventStream::Options{cap, images, image_count(request.body)})};
  }

  SseFrames frames(cap);
  const int status = response.status;
  std::string chunk = std::move(prefix);
  bool upstream_ended = false;
  while (true) {
    const auto payloads = CO_TRY(frames.feed(chunk));
    for (const std::string& payload : payloads) {
      auto event = json::parse(payload);
      if (!event) co_return fail("流式响应格式不正确。");
      if (!normalize_stream_event(*event)) continue;
      const auto type = (*event)["type"].as_string();
      if ((type == "response.completed" || type == "response.done") &&
          (*event)["response"].as_object() && !is_failed_stream_event(*event)) {
        co_return json_response((*event)["response"], 200, std::move(passed));
      }
      const ProviderError error = extract_provider_error(*event, status);
      co_return provider_error_response(502, error.code, error.message);
    }
    if (upstream_ended) break;
    auto next = co_await response.read();
    if (!next) co_return fail(std::string(kStreamInterrupted));
    if (next->empty()) {
      upstream_ended = true;
      chunk.clear();
    } else {
      chunk.assign(*next);
    }
  }
  log_line("provider oauth response missing terminal event");
  co_return fail(std::string(kStreamInterrupted));
}

}  // namespace pelmora::accounts
