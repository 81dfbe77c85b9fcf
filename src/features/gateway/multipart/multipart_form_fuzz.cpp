#include <cstdint>
#include <cstdlib>

#include "features/gateway/multipart/multipart_form.h"

// The reader must survive any body, and every part it gives must lie inside that body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  auto body = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  const net::Headers headers{{"content-type", "multipart/form-data; boundary=XyZ"}};
  const auto form = gateway::parse_image_edit_multipart(headers, body);
  if (!form) return 0;
  for (const auto& part : form->parts) {
    if (part.data.data() < body->data() ||
        part.data.data() + part.data.size() > body->data() + body->size()) {
      std::abort();
    }
  }
  return 0;
}
