#include "features/gateway/usage/envelope.h"

#include <gtest/gtest.h>

namespace pelmora::gateway {
namespace {

TEST(Envelope, TellsTheLeadingTypeHoweverTheEventIsSpaced) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"({"type":"response.output_text.delta","delta":"a"})", "response.output_text.delta"},
      {"{ \"type\" :\t\"response.completed\", \"response\": {}}", "response.completed"},
      {"\n{\"type\": \"\"}", ""},
      {R"({"delta":"a","type":"response.completed"})", {}},
      {R"({"type":"response.\u0063ompleted"})", {}},
      {R"({"type":5})", {}},
      {R"({"type":"unterminated)", {}},
      {R"({"typed":"x"})", {}},
      {"", {}},
  };
  for (const auto& [event, type] : cases) EXPECT_EQ(leading_type(event), type) << event;
}

}  // namespace
}  // namespace pelmora::gateway
