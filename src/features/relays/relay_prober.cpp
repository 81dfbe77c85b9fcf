#include "features/relays/relay_prober.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/net/blocking_http_client.h"
#include "features/relays/field_rules.h"

namespace pelmora::relays {
namespace {

constexpr std::string_view kFallbackModel = "gpt-5.2";
constexpr std::size_t kMaxModelSize = 256;
constexpr int kMaxOutputTokens = 16;
/// Many times the size of a generated image.
constexpr std::size_t kMaxAnswerSize = 64 * 1024 * 1024;

/// How a kind of probe appears in the log.
struct LogForm {
  std::string_view label;
  /// The characters that are logged of a refusal's body.
  std::size_t body_length;
};
constexpr LogForm kModelsLog{"models", 300};
constexpr LogForm kTestLog{"test", 500};

/// Users give the base with or without its "/v1".
std::string relay_api_url(std::string_view base, std::string_view path) {
  base = trim_end(base, "/");
  return fmt::format("{}{}{}", base, base.ends_with("/v1") ? "" : "/v1", path);
}

bool is_image_model(std::string_view model) {
  const std::string name = to_ascii_lower(model);
  return name.contains("image") || name.contains("dall-e");
}

bool is_access_denied(int status) {
  return status == 401 || status == 403;
}

std::string model_list_refusal(int status, bool is_bound) {
  if (!is_access_denied(status)) return "无法获取模型列表，请稍后重试或手动输入模型名称。";
  return is_bound ? "账号授权不可用，请检查订阅或在供应商设置中重新登录。"
                  : "API Key 无效或没有访问权限，请检查该供应商的 API Key。";
}

std::string transport_message(const net::ClientError& error) {
  if (error.is_timeout()) return "连接超时，请检查网络或 API 地址是否正确";
  if (error.is_connect()) return "无法连接到该地址，请检查网络或 API 地址是否正确";
  return "网络请求失败，请稍后重试";
}

std::string probe_status_message(int status, std::string_view model, std::string_view path) {
  if (status == 400 || status == 422) {
    return fmt::format("已连通，但请求被拒绝（HTTP {}），该服务可能不支持模型 {}", status, model);
  }
  if (is_access_denied(status)) return "API Key 无效或没有权限";
  if (status == 404) return fmt::format("已连通，但该地址下没有 {} 接口，请检查 API 地址", path);
  if (status == 429) return "已连通，但服务返回限流（HTTP 429）";
  if (status < 500) return fmt::format("请求未成功（HTTP {}）", status);
  return fmt::format("服务异常（HTTP {}），请稍后重试", status);
}

}  // namespace

struct RelayProber::Probe {
  std::string_view path;
  /// Is posted. Without one, the request is a GET.
  std::optional<json::Object> body = {};
  Duration timeout;
  LogForm log_form;

