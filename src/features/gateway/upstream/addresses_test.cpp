#include "features/gateway/upstream/addresses.h"

#include <gtest/gtest.h>

namespace pelmora::gateway {
namespace {

TEST(Addresses, AUrlSaysV1Once) {
  EXPECT_EQ(build_upstream_url(" https://a/x/v1// ", "/v1/responses", "a=1"),
            "https://a/x/v1/responses?a=1");
  EXPECT_EQ(build_upstream_url("https://a/v2", "/v1/responses", ""), "https://a/v2/v1/responses?");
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
