#include "features/gateway/request/intake.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/net/header_text.h"

namespace pelmora::gateway {
namespace {

/// Up to here a scan takes well under a millisecond, which the loop's other streams can spare.
constexpr std::size_t kMaxSizeToScanOnLoop = 1024 * 1024;

bool asks_for_websocket(const net::Headers& headers) {
  return equals_ignoring_ascii_case(headers.get("upgrade").value_or(""), "websocket") ||
         headers.contains("sec-websocket-key");
}

}  // namespace

Task<OrRefusal<Turn>> Intake::admit(net::ServerRequest request, RequestTracker& tracker) {
  if (!check_local_token(request.headers)) co_return refusals::invalid_local_token();

  Turn turn{.method = std::move(request.method),
            .path = std::move(request.path),
            .query = std::move(request.query),
            .headers = std::move(request.headers)};
  turn.endpoint = endpoint_of(turn.path);
  turn.metadata = read_turn_metadata(turn.headers);
  tracker.facts().thread_hash = turn.metadata.thread_hash;
  tracker.facts().request_kind = turn.metadata.request_kind;

  if (turn.endpoint == Endpoint::Unsupported) co_return refusals::unsupported_client();
  if (turn.endpoint == Endpoint::Responses && turn.method == "GET") {
    tracker.facts().dur_ms = 0;
    auto refused = refusals::http_transport_required();
    // The request's end comes first, then what tells the user about it.
    tracker.end(refused.error());
    if (asks_for_websocket(turn.headers)) notices_.announce_refused_websocket();
    co_return refused;
  }

  const std::size_t length = request.body->length().value_or(0);
  auto room = length <= max_body_size_ ? rooms_.take(length + net::kBodyPadding) : std::string();
  auto body = co_await net::read_all(*request.body, max_body_size_, std::move(room));
  if (!body) co_return refusals::unreadable_body(body.error());
  turn.body = rooms_.share(std::move(*body));
  tracker.facts().bytes_in = turn.body->size();

  if (is_routable(turn.endpoint) && is_multipart_request(turn.headers)) {
    CO_TRY(co_await read_form(turn));
  } else {
    // Called as a coroutine, even a scan on the loop would allocate a frame for every turn.
    const auto scan = [&] { return BodyScanner().scan(*turn.body); };
    turn.fields = turn.body->size() <= kMaxSizeToScanOnLoop ? scanner_.scan(*turn.body)
                                                            : co_await net::offload(pool_, scan);
  }
  co_return turn;
}

/// Its "model" field is the model of the request, as a body's member is elsewhere.
Task<OrRefusal<>> Intake::read_form(Turn& turn) {
  const auto parse = [&] { return parse_image_edit_multipart(turn.headers, turn.body); };
  auto form =
      turn.body->size() <= kMaxSizeToScanOnLoop ? parse() : co_await net::offload(pool_, parse);
  if (!form) co_return refusals::invalid_multipart(form.error().message);

  const auto model = std::ranges::find(form->parts, "model", &MultipartPart::name);
  if (model != form->parts.end() && is_valid_utf8(model->data)) {
    turn.fields.model = std::string(model->data);
  }
  turn.form = std::move(*form);
  co_return OrRefusal<>{};
}

bool Intake::check_local_token(const net::Headers& headers) const {
  const auto token =
      strip_prefix(net::header_text(headers, "authorization").value_or(""), "Bearer ");
  return token && crypto::constant_time_equal(trim(*token), local_token_);
}

}  // namespace pelmora::gateway
