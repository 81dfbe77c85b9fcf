#include <cstdint>
#include <cstdlib>

#include "core/json/json.h"
#include "features/gateway/request/body_scanner.h"

// The scan must survive anything, answer as simdjson's reading of the whole body with each way of
// comparing bytes, and find in valid JSON the model that a full parse finds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  using gateway::ByteCompares;
  const std::string body(reinterpret_cast<const char*>(data), size);
  gateway::BodyScanner scanner;
  const gateway::BodyFields fields = scanner.scan(body);
  if (fields != scanner.scan_whole(body)) std::abort();
  for (const auto compares : {ByteCompares::Portable, ByteCompares::Avx2}) {
    if (gateway::runs(compares) && scanner.scan_with(compares, body) != fields) std::abort();
  }
  const auto document = json::parse(body);
  if (!document) return 0;
  // The model's record may be written as the array of its one field.
  const json::Array* array = document->as_array();
  const auto model = array ? (array->size() == 1 ? (*array)[0].as_string() : std::nullopt)
                           : (*document)["model"].as_string();
  if (fields.model != model) std::abort();
  return 0;
}
