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
      {R"({"type":"a\"b"})", {}},
      // Types longer than a block of the search.
      {R"({"type":"response.a_name_longer_than_one_block","x":1})",
       "response.a_name_longer_than_one_block"},
      {R"({"type":"response.a_name_longer_than_one_\"block","x":1})", {}},
      {R"({"type":5})", {}},
      {R"({"type":"unterminated)", {}},
      {R"({"typed":"x"})", {}},
      {"", {}},
  };
  for (const auto& [event, type] : cases) EXPECT_EQ(leading_type(event), type) << event;
}

}  // namespace
}  // namespace pelmora::gateway
