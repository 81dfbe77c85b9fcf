#include "features/gateway/usage/envelope.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/json/json.h"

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
      // The deltas' types, told by a compare of their own.
      {R"({"type": "response.output_text.delta", "delta": "a"})", "response.output_text.delta"},
      {R"({"type":"response.reasoning_text.delta"})", "response.reasoning_text.delta"},
      {R"({"type":"response.reasoning_summary_text.delta"})",
       "response.reasoning_summary_text.delta"},
      {R"({"type":"response.output_text.deltas"})", "response.output_text.deltas"},
      {R"({"type": "response.output_text.deltas"})", "response.output_text.deltas"},
      {R"({"type":  "response.output_text.delta"})", "response.output_text.delta"},
      {R"({"type": response.output_text.delta"})", {}},
      {R"({"type":xresponse.output_text.delta"})", {}},
      {R"({"type": "response.output_text.delta\"x"})", {}},
      {R"({"type":)", {}},
      {R"({"type": )", {}},
      {R"({"type":"response.output_text.delta\"x"})", {}},
      {R"({"type":"response.output_text.delta)", {}},
      {R"({"type":5})", {}},
      {R"({"type":"unterminated)", {}},
      {R"({"typed":"x"})", {}},
      {"", {}},
  };
  for (const auto& [event, type] : cases) EXPECT_EQ(leading_type(event), type) << event;
}

// The usage is read with simdjson where it has the plain form of counts, and by the record's reader
// otherwise: every form gives what that reader gives, and the members after it are still read.
TEST(Envelope, ReadsTheUsageAsTheRecordsReaderDoes) {
  const std::string_view usages[] = {
      R"({"input_tokens":10,"input_tokens_details":{"cached_tokens":4},"output_tokens":7})",
      R"({ "input_tokens" : 10 ,"output_tokens_details":{"reasoning_tokens":3},"total_tokens":17 })",
      R"({"input\u005ftokens":3,"model":"x","x":[1]})",
      R"({"input_tokens":null,"input_tokens_details":null,"output_tokens":0})",
      R"({"input_tokens_details":{},"output_tokens":18446744073709551615})",
      R"({"input_tokens_details":{"cached_tokens":1,"audio_tokens":0,"cached_tokens":2}})",
      R"({"input_tokens_details":[4]})",
      R"({"input_tokens_details":"4"})",
      R"({"input_tokens":1,"input_tokens":2})",
      R"({"output_tokens":18446744073709551616})",
      R"({"output_tokens":1.5})",
      R"({"output_tokens":1e2})",
      R"({"output_tokens":-1})",
      R"({"output_tokens":-0})",
      R"({"output_tokens":"7"})",
      R"({"output_tokens":true})",
      R"({"output_tokens":{}})",
      R"({"x":tru,"output_tokens":7})",
      R"({"x":{"y":nul},"output_tokens":7})",
      R"({"x":01,"output_tokens":7})",
      "[10,7,null]",
      "[]",
      "null",
      "5",
      "{}",
  };
  // An unknown member nested deeper than any reader goes, within the size of a reused parser.
  constexpr int kDepth = 10'000;
  std::string deep = R"({"output_tokens":7,"x":)";
  for (int level = 0; level < kDepth; ++level) deep += R"({"x":)";
  deep += "1" + std::string(kDepth + 1, '}');
  std::vector<std::string_view> all(std::begin(usages), std::end(usages));
  all.push_back(deep);
  for (const std::string_view usage : all) {
    const auto expected = to_optional(json::parse<Usage>(usage));
    const std::string event = fmt::format(
        R"({{"response":{{"usage":{0},"status":"completed"}},"usage":{0},"type":"response.completed"}})",
        usage);
    const auto envelope = read_usage_envelope(event);
    ASSERT_TRUE(envelope) << usage;
    EXPECT_EQ(envelope->response_usage, expected) << usage;
    EXPECT_EQ(envelope->usage, expected) << usage;
    EXPECT_EQ(envelope->type, "response.completed") << usage;
  }
  // The reader is no measure of itself alone: the usual forms give their counts.
  const auto usual = read_usage_envelope(fmt::format(R"({{"usage":{}}})", usages[0]));
  EXPECT_EQ(usual->usage, (Usage{10, 7, InputDetails{4}}));
  const auto nulls = read_usage_envelope(fmt::format(R"({{"usage":{}}})", usages[3]));
  EXPECT_EQ(nulls->usage, (Usage{.output_tokens = 0}));
}

}  // namespace
}  // namespace pelmora::gateway
