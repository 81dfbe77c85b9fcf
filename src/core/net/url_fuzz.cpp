#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "core/net/percent_encoding.h"
#include "core/net/url.h"

namespace pelmora::net {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

/// The client hands libcurl the URL's text, so libcurl must find the same host in it.
void require_same_host_in_curl(const Url& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  const auto text = url.without_credentials().without_fragment().text();
  require(curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK);
  char* host = nullptr;
  require(curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK);
  // An IPv6 address may come back in another spelling.
  const auto reread = Url::parse(std::string("http://") + host);
  require(reread && reread->host() == url.host() && (url.is_ipv6() || url.host() == host));
  curl_free(host);
}

void check(const Result<Url>& url) {
  if (!url) return;
  require(Url::parse(url->text()) == url);
  if (url->is_http()) require_same_host_in_curl(*url);
}

}  // namespace
}  // namespace pelmora::net

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora::net;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(Url::parse(text));
  check(Url::parse("https://user@example.com/a/b?c#d")->join(text));
  require(percent_decode(percent_encode(text)) == text);
  const auto fields = form_decode(text);
  require(form_decode(form_encode(fields)) == fields);
  return 0;
}