  net::ClientResult<net::ClientRequest> request(std::string_view address, std::string_view key,
                                                Duration connect_timeout) const {
    auto url = net::Url::parse(address);
    if (!url) return net::fail_request(net::ClientError::Kind::InvalidRequest, url.error().message);
    net::ClientRequest request{
        .url = std::move(*url),
        .headers = {{"authorization", fmt::format("Bearer {}", key)}, {"accept", "*/*"}},
        .limits = {.connect = connect_timeout, .total = timeout},
        .redirects = net::follow_redirects};
    if (body) {
      request.method = "POST";
      request.headers.add("content-type", "application/json");
      request.body = json::to_text(json::Value(*body));
    }
    return request;
  }
};

struct RelayProber::Exchange {
  /// A body that could not be read is empty.
  net::ClientResult<net::FetchedResponse> answer;
  Duration latency;
};

RelayProber::RelayProber(const Relays& relays, const codex::CodexConfig& codex_config,
                         net::NetworkAccess network, const Clock& clock, ProbeTimeouts timeouts)
    : relays_(relays),
      codex_config_(codex_config),
      network_(std::move(network)),
      clock_(clock),
      timeouts_(timeouts) {}

Result<ModelListResult> RelayProber::list_models(std::string_view owner_user_id,
                                                 const std::optional<std::string>& id,
                                                 const std::optional<ModelListDraft>& draft,
                                                 std::stop_token stop) const {
  const CustomRelayService service = TRY(service_to_list(owner_user_id, id, draft));
  const Probe probe{.path = "/models", .timeout = timeouts_.model_list, .log_form = kModelsLog};
  const auto answer = TRY(send(service, probe, std::move(stop))).answer;

  ModelListResult result;
  result.default_model = default_probe_model();
  if (!answer) {
    result.message = "无法获取模型列表，请检查网络后重试或手动输入模型名称";
  } else if (!answer->ok()) {
    result.status_code = answer->status;
    result.message = model_list_refusal(answer->status, service.oauth.has_value());
  } else {
    result.models = parse_model_ids(answer->body);
    result.ok = !result.models.empty();
    if (!result.ok) result.message = "该服务未返回模型列表，请手动输入模型名称";
  }
  return result;
}

Result<RelayTestResult> RelayProber::test(std::string_view owner_user_id, std::string_view id,
                                          const std::optional<std::string>& model,
                                          std::stop_token stop) const {
  const CustomRelayService service = TRY(relays_.effective_service(owner_user_id, id));
  RelayTestResult result;
  result.model = TRY(model_to_test(model));
  result.image_test = is_image_model(result.model);

  const Probe probe = test_probe(result.model);
  const auto [answer, latency] = TRY(send(service, probe, std::move(stop)));
  result.latency_ms = latency / 1ms;
  if (!answer) {
    result.message = transport_message(answer.error());
    return result;
  }

  result.status = answer->status;
  result.ok = answer->ok();
  ProbeReply& reply = result;
  reply = result.image_test ? parse_images_reply(answer->body, service.api_key)
                            : parse_responses_reply(answer->body, service.api_key);
  if (!result.ok) {
    result.message = service.oauth
                         ? reply.upstream_error.value_or("账号请求未成功，请检查授权状态及模型。")
                         : probe_status_message(answer->status, result.model, probe.path);
  }
  return result;
}

Result<CustomRelayService> RelayProber::service_to_list(
    std::string_view owner_user_id, const std::optional<std::string>& id,
    const std::optional<ModelListDraft>& draft) const {
  TRY(validate_owner_id(owner_user_id));
  if (draft) {
    CustomRelayService service;
    service.base_url = TRY(normalize_custom_relay_api_url(draft->base_url));
    service.api_key = TRY(validate_custom_relay_api_key(draft->api_key));
    return service;
  }
  if (!id) return fail("请选择供应商");
  return relays_.effective_service(owner_user_id, *id);
}

std::string RelayProber::default_probe_model() const {
  const auto config = codex_config_.read();
  const std::string model = config ? (*config)["model"].text().value_or("") : "";
  return model.empty() ? std::string(kFallbackModel) : model;
}

Result<std::string> RelayProber::model_to_test(const std::optional<std::string>& wanted) const {
  const auto model = non_blank(wanted);
  if (!model) return default_probe_model();
  if (model->size() > kMaxModelSize || has_control_character(*model)) {
    return fail("模型名称格式不正确");
  }
  return *model;
}

RelayProber::Probe RelayProber::test_probe(std::string_view model) const {
  if (is_image_model(model)) {
    return {.path = "/images/generations",
            .body = json::Object{{"model", model},
                                 {"prompt", "A simple blue circle on a white background"},
                                 {"n", 1},
                                 {"size", "1024x1024"}},
            .timeout = timeouts_.image_test,
            .log_form = kTestLog};
  }
  return {.path = "/responses",
          .body = json::Object{{"model", model},
                               {"input", "ping"},
                               {"max_output_tokens", kMaxOutputTokens},
                               {"stream", false}},
          .timeout = timeouts_.text_test,
          .log_form = kTestLog};
}

Result<RelayProber::Exchange> RelayProber::send(const CustomRelayService& service,
                                                const Probe& probe, std::stop_token stop) const {
  const std::string address = relay_api_url(service.base_url, probe.path);
  const auto [label, logged_length] = probe.log_form;
  // The bridge is on this machine, where no proxy could reach it.
  net::BlockingHttpClient client(service.oauth ? network_.direct() : network_);

  const SteadyTime start = clock_.steady_now();
  auto request = probe.request(address, service.api_key, timeouts_.connect);
  auto answer = request ? client.send(std::move(*request), stop) : std::unexpected(request.error());
  const auto latency = std::chrono::floor<Duration>(clock_.steady_now() - start);

  if (!answer) {
    const std::string cause = answer.error().chain();
    if (answer.error().kind == net::ClientError::Kind::ProxySettings) {
      log_line(fmt::format("custom relay test client build failed: {}", cause));
      return fail("无法发起测试请求，请稍后重试");
    }
    log_line(fmt::format("custom relay {} {} failed: {}", label, address, cause));
    return Exchange{std::unexpected(answer.error()), latency};
  }

  std::string body = utf8_lossy(answer->read_all(kMaxAnswerSize).value_or(""));
  if (!answer->ok()) {
    // Masked first, or the cut could leave the start of the key standing.
    log_line(fmt::format("custom relay {} {} -> {}: {}", label, address, answer->status,
                         first_characters(without_key(body, service.api_key), logged_length)));
  }
  return Exchange{net::FetchedResponse{*answer, std::move(body)}, latency};
}

}  // namespace pelmora::relays
