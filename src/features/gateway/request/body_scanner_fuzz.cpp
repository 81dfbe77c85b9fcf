#include <cstdint>
#include <cstdlib>

#include "core/json/json.h"
#include "features/gateway/request/body_scanner.h"

// The scan must survive anything, and find in valid JSON the model that a full parse finds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const gateway::BodyFields fields = gateway::BodyScanner().scan(body);
  const auto document = json::parse(body);
  if (document && fields.model != (*document)["model"].as_string()) std::abort();
  return 0;
}
