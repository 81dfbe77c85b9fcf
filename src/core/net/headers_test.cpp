#include "core/net/headers.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pelmora::net {
namespace {

// Every byte against the standard's own lists, so that no entry of a table or a bound is off.
TEST(Headers, TellsTokenAndValueBytesApart) {
  const std::string_view kTokenBytes =
      "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string alone(1, c);
    EXPECT_EQ(is_http_token("x" + alone + "y"), kTokenBytes.contains(c)) << byte;
    const bool visible_or_tab = byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    EXPECT_EQ(is_valid_header_value("text " + alone + " more"), visible_or_tab) << byte;
  }
  EXPECT_FALSE(is_http_token(""));
  EXPECT_TRUE(is_valid_header_value(""));
}

TEST(Headers, CheckNamesTheFirstFieldThatCannotBeSent) {
  Headers headers;
  for (int i = 0; i < 12; ++i) headers.add("x-field-" + std::to_string(i), "value");
  EXPECT_TRUE(headers.check());
  headers.add("authorization", "Bearer secret\r\nx-injected: 1");
  headers.add("bad name", "value");
  const auto checked = headers.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "invalid value of header authorization");
  EXPECT_EQ(headers.get("x-field-11"), "value");
  EXPECT_EQ(headers.size(), 14U);
}

TEST(Headers, APassedCheckHoldsOnlyUntilTheFieldsChange) {
  const Headers bad{{"x-bad", "a\r\nx-injected: 1"}};
  const std::vector<std::pair<std::string_view, std::function<void(Headers&)>>> changes = {
      {"add", [](Headers& h) { h.add("x-bad", "a\nb"); }},
      {"add a field", [](Headers& h) { h.add(Header{"bad name", "b"}); }},
      {"add fields", [&](Headers& h) { h.add(bad); }},
      {"set", [](Headers& h) { h.set("accept", std::string(1, '\0')); }},
      {"assign", [&](Headers& h) { h = bad; }},
      {"move in", [&](Headers& h) { h = Headers(bad); }},
  };
  for (const auto& [change, apply] : changes) {
    Headers headers{{"accept", "text/event-stream"}, {"x-kept", "1"}};
    ASSERT_TRUE(headers.check()) << change;
    apply(headers);
    EXPECT_FALSE(headers.check()) << change;
  }

  Headers headers = bad;
  EXPECT_FALSE(headers.check());
  EXPECT_FALSE(headers.check()) << "a failed check is not kept as passed";
  headers.remove("x-bad");
  EXPECT_TRUE(headers.check());
}

}  // namespace
}  // namespace pelmora::net
