#include "features/transfer/lan_session.h"

#include <gmock/gmock.h>

namespace pelmora::transfer {
namespace {

std::vector<platform::InterfaceAddress> interfaces(std::initializer_list<std::string> addresses) {
  std::vector<platform::InterfaceAddress> listed;
  for (const std::string& address : addresses)
    listed.push_back({.name = "eth0", .address = address});
  return listed;
}

TEST(LanAddresses, KeepsPrivateThenLinkLocalAddressesInNumericOrder) {
  EXPECT_THAT(select_lan_ipv4_addresses(
                  interfaces({"192.168.1.20", "10.0.0.5", "169.254.7.1", "10.0.0.5", "127.0.0.1",
                              "0.0.0.0", "224.0.0.1", "8.8.8.8", "fe80::1", "172.15.0.1",
                              "172.31.255.1", "172.32.0.1", "10.0.0.10", "10.0.0.9"})),
              testing::ElementsAre("10.0.0.5", "10.0.0.9", "10.0.0.10", "172.31.255.1",
                                   "192.168.1.20", "169.254.7.1"));
  std::vector<platform::InterfaceAddress> many;
  for (int i = 11; i > 0; --i) many.push_back({.address = "192.168.0." + std::to_string(i)});
  const auto eight = select_lan_ipv4_addresses(many);
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight.front(), "192.168.0.1");
  EXPECT_EQ(eight.back(), "192.168.0.8");
  EXPECT_THAT(select_lan_ipv4_addresses(interfaces({"127.0.0.1"})), testing::IsEmpty());
}

TEST(LanAddresses, SecretsAreFreshLowerCaseHexadecimal) {
  const SessionSecrets one = SessionSecrets::make();
  const SessionSecrets two = SessionSecrets::make();
  EXPECT_THAT(one.session_id, testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(one.token, testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_THAT(one.password, testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(one.token, two.token);
  EXPECT_NE(one.password, one.token);
}

}  // namespace
}  // namespace pelmora::transfer
