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
  if (!document) return 0;
  // The model's record may be written as the array of its one field.
  const json::Array* array = document->as_array();
  const auto model = array ? (array->size() == 1 ? (*array)[0].as_string() : std::nullopt)
                           : (*document)["model"].as_string();
  if (fields.model != model) std::abort();
  return 0;
}
