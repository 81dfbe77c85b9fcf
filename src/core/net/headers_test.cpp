#include "core/net/headers.h"

#include <string>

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

}  // namespace
}  // namespace pelmora::net
