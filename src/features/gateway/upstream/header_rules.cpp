/*
 * Decides which headers cross the gateway in either direction, and reads what the service says
 * about itself in its answers. Towards an upstream, the tool's headers are filtered first and the
 * upstream's key added after, with the client identity if the upstream was not chosen explicitly.
 * On the way back, the fields that concern the connection or the framing of the body are dropped.
 * The two readers treat malformed input differently: a bad timing header is void as a whole, while
 * a bad model substitution costs a notice its models alone.
 */
#include "features/gateway/upstream/header_rules.h"

#include <algorithm>
#include <span>

#include "core/base/text.h"
#include "core/net/header_text.h"

namespace pelmora::gateway {
namespace {

constexpr std::string_view kDroppedRequestHeaders[] = {
    // They concern the connection between the tool and us.
    "connection", "expect", "host", "keep-alive", "proxy-authenticate", "proxy-authorization",
    "proxy-connection", "te", "trailer", "upgrade",
    // They depend on the body that we send, and on our being able to read the answer.
    "accept-encoding", "content-length", "transfer-encoding",
    // They hold the local token.
    "authorization", "x-api-key"};

// The body is relayed in chunks of our own, so the upstream's length and framing would not fit it.
// A content-encoding stays, since the bytes themselves are not changed.
constexpr std::string_view kDroppedResponseHeaders[] = {"connection", "content-length",
                                                        "keep-alive", "transfer-encoding"};

bool is_among(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::any_of(
      names, [&](std::string_view other) { return equals_ignoring_ascii_case(name, other); });
}

bool is_for_the_service_only(std::string_view name) {
  // Lowered first, as `starts_with` and `==` compare letter case exactly.
  const std::string lower = to_ascii_lower(name);
  return lower.starts_with("x-pelmora-") || lower == "x-openai-actor-authorization";
}

// Takes one leading plus, so "+12" gives 12. An empty text or "-1" gives nothing, which voids a
// "gw" but merely leaves an "up" without its number.
std::optional<std::uint64_t> parse_milliseconds(std::string_view text) {
  text = trim(text);
  return parse_integer<std::uint64_t>(strip_prefix(text, "+").value_or(text));
}

}  // namespace

net::Headers upstream_headers(const net::Headers& from_tool, const UpstreamChoice& choice,
                              const net::Headers& client_identity) {
  net::Headers headers;
  for (const auto& [name, value] : from_tool) {
    // The tool's own values for identity fields go nowhere. The service gets ours instead, added
    // below, and an explicit upstream gets none.
    if (is_among(name, kDroppedRequestHeaders) || client_identity.contains(name)) continue;
    if (choice.is_explicit && is_for_the_service_only(name)) continue;
    headers.add(name, value);
  }
  headers.add(net::Header{"authorization", "Bearer " + choice.upstream.api_key});
  if (!choice.is_explicit) headers.add(client_identity);
  return headers;
}

net::Headers relayed_headers(const net::Headers& from_upstream) {
  net::Headers headers;
  for (const auto& [name, value] : from_upstream) {
    if (!is_among(name, kDroppedResponseHeaders)) headers.add(name, value);
  }
  return headers;
}

std::optional<GateNotice> read_gate_notice(const net::Headers& from_service) {
  const auto code = net::header_text(from_service, kGateHeader);
  // Without a gate code there is no notice, even if a substitution is named.
  if (!code) return std::nullopt;

  GateNotice notice{.code = std::string(*code)};
  notice.request_id = net::header_text(from_service, kRequestIdHeader);
  const auto models =
      split_once(net::header_text(from_service, "x-pelmora-model-substitution").value_or(""), ";");
  if (models && non_blank(models->first) && non_blank(models->second)) {
    notice.from_model = trim(models->first);
    notice.to_model = trim(models->second);
  }
  return notice;
}

std::optional<ServiceTiming> parse_timing_header(std::string_view value) {
  // The raw values are kept and parsed after the walk, so the last of several equal keys counts:
  // "gw=1;gw=+12" gives 12, and "gw=12;gw=-1" voids the header although its first value was good.
  std::optional<std::string_view> gw, up;
  // Read for every answer of the service's, so the pieces are walked in place.
  for (bool more = true; more;) {
    const std::size_t end = value.find(';');
    more = end != std::string_view::npos;
    // For the last piece `end` is npos, and `substr` takes the rest. A trailing ";" leaves an
    // empty last piece, which has no "=" and so voids the header.
    const auto pair = split_once(value.substr(0, end), "=");
    if (!pair) return std::nullopt;
    if (trim(pair->first) == "gw") gw = pair->second;
    if (trim(pair->first) == "up") up = pair->second;
    if (more) value.remove_prefix(end + 1);
  }
  const auto gw_ms = parse_milliseconds(gw.value_or(""));
  // An "up" that is there without a number passes, as in "up=x", but a missing one does not.
  if (!gw_ms || !up) return std::nullopt;
  return ServiceTiming{*gw_ms, parse_milliseconds(*up)};
}

}  // namespace pelmora::gateway
