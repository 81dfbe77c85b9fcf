#include "features/proxy/proxy_head.h"

#include <algorithm>
#include <array>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/text.h"

namespace pelmora::proxy {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxHeadSize = 65'536;

bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

/// A control character other than a tab, which no field value may hold (RFC 9110, 5.5).
bool is_forbidden_in_value(char c) {
  return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f';
}

/// The lines of a head, without their CR LF, the blank line left out.
std::optional<std::vector<std::string_view>> lines_of(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::nullopt;
  head.remove_suffix(4);
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  return lines;
}

std::optional<ProxyHead> parse_head(std::string_view head, std::size_t max_headers) {
  const auto lines = lines_of(head);
  if (!lines || lines->size() - 1 > max_headers) return std::nullopt;
  const std::string_view first = lines->front();
  const auto gap = first.find(' ');
  if (gap == std::string_view::npos) return std::nullopt;
  ProxyHead parsed{std::string(first.substr(0, gap)), std::string(first.substr(gap + 1)), {}};
  for (std::size_t i = 1; i < lines->size(); ++i) {
    const std::string_view line = (*lines)[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    if (std::ranges::any_of(line, is_forbidden_in_value)) return std::nullopt;
    parsed.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1), " \t"));
  }
  return parsed;
}

bool is_version(std::string_view text) {
  return text == "HTTP/1.1" || text == "HTTP/1.0";
}

}  // namespace

Task<Result<HeadBytes>> read_proxy_head(asio::ip::tcp::socket& socket) {
  HeadBytes read;
  for (;;) {
    std::array<char, kReadSize> buffer{};
    boost::system::error_code error;
    const std::size_t got = co_await socket.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof || (!error && got == 0)) co_return fail("代理请求已关闭");
    if (error) co_return fail("无法读取代理请求");
    read.bytes.append(buffer.data(), got);
    if (read.bytes.size() < 4) continue;
    if (const auto end = read.bytes.find("\r\n\r\n"); end != std::string::npos) {
      read.head_length = end + 4;
      co_return read;
    }
    if (read.bytes.size() >= kMaxHeadSize) co_return fail("请求头过长");
  }
}

std::optional<ProxyHead> parse_request_head(std::string_view head, std::size_t max_headers) {
  auto parsed = parse_head(head, max_headers);
  if (!parsed || !is_token(parsed->first)) return std::nullopt;
  const auto gap = parsed->second.rfind(' ');
  if (gap == std::string::npos || !is_version(std::string_view(parsed->second).substr(gap + 1)))
    return std::nullopt;
  parsed->second.resize(gap);
  if (parsed->second.empty() || parsed->second.find(' ') != std::string::npos) return std::nullopt;
  return parsed;
}

std::optional<int> parse_response_status(std::string_view head, std::size_t max_headers) {
  const auto parsed = parse_head(head, max_headers);
  if (!parsed || !is_version(parsed->first)) return std::nullopt;
  const std::string_view rest = parsed->second;
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return std::nullopt;
  if (!std::ranges::all_of(rest.substr(0, 3), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace pelmora::proxy
