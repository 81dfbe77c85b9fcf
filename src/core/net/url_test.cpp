#include "core/net/url.h"

#include <gtest/gtest.h>

#include "core/net/percent_encoding.h"

namespace pelmora::net {
namespace {

using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

Url url(std::string_view text) {
  return Url::parse(text).value();
}

std::string outcome(const Result<Url>& result) {
  return result ? result->text() : result.error().message;
}

TEST(Url, NormalisesAsABrowserDoes) {
  for (const auto& [text, expected] : Cases{
           {" HTTPS://Exam\tple.COM:443\n", "https://example.com/"},
           {"http://example.com:0443", "http://example.com:443/"},
           {"http://example.com:/", "http://example.com/"},
           {"http:example.com", "http://example.com/"},
           {"http://0x7f.1", "http://127.0.0.1/"},
           {"http://2130706433", "http://127.0.0.1/"},
           {"http://0177.0.0.1./", "http://127.0.0.1/"},
           {"http://%31%32%37.1", "http://127.0.0.1/"},
           {"http://１２７。０。０。１", "http://127.0.0.1/"},
           {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
           {"http://[0:0:0:0:0:0:0:1]:80", "http://[::1]/"},
           {"http://[::FFFF:127.0.0.1]", "http://[::ffff:7f00:1]/"},
           {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
           {"http://h/a/./b/../c/..", "http://h/a/"},
           {"http://h/v1/%2e%2E/.%2e/x//y", "http://h/x//y"},
           {"http://h/a%2f..%2fb", "http://h/a%2f..%2fb"},
           {R"(https:\\good.example\@evil.example)", "https://good.example/@evil.example"},
           {"https://good.example#@evil.example", "https://good.example/#@evil.example"},
           {"http://a@b:c:d@h", "http://a%40b:c%3Ad@h/"},
           {"http://:@h", "http://h/"},
           {R"(http://h/a b/中?q='a b'\#x y)", R"(http://h/a%20b/%E4%B8%AD?q=%27a%20b%27\#x%20y)"},
           {"http://h?#", "http://h/?#"},
           {"SOCKS5H://u:p@proxy:1080", "socks5h://u:p@proxy:1080"},
           {"mailto:a@example.com", "mailto:a@example.com"},
           {"file:///tmp/../a", "file:///a"},
       }) {
    EXPECT_EQ(outcome(Url::parse(text)), expected) << text;
  }
}

TEST(Url, SaysWhyATextIsNoUrl) {
  for (const auto& [text, expected] : Cases{
           {"", "relative URL without a base"},
           {"example.com/v1", "relative URL without a base"},
           {"127.0.0.1:80", "relative URL without a base"},
           {"http://", "empty host"},
           {"http://user@:80", "empty host"},
           {"http://h:65536", "invalid port number"},
           {"http://h:+80", "invalid port number"},
           {"http://a b", "invalid domain character"},
           {"http://a%2fb", "invalid domain character"},
           {"http://a%00b", "invalid domain character"},
           {"http://%ff", "invalid international domain name"},
           {"http://256.0.0.1", "invalid IPv4 address"},
           {"http://1.2.3.4.5", "invalid IPv4 address"},
           {"http://1.2.3.08", "invalid IPv4 address"},
           {"http://example.1", "invalid IPv4 address"},
           {"http://[::1", "invalid IPv6 address"},
           {"http://[fe80::1%25eth0]", "invalid IPv6 address"},
       }) {
    EXPECT_EQ(outcome(Url::parse(text)), expected) << text;
  }
}

TEST(Url, ResolvesReferences) {
  const auto base = url("https://u:p@h:8443/a/b?q#f");
  for (const auto& [reference, expected] : Cases{
           {"", "https://u:p@h:8443/a/b?q"},
           {"#g", "https://u:p@h:8443/a/b?q#g"},
           {"?", "https://u:p@h:8443/a/b?"},
           {"c", "https://u:p@h:8443/a/c"},
           {"https:c", "https://u:p@h:8443/a/c"},
           {"../../c?r", "https://u:p@h:8443/c?r"},
           {"//other", "https://other/"},
           {R"(/\other/x)", "https://other/x"},
           {"http://other", "http://other/"},
       }) {
    EXPECT_EQ(outcome(base.join(reference)), expected) << reference;
  }
}

TEST(Url, ReportsItsParts) {
  const auto full = url("https://me:secret@[::1]:8443/v1?#top");
  EXPECT_EQ(full.origin(), "https://[::1]:8443");
  EXPECT_EQ(full.bare_host(), "::1");
  EXPECT_EQ(full.password(), "secret");
  EXPECT_EQ(full.query(), "");
  EXPECT_EQ(full.target(), "/v1?");

  const auto bare = url("https://example.com:443");
  EXPECT_EQ(bare.origin(), "https://example.com");
  EXPECT_EQ(bare.port(), std::nullopt);
  EXPECT_EQ(bare.port_or_default(), 443);
  EXPECT_EQ(bare.query(), std::nullopt);
  EXPECT_EQ(url("socks5://proxy").port_or_default(), std::nullopt);
  EXPECT_EQ(url("localhost:8080").host(), "");

  EXPECT_EQ(full.with_origin(bare).without_credentials().text(), "https://example.com/v1?#top");
  EXPECT_EQ(bare.with_path("a/../b?c").with_query("d#e").text(), "https://example.com/b%3Fc?d%23e");
}

TEST(Url, KnowsLoopbackHosts) {
  for (const std::string host : {"LOCALHOST", "a.localhost", "127.9.9.9", "0x7f.1", "[0::1]"}) {
    EXPECT_TRUE(url("http://" + host).is_loopback()) << host;
  }
  for (const std::string host : {"127.0.0.1.example", "127.0.0.x", "notlocalhost", "128.0.0.1"}) {
    EXPECT_FALSE(url("http://" + host).is_loopback()) << host;
  }
}

TEST(Url, ReadsTheOctetsOfIpv4Hosts) {
  using Octets = std::array<std::uint8_t, 4>;
  EXPECT_EQ(url("http://127.0.0.1:8080/v1").ipv4(), (Octets{127, 0, 0, 1}));
  EXPECT_EQ(url("http://0x7f.1").ipv4(), (Octets{127, 0, 0, 1}));
  EXPECT_EQ(url("http://1.2.3").ipv4(), (Octets{1, 2, 0, 3}));
  EXPECT_EQ(url("http://255.254.0.10").ipv4(), (Octets{255, 254, 0, 10}));
  for (const std::string host : {"127.0.0.1.example", "1.2.3.4.example", "1.2.3.x", "a.b.c.d",
                                 "example.com", "localhost", "[::1]", "256.example"}) {
    EXPECT_EQ(url("http://" + host).ipv4(), std::nullopt) << host;
  }
  EXPECT_EQ(Url().ipv4(), std::nullopt);
}

TEST(PercentEncoding, EncodesComponentsAndForms) {
  EXPECT_EQ(percent_encode("a b/中~*"), "a%20b%2F%E4%B8%AD~%2A");
  EXPECT_EQ(percent_decode("%41+%4%zz%"), "A+%4%zz%");
  EXPECT_EQ(form_encode({{"a b", "1+1=2&"}, {"c", "*~"}}), "a+b=1%2B1%3D2%26&c=*%7E");
  EXPECT_EQ(form_decode("a+b=1%2B1=2&&flag&flag=%ff"),
            (FormFields{{"a b", "1+1=2"}, {"flag", ""}, {"flag", "\uFFFD"}}));
}

}  // namespace
}  // namespace pelmora::net
