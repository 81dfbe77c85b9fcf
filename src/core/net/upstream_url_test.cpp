#include "core/net/upstream_url.h"

#include <gtest/gtest.h>

namespace pelmora::net {
namespace {

TEST(UpstreamUrl, AllowsPlainHttpOnlyToThisMachine) {
  for (const char* url :
       {" https://relay.test/v1 ", "http://127.0.0.1:43127/v1", "http://user:pass@LocalHost?x"}) {
    EXPECT_TRUE(is_allowed_upstream_url(url)) << url;
  }
  for (const char* url : {"", "https://", "https:///v1", "HTTPS://relay.test", "ftp://localhost",
                          "http://relay.test", "http://[::1]/v1", "http://localhost.evil.test",
                          "http://localhost@evil.test", "http://evil.test\\@localhost/v1",
                          // Our client sends to evil.test, a browser-style parser to localhost.
                          "http://localhost\\@evil.test/v1", "http://0x7f000001/v1"}) {
    EXPECT_FALSE(is_allowed_upstream_url(url)) << url;
  }
}

}  // namespace
}  // namespace pelmora::net
