#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/net/network_access.h"
#include "features/codex/config/codex_config.h"
#include "features/relays/probe_replies.h"
#include "features/relays/relays.h"

namespace pelmora::relays {

/// The address and key of a service that is not saved yet.
struct ModelListDraft {
  std::string base_url;
  std::string api_key;

  static constexpr auto json = record("ModelListDraft", field("baseUrl", &ModelListDraft::base_url),
                                      field("apiKey", &ModelListDraft::api_key));
};

struct ModelListResult {
  /// Only that of a refusal.
  std::optional<std::uint16_t> status_code;
  bool ok = false;
  std::vector<std::string> models;
  std::string default_model;
  std::optional<std::string> message;

  static constexpr auto json =
      record("ModelListResult", field("statusCode", &ModelListResult::status_code),
             field("ok", &ModelListResult::ok), field("models", &ModelListResult::models),
             field("defaultModel", &ModelListResult::default_model),
             field("message", &ModelListResult::message));
};

struct RelayTestResult : ProbeReply {
  bool ok = false;
  /// None when no answer came.
  std::optional<std::uint16_t> status;
  /// Until the head of the answer, or the failure.
  std::uint64_t latency_ms = 0;
  std::string model;
  std::optional<std::string> message;
  bool image_test = false;

  static constexpr auto json = record(
      "RelayTestResult", field("ok", &RelayTestResult::ok),
      field("status", &RelayTestResult::status), field("latencyMs", &RelayTestResult::latency_ms),
      field("model", &RelayTestResult::model), field("message", &RelayTestResult::message),
      field("imageTest", &RelayTestResult::image_test), field("replyText", &ProbeReply::reply_text),
      field("replyImage", &ProbeReply::reply_image),
      field("replyImageData", &ProbeReply::reply_image_data),
      field("upstreamError", &ProbeReply::upstream_error));
};

struct ProbeTimeouts {
  Duration connect = 10s;
  // For the whole exchange.
  Duration model_list = 15s;
  Duration text_test = 30s;
  Duration image_test = 90s;
};

/// Asks a relay which models it has, and whether one of them answers. A call fails only when no
/// request could be made; what happens on the network is told in its result. Thread-safe.
class RelayProber {
 public:
  RelayProber(const Relays& relays, const codex::CodexConfig& codex_config,
              net::NetworkAccess network, const Clock& clock, ProbeTimeouts timeouts = {});

  /// Of the draft if there is one, else of the stored service.
  Result<ModelListResult> list_models(std::string_view owner_user_id,
                                      const std::optional<std::string>& id,
                                      const std::optional<ModelListDraft>& draft,
                                      std::stop_token stop) const;

  /// Sends one small request. Without a model, it is the one that Codex is set to.
  Result<RelayTestResult> test(std::string_view owner_user_id, std::string_view id,
                               const std::optional<std::string>& model, std::stop_token stop) const;

 private:
  struct Probe;
  struct Exchange;

  Result<CustomRelayService> service_to_list(std::string_view owner_user_id,
                                             const std::optional<std::string>& id,
                                             const std::optional<ModelListDraft>& draft) const;
  std::string default_probe_model() const;
  Result<std::string> model_to_test(const std::optional<std::string>& wanted) const;
  Probe test_probe(std::string_view model) const;
  Result<Exchange> send(const CustomRelayService& service, const Probe& probe,
                        std::stop_token stop) const;

  const Relays& relays_;
  const codex::CodexConfig& codex_config_;
  const net::NetworkAccess network_;
  const Clock& clock_;
  const ProbeTimeouts timeouts_;
};

}  // namespace pelmora::relays
