#pragma once

#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace pelmora::automation {

/// The endpoint's address, as the front end reads it from the endpoint file.
struct CliEndpoint {
  std::uint16_t port = 0;
  std::string token;

  static constexpr auto json =
      record("Endpoint", field("port", &CliEndpoint::port), field("token", &CliEndpoint::token));
};

/// A management request: its method and params.
struct DesktopCommand {
  std::string method;
  json::Value params;
};

/// The desktop CLI: asks the running desktop, through the endpoint named in `endpoint_file`, to
/// do what `words` say, prints the receipt and gives the exit code; or the error to print.
Result<int> desktop_cli_main(const Path& endpoint_file, const std::vector<std::string>& words);

/// The words after "desktop" as one request. "--json" is accepted anywhere and changes nothing.
Result<DesktopCommand> parse_desktop_command(std::vector<std::string> words);

/// One call of the endpoint, never repeated: the receipt's result, or its error.
Result<json::Value> desktop_cli_request(const CliEndpoint& endpoint, const std::string& method,
                                        const json::Value& params);

/// The process role: "pelmora --desktop-cli <endpoint file> <words>…". `arguments` are those
/// after the program's name.
int run_desktop_cli(const std::vector<std::string>& arguments);

}  // namespace pelmora::automation
