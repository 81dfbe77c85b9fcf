#include "features/gateway/request/body_scanner.h"

#include <gtest/gtest.h>

namespace pelmora::gateway {
namespace {

TEST(BodyScanner, FindsOnlyTopLevelTexts) {
  const std::pair<std::string, BodyFields> cases[] = {
      {R"({"input":[{"model":"inner","id":"x"}],"reasoning":{"summary":"auto","effort":"high"},
           "model":"m","id":"t"} )",
       {"m", "high", "t"}},
      {R"({"text":"\"model\":\"quoted\"","mod\u0065l":"\u4e2d\n"})", {"中\n"}},
      {R"({"reasoning":null,"model":"m"})", {"m"}},
      // Records may be written as arrays of their fields, each there, null allowed.
      {R"({"reasoning":["effort"],"model":"m"})", {"m", "effort"}},
      {R"({"reasoning":[null],"model":"m"})", {"m"}},
      {R"({"reasoning":[],"model":"m"})", {"m"}},
      {R"({"reasoning":["high","low"],"model":"m"})", {"m"}},
      {R"({"reasoning":[{"effort":"high"}],"model":"m"})", {"m"}},
      {R"({"output_config":["a"],"reasoning":{"effort":"low"}})", {.reasoning_effort = "low"}},
      {R"({"output_config":[1],"reasoning":["low"]})", {}},
      {R"([["high"],"x",{"effort":null}] )", {.reasoning_effort = "high"}},
      {R"([{"effort":"high"},null,null])", {.reasoning_effort = "high"}},
      {R"([{"effort":"high"},null])", {}},
      {R"([{"effort":"high"},null,null,1])", {}},
      {R"([{"effort":"high"},5,null])", {}},
      {R"([{"effort":"high"},null,null] [])", {}},
      {R"( ["a--b"] )", {"a--b"}},
      {R"([null])", {}},
      {R"(["m",null])", {}},
      {R"(["m",null,null])", {}},
      {R"([5])", {}},
      {R"(["m"] [])", {}},
      {R"({"reasoning":{"other":{"effort":"inner"}},"model":"m"})", {"m"}},
      {R"({"reasoning":{"effort":{"a":1}},"model":5,"id":"t"})", {.id = "t"}},
      {R"({"reasoning_effort":"high"})", {}},
      {R"({"reasoning_effort":null,"output_config":{"effort":null},"reasoning":{"effort":"low"}})",
       {.reasoning_effort = "low"}},
      {R"({"output_config":{"effort":1},"reasoning":{"effort":"low"}})", {}},
      {R"({"reasoning":{"effort":"low"},"reasoning_effort":5,"model":"m"})", {"m"}},
      {R"({"output_config":"high","reasoning":{"effort":"low"}})", {}},
      {R"({"model":"m","input":[)", {}},
      {R"({"model":"m","reasoning":{"a" 1}})", {}},
      {R"([{"model":"m"}])", {}},
      {R"({"model":"m","reasoning":{"effort":"high"}} {})", {}},
      {R"({"model":"a","reasoning":{"effort":"high"},"model":"b"})", {.reasoning_effort = "high"}},
      {R"({"reasoning":{"effort":"high"},"model":"m","reasoning":{"effort":"low"}})", {"m"}},
      {R"({"reasoning_effort":"high","reasoning":{"effort":"low"},"reasoning_effort":"x"})", {}},
      // An effort given twice within its object asks for none either.
      {R"({"reasoning":{"effort":"high","summary":"auto","effort":"low"},"model":"m"})", {"m"}},
      {R"({"reasoning":{"effort":"high","effort":null}})", {}},
      {R"({"output_config":{"effort":"a","effort":"b"},"reasoning":{"effort":"low"}})", {}},
      // What follows the fields still counts: invalid UTF-8 in a value passed over.
      {"{\"model\":\"m\",\"reasoning\":{\"effort\":\"high\"},\"input\":[\"\xff\"]}", {}},
      {"--boundary\r\n\xff", {}},
      {"", {}},
  };
  BodyScanner scanner;
  for (const auto& [body, fields] : cases) EXPECT_EQ(scanner.scan(body), fields) << body;
}

}  // namespace
}  // namespace pelmora::gateway
