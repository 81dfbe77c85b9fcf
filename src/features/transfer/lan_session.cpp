#include "features/transfer/lan_session.h"

#include <algorithm>

#include <boost/asio/ip/address_v4.hpp>

#include "core/crypto/uuid.h"

namespace pelmora::transfer {
namespace {

/// 0 for a private address, 1 for a link-local one, none for any other.
std::optional<int> lan_rank(std::uint32_t address) {
  if ((address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1) || (address >> 16) == 0xC0A8) {
    return 0;
  }
  if ((address >> 16) == 0xA9FE) return 1;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> select_lan_ipv4_addresses(
    const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<std::pair<int, std::uint32_t>> found;
  for (const platform::InterfaceAddress& entry : addresses) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(entry.address, error);
    if (error) continue;
    const std::uint32_t value = address.to_uint();
    if (const auto rank = lan_rank(value)) found.emplace_back(*rank, value);
  }
  std::ranges::sort(found);
  const auto [first, last] = std::ranges::unique(found);
  found.erase(first, last);
  if (found.size() > kMaxLanAddresses) found.resize(kMaxLanAddresses);
  std::vector<std::string> texts;
  for (const auto& [rank, value] : found) {
    texts.push_back(boost::asio::ip::address_v4(value).to_string());
  }
  return texts;
}

std::vector<std::string> list_lan_ipv4_addresses() {
  const auto addresses = platform::list_interface_addresses();
  return addresses ? select_lan_ipv4_addresses(*addresses) : std::vector<std::string>{};
}

SessionSecrets SessionSecrets::make() {
  using crypto::random_uuid_simple;
  return {.session_id = random_uuid_simple(),
          .token = random_uuid_simple() + random_uuid_simple(),
          .password = random_uuid_simple() + random_uuid_simple()};
}

}  // namespace pelmora::transfer
