#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/encoding.h"
#include "features/gateway/compaction/capsule.h"
#include "features/gateway/compaction/reply.h"
#include "features/gateway/compaction/request.h"

// What a tool sends back, or DeepSeek answers, must never crash the gateway, and whatever summary a
// capsule yields must survive a capsule of its own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  using namespace pelmora::gateway;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      // Half of the capsules hold a record, so that the reader gets past the Base64.
      const std::string capsule =
          data[0] % 4 == 0 ? input : std::string(kCapsuleV1Prefix) + encode_base64(input);
      const auto summary = decode_compaction_capsule(capsule);
      if (!summary) return 0;
      const auto again = encode_compaction_capsule(*summary);
      if (again && decode_compaction_capsule(*again) != summary) std::abort();
      return 0;
    }
    case 2:
      for (const bool on_deepseek : {false, true}) {
        (void)prepare_deepseek_compaction_request(input, on_deepseek);
      }
      // The quick look in blocks of either size answers as the portable one.
      for (const std::size_t block : {32, 64}) {
        if (may_name_compaction_in_blocks_of(block, input) != may_name_compaction_portably(input)) {
          std::abort();
        }
      }
      return 0;
    default:
      for (const bool upstream_is_sse : {false, true}) {
        (void)build_compaction_response(input, upstream_is_sse, data[0] & 4);
      }
      return 0;
  }
}
