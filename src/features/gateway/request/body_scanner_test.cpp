#include "features/gateway/request/body_scanner.h"

#include <random>

#include <gtest/gtest.h>

namespace pelmora::gateway {

void PrintTo(const BodyFields& fields, std::ostream* out) {
  for (const auto& field : {fields.model, fields.reasoning_effort, fields.id}) {
    *out << (field ? '"' + *field + '"' : "none") << ' ';
  }
}

namespace {

using namespace std::string_literals;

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

/// The compares that this processor runs, the portable ones first.
std::vector<ByteCompares> runnable_compares() {
  std::vector<ByteCompares> found;
  for (const auto compares : {ByteCompares::Portable, ByteCompares::Avx2}) {
    if (runs(compares)) found.push_back(compares);
  }
  return found;
}

/// Expects every way of scanning `body` to answer as simdjson's reading of all of it, with the
/// body moved across the edges of the blocks by white space before it.
void expect_as_whole(BodyScanner& scanner, const std::string& body) {
  for (std::size_t spaces = 0; spaces <= 64; spaces += body.size() < 200 ? 1 : 21) {
    const std::string moved = std::string(spaces, ' ') + body;
    const BodyFields whole = scanner.scan_whole(moved);
    for (const ByteCompares compares : runnable_compares()) {
      ASSERT_EQ(scanner.scan_with(compares, moved), whole)
          << static_cast<int>(compares) << ", " << spaces << " spaces: " << body;
    }
  }
}

// The bodies that a pass of its own could read otherwise than simdjson does.
TEST(BodyScanner, FindsTheTopLevelAsSimdjsonReadsIt) {
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const std::string bodies[] = {
      // Escapes across the edges of blocks, and runs of backslashes before quotes. Where the
      // escape of the quote were lost, the first two would read as a model.
      R"({"a":"\","model":"m"})",
      R"({"a":"\\\","model":"m"})",
      R"({"a":"x\"y","model":"m"})",
      R"({"a":"\\","model":"m"})",
      R"({"a":"\\\"","model":"m"})",
      R"({"a":"\\\\\"},","model":"m"})",
      R"({"a":"\\\\\\\\","model":"m","id":"\\"})",
      R"({"a":["\"]\\\"[\\",{"\\\\":"}"}],"model":"\"m\\"})",
      // Brackets and quotes inside strings, and the keys there.
      R"({"a":"]}],","b":{"c":"{[\"model\":\"x\""},"model":"m"})",
      R"({"input":[{"model":"inner","id":"i"}],"x":{"model":"n"},"reasoning":{"effort":"low"}})",
      // Deep nesting, closed and not.
      R"({"a":)" + deep + R"(,"model":"m"})",
      R"({"a":)" + deep.substr(0, 3001) + R"(,"model":"m"})",
      R"({"reasoning":)" + deep + R"(,"model":"m"})",
      R"({"a":[[[{}]],"model":"m"})",
      // Brackets that close in number but not in kind, as simdjson passes over them.
      R"({"a":[},"model":"m"})",
      R"({"a":{"b":[1}],"model":"m"})",
      R"({"model":"m","reasoning":{"effort":"high"]})",
      // A body that ends inside a string, or within the object.
      R"({"model":"m","a":"abc)",
      R"({"model":"m","a":"abc\")",
      R"({"model":"m")",
      R"({"model":"m",)",
      R"({"model":)",
      "{",
      // Keys written with escapes, good and bad, and repeated that way.
      R"({"mod\u0065l":"m"})",
      R"({"\u006dodel":"a","model":"b","reasoning":{"effort":"low"}})",
      R"({"a\"b":1,"model":"m"})",
      R"({"bad\x":1,"model":"m"})",
      R"({"\\":1,"model":"m"})",
      R"({"reason\u0069ng":{"effort":"high"},"id":"t"})",
      // Repeated keys.
      R"({"model":"a","model":"b"})",
      R"({"id":"a","id":5,"model":"m"})",
      R"({"reasoning":{"effort":"low"},"output_config":{"effort":"x"},"reasoning_effort":null})",
      // Array forms, and values that are no object.
      R"(["m"])",
      R"([{"effort":"high"},null,null])",
      R"( [["high"],"x",{"effort":null}] )",
      "[]",
      "null",
      R"("model")",
      "",
      "   \n",
      "{}",
      " { \t\r\n } ",
      // Members out of the ordinary, which simdjson may still pass.
      R"({"a":}, "model":"x"})",
      R"({"a":], "model":"x"})",
      R"({"a":"b":1,"model":"m"})",
      R"({"a":1 2,"model":"m"})",
      R"({"a":1"x","model":"m"})",
      R"({"a":"x"1,"model":"m"})",
      R"({"a":tru,"model":nul,"id":-})",
      R"({"a":+.e,"model":"m","id":1e5})",
      R"({"a":\"x","model":"m"})",
      R"({"a":[\"],"model":"m"})",
      R"({"model":"m"}})",
      R"({"model":"m"} x)",
      R"({"model":"m"}])",
      R"({"model":"m",})",
      R"({,"model":"m"})",
      R"({"model" "m"})",
      R"({"model"::"m"})",
      R"({"model":"m",,"id":"i"})",
      R"({"model":"m";"id":"i"})",
      R"({"model" : "m" , "id" : "i" })",
      "{\"model\"\t:\r\n\"m\"\n,\"id\":\"i\"}\n",
      "{\"model\":\"m\"}\f",
      "{\"model\":\"m\"}\0"s,
      "{\f\"model\":\"m\"}",
      // Control characters, in strings and out of them, and UTF-8.
      "{\"model\":\"m\",\"a\":\"\x01\"}",
      "{\"model\":\"m\x1f\"}",
      "{\"model\":\"m\",\"a\":[1,\x01]}",
      R"({"model":"a\u0000b","a":"\u001b[32m"})",
      "{\"model\":\"\xe4\xb8\xad\",\"a\":\"\xe4\xb8\"}",
      "{\"model\":\"m\",\"a\":[\"\xc0\xaf\"]}",
      "{\"model\":\"m\",\"a\":[\xff]}",
      "{\"model\":\"\xed\xa0\x80\"}",
      "{\"model\":\"\xf0\x9f\x98\x80\"}",
      // The fields themselves, read as before.
      R"({"model":5,"id":{"a":1},"reasoning":[null]})",
      R"({"reasoning":{"effort":"high","effort":null},"model":"m"})",
      R"({"output_config":[1],"reasoning":["low"]})",
  };
  BodyScanner scanner;
  for (const std::string& body : bodies) expect_as_whole(scanner, body);
}

