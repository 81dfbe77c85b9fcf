#include "core/net/curl/easy.h"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

#include "core/base/paths.h"
#include "core/base/text.h"

namespace pelmora::net {
namespace {

using Kind = ClientError::Kind;

/// For answers. Small enough for a thousand streams, large enough for a fast one. A handle keeps
/// its buffer for as long as it lives, in the pool too, libcurl refuses a new size while it has
/// one, and its default size is this one. Twice the size takes a turn's answer of 31 KB in one
/// read, which spares two system calls a turn and costs 16 KiB more for every stream.
constexpr long kBufferSize = 16 * 1024;
static_assert(kBufferSize == CURL_MAX_WRITE_SIZE);
/// For bodies, which go out in pieces of this size, a turn of the loop each: the fewer turns, the
/// sooner a body is freed. The room is given back once the body has been sent.
constexpr long kUploadBufferSize = 64 * 1024;
constexpr long kMaxIdleSeconds = 90;
constexpr std::uint16_t kDefaultSocksPort = 1080;

/// Headers that libcurl would add by itself.
constexpr std::array kUnwantedHeaders{"Accept", "Expect", "Proxy-Connection"};

/// What a pooled handle keeps of the room of its last request's header lines.
constexpr std::size_t kKeptHeaderText = 4096;
constexpr std::size_t kKeptHeaderLines = 64;

/// Zeroes a text's bytes in a way that the compiler keeps, though nothing reads them after.
void wipe(std::string& text) {
  char* const bytes = text.data();
  std::memset(bytes, 0, text.size());
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

bool is_framing_header(std::string_view name) {
  return equals_ignoring_ascii_case(name, "content-length") ||
         equals_ignoring_ascii_case(name, "transfer-encoding");
}

/// Servers want a length with these methods even when it is zero.
bool expects_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

/// Always with a port, since libcurl's default for an HTTP proxy is not 80.
std::string proxy_address(const Url& proxy) {
  const auto credentials =
      proxy.has_credentials() ? fmt::format("{}:{}@", proxy.username(), proxy.password()) : "";
  return fmt::format("{}://{}{}:{}", proxy.scheme(), credentials, proxy.host(),
                     proxy.port_or_default().value_or(kDefaultSocksPort));
}

}  // namespace

CurlEasy::CurlEasy() {
  // What is the same for every transfer. A reset would set it all again, and the default roots'
  // file name with it, so a handle that has served is never reset.
  set(CURLOPT_BUFFERSIZE, kBufferSize);
  set(CURLOPT_ERRORBUFFER, error_text_.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  // Otherwise aborting a transfer blocks the loop until its name lookup has returned.
  set(CURLOPT_QUICK_EXIT, 1L);
  // Empty texts keep libcurl from looking at the environment.
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SOCKS5_AUTH, CURLAUTH_BASIC);
  set(CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_NATIVE_CA});
  set(CURLOPT_PROXY_SSL_OPTIONS, long{CURLSSLOPT_NATIVE_CA});
}

void CurlEasy::forget_request() {
  set(CURLOPT_HTTPHEADER, nullptr);
  // The lines' room serves the handle's next request, unless an unusually large head took it. What
  // they held, credentials among them, is overwritten first.
  wipe(header_text_);
  if (header_text_.capacity() > kKeptHeaderText) std::string().swap(header_text_);
  if (header_list_.capacity() > kKeptHeaderLines) std::vector<curl_slist>().swap(header_list_);
  header_text_.clear();
  header_list_.clear();
  set(CURLOPT_CURLU, nullptr);
  set(CURLOPT_URL, nullptr);
  set(CURLOPT_CUSTOMREQUEST, nullptr);
  set(CURLOPT_PROXY, "");
  for (const auto option :
       {CURLOPT_READDATA, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_PREREQDATA}) {
    set(option, nullptr);
  }
  // A transfer lets its room for the body go once the body has been sent.
  set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  error_text_[0] = '\0';
  proxied_ = false;
}

bool CurlEasy::can_be_reused() const {
  long number = 0;
  curl_easy_getinfo(get(), CURLINFO_OS_ERRNO, &number);
  return number == 0 && refusal_ == CURLE_OK;
}

void CurlEasy::set_request(const ClientRequest& request, const std::string& address, CURLU* parsed,
                           std::optional<std::uint64_t> upload_size) {
  // Every option of a request is set, since the handle may have served another. A text address
  // counts only where none is parsed, and setting it drops the text that libcurl kept of the last.
  set(CURLOPT_CURLU, parsed);
  set(CURLOPT_URL, parsed ? nullptr : address.c_str());
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Each of these sets libcurl's method, in this order.
  const bool head = request.method == "HEAD";
  const bool upload = !head && (upload_size != 0U || expects_body(request.method));
  set(CURLOPT_NOBODY, 0L);
  set(CURLOPT_UPLOAD, upload ? 1L : 0L);
  if (head) set(CURLOPT_NOBODY, 1L);
  set(CURLOPT_INFILESIZE_LARGE,
      upload && upload_size ? static_cast<curl_off_t>(*upload_size) : curl_off_t{-1});
  // To libcurl zero means its default.
  const auto limit = request.limits.connect;
  set(CURLOPT_CONNECTTIMEOUT_MS, limit ? static_cast<long>(std::max(*limit, 1ms).count()) : 0L);
  set_headers(request.headers);
}

void CurlEasy::set_headers(const Headers& headers) {
  header_text_.clear();
  header_list_.clear();
  header_list_.reserve(headers.size() + kUnwantedHeaders.size());
  // Each line is its name, at most two bytes of separator, its value and a null.
  std::size_t room = 0;
  for (const auto& [name, value] : headers) room += name.size() + value.size() + 3;
  for (const std::string_view name : kUnwantedHeaders) room += name.size() + 2;
  header_text_.reserve(room);
  // In libcurl's notation "Name;" sends an empty value, and "Name:" sends nothing.
  for (const auto& [name, value] : headers) {
    if (is_framing_header(name)) continue;
    const bool empty = trim(value, " \t").empty();
    // A view of the value, not a copy: a long one would take the heap, and hold what the lines hold
    // where nothing overwrites it.
    append_header_line(name, empty ? ";" : ": ",
                       empty ? std::string_view() : std::string_view(value));
  }
  for (const std::string_view name : kUnwantedHeaders) {
    if (!headers.contains(name)) append_header_line(name, ":");
  }
  // The text no longer grows, so the nodes can point into it.
  std::size_t start = 0;
  for (std::size_t i = 0; i < header_list_.size(); ++i) {
    header_list_[i] = {.data = header_text_.data() + start,
                       .next = i + 1 < header_list_.size() ? &header_list_[i + 1] : nullptr};
    start = header_text_.find('\0', start) + 1;
  }
  set(CURLOPT_HTTPHEADER, header_list_.empty() ? nullptr : header_list_.data());
}

void CurlEasy::append_header_line(std::string_view name, std::string_view separator,
                                  std::string_view value) {
  header_text_.append(name).append(separator).append(value).push_back('\0');
  header_list_.emplace_back();
}

void CurlEasy::set_proxy(const std::optional<Url>& proxy) {
  proxied_ = proxy.has_value();
  // An empty text keeps libcurl from looking at the environment.
  set(CURLOPT_PROXY, proxy ? proxy_address(*proxy).c_str() : "");
}

void CurlEasy::set_trust(const std::optional<std::filesystem::path>& extra_ca_file) {
  if (trusted_ == extra_ca_file) return;
  trusted_ = extra_ca_file;
  // The system's roots come from its own store or from its folder of certificates, which is read
  // on demand. Its bundle file holds the same, and would be parsed whole, on the loop, for every
  // connection. So the extra file takes the bundle's place.
  // Without that folder the bundle stays, and a handle that trusted an extra file before trusts
  // the bundle again, as a new handle does.
  static const auto* const version = curl_version_info(CURLVERSION_NOW);
  const auto file = extra_ca_file ? to_utf8(*extra_ca_file) : "";
  const char* const roots = extra_ca_file     ? file.c_str()
                            : version->capath ? nullptr
                                              : version->cainfo;
  for (const auto option : {CURLOPT_CAINFO, CURLOPT_PROXY_CAINFO}) set(option, roots);
}

Result<> CurlEasy::check_options() const {
  if (refusal_ != CURLE_OK) return fail(curl_easy_strerror(refusal_));
  return {};
}

Kind CurlEasy::classify_connect_failure(CURLcode code) const {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Kind::ConnectTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Kind::Dns;
    case CURLE_COULDNT_CONNECT: return Kind::Tcp;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CLIENTCERT: return Kind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return proxied_ ? Kind::Proxy : Kind::InvalidRequest;
    default: return proxied_ ? Kind::Proxy : Kind::Tcp;
  }
}

