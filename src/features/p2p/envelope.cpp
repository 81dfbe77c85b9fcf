/*
 * Reads, checks and writes envelopes. p2p_control_frame_decode parses a frame into the record and
 * then runs tessary_envelope_validate, so its caller gets either a checked envelope or the first
 * failure; the two writers check nothing.
 */
#include "features/p2p/envelope.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/p2p/control_frame.h"

namespace pelmora::p2p {
namespace {

constexpr std::size_t kTextLimit = 512;

// Blankness is judged after trimming but length before it, in bytes: 171 three-byte characters
// make 513 and fail.
bool fits(std::string_view text) {
  return !trim(text).empty() && text.size() <= kTextLimit;
}

}  // namespace

CoreResult<> tessary_envelope_validate(const TessaryEnvelope& envelope) {
  if (envelope.v != 1) return core_fail(fmt::format("unsupported protocol major {}", envelope.v));
  if (!fits(envelope.id)) return core_fail("invalid message id");
  if (!fits(envelope.type)) return core_fail("invalid message type");
  if (envelope.body.as_object() == nullptr) return core_fail("message body must be an object");
  // An absent id passes; one that is present must fit, so "" fails.
  if (envelope.request_id && !fits(*envelope.request_id)) return core_fail("invalid request id");
  if (envelope.reply_to && !fits(*envelope.reply_to)) return core_fail("invalid reply id");
  return {};
}

CoreResult<TessaryEnvelope> p2p_control_frame_decode(std::string_view frame) {
  // Measured before trimming, so padding counts, and an oversized frame is refused unparsed.
  if (frame.size() > kControlFrameLimit) return core_fail("control frame exceeds byte limit");
  auto envelope = json::parse<TessaryEnvelope>(trim(frame));
  if (!envelope) {
    std::string description = envelope.error().message;
    if (!envelope.error().path.empty()) description += " (" + envelope.error().path + ")";
    return core_fail(std::move(description));
  }
  TRY(tessary_envelope_validate(*envelope));
  return std::move(*envelope);
}

std::string write_tessary_envelope(const TessaryEnvelope& envelope) {
  return json::to_text(envelope);
}

json::Value write_tessary_envelope_value(const TessaryEnvelope& envelope) {
  return json::to_value(envelope);
}

}  // namespace pelmora::p2p
