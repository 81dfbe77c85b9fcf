#include <cstdlib>

#include "core/json/json.h"
#include "core/json/member_edit.h"

namespace pelmora::json {
namespace {

struct Node {
  std::optional<std::int32_t> number;
  std::vector<Node> children;

  static constexpr auto json =
      record("Node", field("a", &Node::number), field("b", &Node::children).defaulted());
};

/// Written in one piece in the compact style, and the general way in the pretty one.
struct Leaf {
  std::optional<std::int64_t> number;
  std::uint16_t small = 0;
  bool flag = false;
  std::string text;
  std::optional<std::string> note;

  static constexpr auto json =
      record("Leaf", field("n", &Leaf::number), field("s", &Leaf::small).defaulted(),
             field("f", &Leaf::flag).defaulted().omitted_when_empty(),
             field("t", &Leaf::text).defaulted(), field("o", &Leaf::note).omitted_when_empty())
          .defaulted();
};

/// Whatever is accepted is written, in either style, as text that reads back the same.
void check(std::string_view text) {
  (void)parse<Node>(text);
  if (const auto leaf = parse<Leaf>(text)) {
    if (parse(to_text(*leaf)).value() != parse(to_text(*leaf, Style::Pretty)).value()) std::abort();
  }
  const auto value = parse(text);
  if (!value) return;
  (void)from_value<Node>(*value);
  for (const Style style : {Style::Compact, Style::Pretty}) {
    if (parse(to_text(*value, style)).value() != *value) std::abort();
  }
  // Given its own members, a file keeps every byte; given others, it reads as them.
  if (const Object* members = value->as_object(); members && !members->empty()) {
    if (with_members(text, *members).value() != text) std::abort();
    Object changed = *members;
    changed.erase(changed.begin());
    changed["added"] = Value("x");
    if (parse(with_members(text, changed).value()).value() != Value(changed)) std::abort();
  }
}

}  // namespace
}  // namespace pelmora::json

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  pelmora::json::check({data, size});
  return 0;
}
