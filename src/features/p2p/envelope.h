#pragma once

// The envelope of the workspace's messages between a phone and the web UI. The back end checks
// its shape and carries it; `type`, `body` and the correlation ids mean nothing here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/json/value.h"
#include "features/p2p/core_error.h"

namespace pelmora::p2p {

struct TessaryEnvelope {
  std::uint32_t v = 0;
  std::string id;
  std::string type;
  std::optional<std::string> request_id;
  std::optional<std::string> reply_to;
  json::Value body;

  static constexpr auto json = json::record(
      "TessaryEnvelope", json::field("v", &TessaryEnvelope::v),
      json::field("id", &TessaryEnvelope::id), json::field("type", &TessaryEnvelope::type),
      json::field("requestId", &TessaryEnvelope::request_id).omitted_when_empty().defaulted(),
      json::field("replyTo", &TessaryEnvelope::reply_to).omitted_when_empty().defaulted(),
      json::field("body", &TessaryEnvelope::body));
  bool operator==(const TessaryEnvelope&) const = default;
};

/// The first rule that the envelope breaks, in the order of the checks.
CoreResult<> tessary_envelope_validate(const TessaryEnvelope& envelope);

/// Reads and checks one envelope frame.
CoreResult<TessaryEnvelope> p2p_control_frame_decode(std::string_view frame);

/// For the web UI: compact, in declaration order.
std::string write_tessary_envelope(const TessaryEnvelope& envelope);
/// For the peer: a free value, whose members then go out sorted.
json::Value write_tessary_envelope_value(const TessaryEnvelope& envelope);

}  // namespace pelmora::p2p
