#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/net/client_request.h"
#include "features/gateway/multipart/multipart_form.h"
#include "features/gateway/request/body_scanner.h"
#include "features/gateway/request/paths.h"
#include "features/gateway/request/turn_metadata.h"

namespace pelmora::gateway {

/// A tool's request that has been admitted and read. Copies share the body.
struct Turn {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  net::Headers headers;
  Endpoint endpoint = Endpoint::Other;
  TurnMetadata metadata;
  /// Never null.
  net::SharedBytes body;
  /// Of the body as it was received. For a form, only the model.
  BodyFields fields;
  /// An image request sent as a form.
  std::optional<MultipartForm> form;

  bool is_post() const { return method == "POST"; }
  void replace_body(std::string bytes) {
    body = std::make_shared<const std::string>(std::move(bytes));
  }
};

}  // namespace pelmora::gateway