std::vector<std::string> CurlEasy::causes_of(CURLcode code) const {
  std::vector<std::string> causes{error_text_[0] ? error_text_.data() : curl_easy_strerror(code)};
  long number = 0;
  curl_easy_getinfo(get(), CURLINFO_OS_ERRNO, &number);
  // For other codes the number may be left over from an address that was tried first.
  if (number != 0 && code == CURLE_COULDNT_CONNECT) {
    causes.push_back(
        fmt::format("{} (os error {})", std::system_category().message(number), number));
  }
  return causes;
}

platform::SocketFailure CurlEasy::socket_failure_of(CURLcode code) const {
  // Only for these is the number that of the operation that failed.
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: break;
    default: return platform::SocketFailure::None;
  }
  long number = 0;
  curl_easy_getinfo(get(), CURLINFO_OS_ERRNO, &number);
  const platform::SocketFailure failure = platform::socket_failure_of(number);
  if (code == CURLE_COULDNT_CONNECT) return failure;
  // Once a connection stands (libcurl gives its port only then, before any TLS handshake), a
  // refusal or an unreachable address is that of an address tried before the one that answered:
  // the failure itself, a close or a broken handshake, left no number of its own.
  long connected = 0;
  curl_easy_getinfo(get(), CURLINFO_PRIMARY_PORT, &connected);
  const bool only_a_connect_gives = failure == platform::SocketFailure::Refused ||
                                    failure == platform::SocketFailure::HostUnreachable ||
                                    failure == platform::SocketFailure::NetworkUnreachable;
  return connected > 0 && only_a_connect_gives ? platform::SocketFailure::None : failure;
}

}  // namespace pelmora::net