// Random bodies of the pieces that such bodies are made of, many of them valid JSON: each way of
// comparing must answer as the whole reading, wherever the pieces fall.
TEST(BodyScanner, AnswersAsTheWholeReadingOnRandomBodies) {
  constexpr std::string_view kPieces[] = {R"("model":"m")",
                                          R"("id":"t")",
                                          R"("reasoning":{"effort":"low"})",
                                          R"("reasoning_effort":"high")",
                                          R"("output_config":{"effort":null})",
                                          R"("a":"x")",
                                          R"("b":[1,{"c":"]"}])",
                                          R"("c":"\\\"")",
                                          R"("mod\u0065l":"e")",
                                          R"("d":"\\")",
                                          R"("e":{"model":"n"})",
                                          R"("f":true)",
                                          R"("g":"\u001b[0m")",
                                          "{",
                                          "}",
                                          "[",
                                          "]",
                                          "\"",
                                          "\\",
                                          ",",
                                          ":",
                                          " ",
                                          "\n",
                                          "\x01",
                                          "\xe4\xb8\xad",
                                          "\xff",
                                          "xxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
  std::mt19937 random(16);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> count(0, 7);
  std::uniform_int_distribution<int> percent(0, 99);
  BodyScanner scanner;
  constexpr std::string_view kModel[] = {"model"};
  std::vector<MemberSpan> members;
  int with_model = 0;
  int plain = 0;
  for (int round = 0; round < 4000; ++round) {
    // Mostly members between commas, so that most bodies are objects; now and then a stray
    // piece anywhere.
    std::string body = "{";
    for (std::size_t left = count(random); left > 0; --left) {
      body += kPieces[percent(random) < 92 ? piece(random) % 13 : piece(random)];
      if (left > 1 && percent(random) < 97) body += ',';
    }
    if (percent(random) < 95) body += '}';
    if (percent(random) < 10) body.insert(body.size() / 2, kPieces[piece(random)]);
    const BodyFields whole = scanner.scan_whole(body);
    with_model += whole.model.has_value();
    plain += find_top_level_members(body, kModel, ByteCompares::Portable, members);
    for (const ByteCompares compares : runnable_compares()) {
      ASSERT_EQ(scanner.scan_with(compares, body), whole) << static_cast<int>(compares) << body;
    }
  }
  // Bodies that the pass reads itself and that it leaves to simdjson are both common, and so are
  // bodies with a model, or the comparison would prove little.
  EXPECT_GT(plain, 2000);
  EXPECT_LT(plain, 3600);
  EXPECT_GT(with_model, 600);
}

}  // namespace
}  // namespace pelmora::gateway
