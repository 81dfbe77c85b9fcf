#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/product/product.h"
#include "features/hub/team_tools.h"

namespace pelmora::hub {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";

/// Runs a tool: the name and the call's "arguments".
using ToolRunner = std::function<ToolOutcome(std::string_view name, const json::Value& arguments)>;

/// The reply to one incoming message, or none for a notification.
std::optional<json::Value> handle_mcp_message(const json::Value& message, const ToolRunner& tools,
                                              std::string_view version);

/// Serves MCP, one JSON text per line, until `input` ends; or the text of why it stopped.
Result<> serve_mcp(std::istream& input, std::ostream& output, const ToolRunner& tools,
                   std::string_view version);

/// The process role "--hub-mcp": the team query tools on standard input and output. Always 0.
int run_hub_mcp(Identity identity);

}  // namespace pelmora::hub
