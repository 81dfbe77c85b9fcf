#pragma once

// Reads what a relay answered to a probe. A body of any other shape gives nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::relays {

/// `text` with `key` masked wherever it stands, as it is or escaped for JSON: relays echo a key
/// that they refuse.
std::string without_key(std::string_view text, std::string_view key);

/// In the relay's order, each once.
std::vector<std::string> parse_model_ids(std::string_view body);

/// What to show of a model's answer. Texts are cut to a length that suits a dialog.
struct ProbeReply {
  std::optional<std::string> reply_text;
  bool reply_image = false;
  /// A "data:" URL.
  std::optional<std::string> reply_image_data;
  std::optional<std::string> upstream_error;
};

/// `key` is the one that the probe was sent with. A relay that refuses a key often quotes it in its
/// error, which is shown; so the key is masked there.
ProbeReply parse_responses_reply(std::string_view body, std::string_view key);
ProbeReply parse_images_reply(std::string_view body, std::string_view key);

}  // namespace pelmora::relays
