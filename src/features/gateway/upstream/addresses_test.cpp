#include "features/gateway/upstream/addresses.h"

#include <gtest/gtest.h>

namespace pelmora::gateway {
namespace {

TEST(Addresses, AUrlSaysV1Once) {
  // One string serves every call, as it does the turns of a loop: each address replaces the last.
  std::string url = "https://earlier.example/v1/a/much/longer/path/than/the/next?with=query";
  build_upstream_url(url, " https://a/x/v1// ", "/v1/responses", "a=1");
  EXPECT_EQ(url, "https://a/x/v1/responses?a=1");
  build_upstream_url(url, "https://a/v2", "/v1/responses", "");
  EXPECT_EQ(url, "https://a/v2/v1/responses?");
  build_upstream_url(url, "http://127.0.0.1:9/v1", "/v1/models", std::nullopt);
  EXPECT_EQ(url, "http://127.0.0.1:9/v1/models");
  EXPECT_EQ(service_base(" https://a/x/v1/ "), "https://a/x");
}

TEST(Addresses, OnlyTheServicesDomainIsOwned) {
  for (const auto* url : {"https://own.example", "http://R1.own.example.:8443/v1"}) {
    EXPECT_TRUE(is_owned_gateway_url(url, "own.example")) << url;
  }
  for (const auto* url : {"https://known.example", "https://own.example.evil.example",
                          "https://user@own.example", "wss://own.example", "own.example"}) {
    EXPECT_FALSE(is_owned_gateway_url(url, "own.example")) << url;
  }
}

}  // namespace
}  // namespace pelmora::gateway
