#include "features/proxy/no_proxy.h"

#include <array>
#include <charconv>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "core/base/text.h"

namespace pelmora::proxy {
namespace {

/// An address in network order, in 16 bytes; IPv4 as itself in the first 4.
struct Address {
  std::array<unsigned char, 16> bytes{};
  unsigned bits = 0;
};

std::optional<Address> parse_address(std::string_view text) {
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  boost::system::error_code error;
  const auto parsed = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  Address address;
  if (parsed.is_v4()) {
    const auto bytes = parsed.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    address.bits = 32;
  } else {
    address.bytes = parsed.to_v6().to_bytes();
    address.bits = 128;
  }
  return address;
}

bool same_prefix(const Address& range, const Address& host, unsigned prefix) {
  for (unsigned bit = 0; bit < prefix; ++bit) {
    const unsigned mask = 0x80U >> (bit % 8);
    if ((range.bytes[bit / 8] & mask) != (host.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

/// True or false for an entry that is an address or a range; none for a name.
std::optional<bool> address_entry_matches(std::string_view entry,
                                          const std::optional<Address>& host) {
  const auto slash = entry.find('/');
  const auto range = parse_address(entry.substr(0, slash));
  if (!range) return std::nullopt;
  unsigned prefix = range->bits;
  if (slash != std::string_view::npos) {
    const auto digits = entry.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (error != std::errc() || end != digits.data() + digits.size() || prefix > range->bits)
      return false;
  }
  return host && host->bits == range->bits && same_prefix(*range, *host, prefix);
}

/// "corp.test" and ".corp.test" alike match the domain itself and the names under it, and never a
/// name that merely ends in the same letters, such as "xcorp.test".
bool name_entry_matches(std::string_view entry, std::string_view host) {
  const std::string_view bare = entry.starts_with('.') ? entry.substr(1) : entry;
  if (bare.empty()) return false;
  if (host == bare) return true;
  return host.size() > bare.size() && host.ends_with(bare) &&
         host[host.size() - bare.size() - 1] == '.';
}

}  // namespace

bool no_proxy_matches(std::string_view list, const net::Url& target) {
  const std::string host = to_ascii_lower(target.bare_host());
  const auto host_address = parse_address(host);
  for (std::string_view rest = list; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string entry = to_ascii_lower(trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const auto by_address = address_entry_matches(entry, host_address)) {
      if (*by_address) return true;
      continue;
    }
    if (!host_address && name_entry_matches(entry, host)) return true;
  }
  return false;
}

}  // namespace pelmora::proxy
