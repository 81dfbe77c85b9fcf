/*
 * Turns received bytes into a request's head and body pieces, and a status, headers and framing
 * into the bytes of a response's head. `RequestParser::parse` hands the unconsumed bytes to Beast,
 * whose callbacks fill the head and note the current body piece, and then reports how much was
 * used. The caller drops that many bytes and calls again with the rest and whatever has come
 * since. The Host checks work on text alone and keep no state.
 */
#include "core/net/http_wire.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <ranges>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "core/base/text.h"

namespace pelmora::net {

namespace {

namespace http = boost::beast::http;
using boost::beast::iequals;
using boost::system::error_code;
using Text = boost::beast::string_view;

constexpr int kBadRequest = 400;
constexpr int kHeadTooLarge = 431;
constexpr int kHttp11 = 11;

/// Takes the origin form ("/a?b"), the absolute form ("http://host/a?b") and "*".
bool split_target(std::string_view target, RequestHead& head) {
  // No client sends a fragment, and one would end the path early in a URL that is made from it.
  if (target.contains('#')) return false;
  if (const auto mark = target.find('?'); mark != std::string_view::npos) {
    head.query = target.substr(mark + 1);
    target = target.substr(0, mark);
  }
  if (constexpr std::string_view kScheme = "http://"; target.starts_with(kScheme)) {
    const auto slash = target.find('/', kScheme.size());
    head.target_host = target.substr(kScheme.size(), slash - kScheme.size());
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  head.path = target;
  return target.starts_with('/') || target == "*";
}

bool is_framing_header(std::string_view name) {
  constexpr std::array kNames = {"content-length", "transfer-encoding", "connection", "keep-alive"};
  return std::ranges::any_of(kNames, [&](const char* framing) { return iequals(name, framing); });
}

}  // namespace

class RequestParser::Impl final : public http::basic_parser<true> {
 public:
  explicit Impl(std::span<const std::string> untrimmed_fields)
      : untrimmed_fields_(untrimmed_fields) {
    header_limit(kMaxHeadSize);
    body_limit(boost::none);  // Each handler has its own.
  }

  Result<Step, Malformed> parse(std::string_view bytes) {
    if (bytes.empty() || is_start_of_empty_body(bytes)) return Step{};
    const bool in_head = !is_header_done();
    error_code error;
    // A call that consumes only head or framing must not report the last call's body again.
    piece_ = {};
    input_ = bytes;
    const std::size_t consumed = put(boost::asio::buffer(bytes), error);

    const bool incomplete = error == http::error::need_more;
    // Unfinished bytes are not consumed and come again with the next call, so the limits must
    // count all that was shown. Only consumed bytes enter `head_size_`, or the repeated ones would
    // count twice. A first call with 262,145 bytes and no end of the head is answered with 431.
    const std::size_t spanned = incomplete ? bytes.size() : consumed;
    if (in_head) {
      if (error == http::error::header_limit || head_size_ + spanned > kMaxHeadSize) {
        return std::unexpected(Malformed{kHeadTooLarge, "header limit exceeded"});
      }
      head_size_ += consumed;
    } else if (incomplete && spanned > kMaxHeadSize) {
      // Body bytes are consumed as they come, so only a long size line or trailer section can pile
      // up here.
      return std::unexpected(Malformed{kBadRequest, "chunk framing limit exceeded"});
    }
    if (error && !incomplete) return std::unexpected(Malformed{kBadRequest, error.message()});
    // The piece is a view into `bytes` and lasts only as long as they do.
    return Step{consumed, piece_};
  }

  RequestHead& head() { return head_; }

 private:
  /// Beast 1.81 fails an assertion if it is shown less than "0\r\n\r\n" twice.
  bool is_start_of_empty_body(std::string_view bytes) const {
    constexpr std::string_view kEmptyBody = "0\r\n\r\n";
    // Waiting for five bytes cannot stall a request, as no complete chunked body is shorter.
    // "0\r\n" is held back with nothing consumed, and is parsed once the last "\r\n" is there.
    return before_first_chunk_ && bytes.starts_with('0') && bytes.size() < kEmptyBody.size();
  }

  void on_request_impl(http::verb, Text method, Text target, int version,
                       error_code& error) override {
    head_.method = std::string_view(method);
    head_.http_1_1 = version >= kHttp11;
    if (!split_target(target, head_)) error = http::error::bad_target;
  }

  void on_field_impl(http::field field, Text name, Text value, error_code& error) override {
    if (is_header_done()) return;  // A trailer.
    // With any other coding we could not tell where the body ends, or what it says.
    if (field == http::field::transfer_encoding && !iequals(value, "chunked")) {
      // The whole value is compared, so "gzip, chunked" is refused too.
      error = http::error::bad_transfer_encoding;
    }
    if (field == http::field::expect && iequals(value, "100-continue")) {
      head_.expects_continue = head_.http_1_1;
    }
    head_.headers.add(name,
                      keeps_untrimmed(name) ? untrimmed(name, value) : std::string_view(value));
  }

  bool keeps_untrimmed(Text name) const {
    return std::ranges::any_of(untrimmed_fields_,
                               [&](const std::string& field) { return iequals(name, field); });
  }

