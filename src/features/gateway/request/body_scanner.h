#pragma once

#include <memory>
#include <optional>
#include <string>

#include "features/gateway/request/top_level.h"

namespace pelmora::gateway {

/// All that the gateway reads of a request's body. Each is absent unless it is a JSON text.
struct BodyFields {
  std::optional<std::string> model = {};
  /// "reasoning.effort".
  std::optional<std::string> reasoning_effort = {};
  /// In a web search, the conversation that it belongs to.
  std::optional<std::string> id = {};

  bool operator==(const BodyFields&) const = default;
};

/// Finds those fields without building a tree: one pass over the body finds the members of its
/// top level, and simdjson reads those that hold the fields. A body out of the ordinary is read
/// whole by simdjson. It keeps its buffers, which grow with the largest body, for the next scan.
/// For one thread at a time.
class BodyScanner {
 public:
  BodyScanner();
  ~BodyScanner();

  /// A body that is no JSON object has no fields; values that are passed over are not validated.
  /// One from `net::read_all` is scanned in place.
  BodyFields scan(const std::string& body);

  /// The same with the pass comparing bytes as `compares` says, or portably where this processor
  /// has not the instructions.
  BodyFields scan_with(ByteCompares compares, const std::string& body);
  /// The same from simdjson's reading of the whole body, which gives every answer of `scan`.
  BodyFields scan_whole(const std::string& body);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace pelmora::gateway
