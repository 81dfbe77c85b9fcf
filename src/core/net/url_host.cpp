#include "core/net/url_host.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include <boost/asio/ip/address.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include "core/base/text.h"
#include "core/net/percent_encoding.h"

namespace pelmora::net {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kForbiddenInName = " #%/:<>?@[\\]^|";
constexpr std::size_t kMaxInternationalName = 1024;

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

/// libcurl can do this too, but its result depends on the process's locale.
Result<std::string> international_to_ascii(std::string_view name) {
  constexpr auto kOptions =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  constexpr std::uint32_t kTolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (name.size() > kMaxInternationalName) return fail("invalid international domain name");

  UErrorCode status = U_ZERO_ERROR;
  const icu::LocalUIDNAPointer idna(uidna_openUTS46(kOptions, &status));
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::array<char, kMaxInternationalName> ascii;
  const auto length = uidna_nameToASCII_UTF8(idna.getAlias(), name.data(), name.size(),
                                             ascii.data(), ascii.size(), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kTolerated) != 0) {
    return fail("invalid international domain name");
  }
  return std::string(ascii.data(), length);
}

/// The host that libcurl would connect to. It brings every IPv4 spelling to dotted decimal.
Result<std::string> as_curl_reads(std::string_view host) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  char* part = nullptr;
  if (curl_url_set(url.get(), CURLUPART_URL, fmt::format("http://{}/", host).c_str(), 0) ||
      curl_url_get(url.get(), CURLUPART_HOST, &part, 0)) {
    return fail("invalid domain character");
  }
  const std::unique_ptr<char, decltype(&curl_free)> owned(part, curl_free);
  return std::string(part);
}

/// A name whose last label is a number is an IPv4 address, or nothing.
bool ends_in_number(std::string_view name) {
  const auto label = name.substr(name.rfind('.') + 1);
  if (label.starts_with("0x")) return label.find_first_not_of("0123456789abcdef", 2) == label.npos;
  return !label.empty() && label.find_first_not_of("0123456789") == label.npos;
}

Result<std::string> normalize_ipv4(std::string_view spelling) {
  const auto dotted = as_curl_reads(spelling);
  boost::system::error_code error;
  const auto address = ip::make_address_v4(dotted.value_or(""), error);
  if (error) return fail("invalid IPv4 address");
  return address.to_string();
}

Result<std::string> normalize_ipv6(std::string_view bracketed) {
  const auto spelling = bracketed.substr(1, bracketed.size() - 2);
  boost::system::error_code error;
  const auto bytes = ip::make_address_v6(std::string(spelling), error).to_bytes();
  if (error || !bracketed.ends_with(']') ||
      spelling.find_first_not_of("0123456789abcdefABCDEF:.") != spelling.npos) {
    return fail("invalid IPv6 address");
  }

  // The system's own formatting would write `::ffff:1.2.3.4`.
  std::array<unsigned, 8> groups;
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  for (std::size_t length = groups.size(); length >= 2; --length) {
    const auto zeros = std::search_n(groups.begin(), groups.end(), length, 0U);
    if (zeros == groups.end()) continue;
    return fmt::format("[{:x}::{:x}]", fmt::join(groups.begin(), zeros, ":"),
                       fmt::join(zeros + length, groups.end(), ":"));
  }
  return fmt::format("[{:x}]", fmt::join(groups, ":"));
}

}  // namespace

Result<std::string> normalize_host(std::string_view host) {
  if (host.starts_with('[')) return normalize_ipv6(host);

  auto name = to_ascii_lower(percent_decode(host));
  if (!std::ranges::all_of(name, is_ascii)) name = TRY(international_to_ascii(name));
  if (name.empty()) return fail("empty host");
  const auto is_forbidden = [](char c) {
    return c < ' ' || c > '~' || kForbiddenInName.contains(c);
  };
  if (std::ranges::any_of(name, is_forbidden)) return fail("invalid domain character");

  const auto undotted = std::string_view(name).substr(0, name.size() - name.ends_with('.'));
  return ends_in_number(undotted) ? normalize_ipv4(undotted) : as_curl_reads(name);
}

}  // namespace pelmora::net