  /// The field's value from its first byte to the end of its line: Beast gives the value without
  /// the white space after it, and the name as it stands in the bytes it was shown.
  std::string_view untrimmed(Text name, Text value) const {
    const std::less<const char*> before;
    const char* const end = input_.data() + input_.size();
    // If the name lies outside the bytes of this call, there is no line to read on from, and the
    // trimmed value has to do.
    if (before(name.data(), input_.data()) || !before(name.data() + name.size(), end)) return value;
    std::string_view line(name.data() + name.size() + 1, end);  // After the colon.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    // A line that the next one's white space continues (a fold) ends at a later line end.
    for (std::size_t from = 0;;) {
      // With "a\r\n b \r\n" the first stop is 1, a blank follows at 3 and the search goes on from
      // there; the second stop is 6, and the value is "a\r\n b ".
      const std::size_t stop = line.find("\r\n", from);
      if (stop == std::string_view::npos) return value;
      if (stop + 2 >= line.size() || (line[stop + 2] != ' ' && line[stop + 2] != '\t')) {
        return line.substr(0, stop);
      }
      from = stop + 2;
    }
  }

  void on_header_impl(error_code&) override {
    // An HTTP/1.0 request never counts as keep-alive, even if it asks to.
    head_.keep_alive = head_.http_1_1 && keep_alive();
    before_first_chunk_ = chunked();
    // A request that gives neither a length nor chunks has no body, hence zero; an absent
    // `body_length` is left to mean chunked.
    if (!chunked()) head_.body_length = content_length().value_or(0);
  }

  std::size_t on_body_impl(Text body, error_code&) override {
    // Room for one piece is enough: by default Beast returns from `put` after one element, such as
    // the head or a stretch of body, even with bytes left over.
    piece_ = body;
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t, Text, error_code&) override {
    before_first_chunk_ = false;
  }

  std::size_t on_chunk_body_impl(std::uint64_t, Text body, error_code& error) override {
    return on_body_impl(body, error);
  }

  void on_response_impl(int, Text, int, error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  void on_finish_impl(error_code&) override {}

  const std::span<const std::string> untrimmed_fields_;
  /// What `parse` shows Beast at the moment.
  std::string_view input_;
  RequestHead head_;
  std::size_t head_size_ = 0;
  // True from the end of a chunked head to its first size line.
  bool before_first_chunk_ = false;
  std::string_view piece_;
};

RequestParser::RequestParser(std::span<const std::string> untrimmed_fields)
    : impl_(std::make_unique<Impl>(untrimmed_fields)) {}
RequestParser::~RequestParser() = default;

Result<RequestParser::Step, Malformed> RequestParser::parse(std::string_view bytes) {
  return impl_->parse(bytes);
}

bool RequestParser::has_head() const {
  return impl_->is_header_done();
}

RequestHead& RequestParser::head() {
  return impl_->head();
}

bool RequestParser::done() const {
  return impl_->is_done();
}

// Looks nothing up, so a name other than "localhost" is refused whatever it resolves to.
// "[::1]:80" splits into "::1" and ":80"; a bare "::1" splits at its first colon into "" and
// "::1", which is no port, and fails.
bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    port = host.substr(close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!port.empty() && (!port.starts_with(':') || !std::ranges::all_of(port.substr(1), [](char c) {
        return c >= '0' && c <= '9';
      }))) {
    return false;
  }
  if (iequals(name, "localhost")) return true;
  error_code error;
  const auto address = boost::asio::ip::make_address(name, error);
  // Only the forms that the brackets call for: an IPv6 address in them, IPv4 without.
  return !error && address.is_v6() == host.starts_with('[') && address.is_loopback();
}

bool names_another_host(std::string_view head) {
  // The first line is the request line. One foreign Host among several is enough, and an empty one
  // counts as foreign; a head without any gives false.
  return std::ranges::any_of(split(head, "\r\n") | std::views::drop(1), [](std::string_view line) {
    return line.size() >= 5 && equals_ignoring_ascii_case(line.substr(0, 5), "host:") &&
           !is_loopback_host(trim(line.substr(5)));
  });
}

std::string_view reason_phrase(int status) {
  const http::status known = http::int_to_status(status);
  return known == http::status::unknown ? "" : obsolete_reason(known);
}

std::string format_response_head(int status, const Headers& headers, const Framing& framing) {
  const std::string_view reason = reason_phrase(status);
  // Room for all of it at once, rather than growing with each field.
  constexpr std::size_t kFixedPart = 128;
  // The status line, the most that framing can add and the blank line come to 102 bytes for a
  // three-digit status without its phrase. The 4 per field is for ": " and "\r\n".
  std::size_t size = kFixedPart + reason.size();
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size);
  fmt::format_to(std::back_inserter(head), "HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) {
    // The caller's framing headers are dropped, as they could contradict what `framing` adds below
    // and give the client two answers to where the body ends.
    if (!is_framing_header(name)) head.append(name).append(": ").append(value).append("\r\n");
  }
  if (framing.length) {
    fmt::format_to(std::back_inserter(head), "content-length: {}\r\n", *framing.length);
  }
  if (framing.chunked) head += "transfer-encoding: chunked\r\n";
  if (framing.close) head += "connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace pelmora::net
