#include <cstdlib>

#include "features/gateway/usage/testing/findings.h"

namespace pelmora::gateway {
namespace {

/// Where the chunks end makes no difference, nor whether one split gives the events to both
/// scanners.
void check(std::string_view answer) {
  for (const AnswerFormat format : {AnswerFormat::EventStream, AnswerFormat::Json}) {
    const Findings whole = scan_in_chunks(answer, answer.size(), format);
    for (const std::size_t chunk_size : {1, 7, 50}) {
      if (scan_in_chunks(answer, chunk_size, format) != whole) std::abort();
      if (format == AnswerFormat::EventStream && scan_split_events(answer, chunk_size) != whole) {
        std::abort();
      }
    }
  }
}

}  // namespace
}  // namespace pelmora::gateway

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  pelmora::gateway::check({data, size});
  return 0;
}
