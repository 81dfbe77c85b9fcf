#include <cstdlib>

#include "core/json/json.h"

namespace pelmora::json {
namespace {

struct Node {
  std::optional<std::int32_t> number;
  std::vector<Node> children;

  static constexpr auto json =
      record("Node", field("a", &Node::number), field("b", &Node::children).defaulted());
};

/// Whatever is accepted is written, in either style, as text that reads back the same.
void check(std::string_view text) {
  (void)parse<Node>(text);
  const auto value = parse(text);
  if (!value) return;
  (void)from_value<Node>(*value);
  for (const Style style : {Style::Compact, Style::Pretty}) {
    if (parse(to_text(*value, style)).value() != *value) std::abort();
  }
}

}  // namespace
}  // namespace pelmora::json

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  pelmora::json::check({data, size});
  return 0;
}
