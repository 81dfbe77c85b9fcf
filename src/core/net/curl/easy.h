#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/net/client_error.h"
#include "core/net/client_request.h"

namespace pelmora::net {

/// A libcurl handle: turns a request into its options, and its result codes into our errors.
class CurlEasy {
 public:
  CurlEasy();
  CurlEasy(CurlEasy&&) = delete;

  /// Forgets the last transfer's request: what points into it, and what holds its secrets (its
  /// headers, address and proxy). What is the same for every transfer stays set, and every
  /// transfer sets the rest anew. The handle must not be running.
  void forget_request();
  /// Whether the handle may serve another transfer: every option was taken, and libcurl holds no
  /// error number of the last transfer, which it would give as the cause of the next one's
  /// failure.
  bool can_be_reused() const;

  CURL* get() const { return easy_.get(); }

  template <class Value>
  void set(CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(get(), option, value)) refusal_ = code;
  }

  /// `address` is the request's URL as text, and `parsed` the same as libcurl parsed it earlier,
  /// or null. `upload_size` is none for a body of unknown length.
  void set_request(const ClientRequest& request, const std::string& address, CURLU* parsed,
                   std::optional<std::uint64_t> upload_size);
  void set_proxy(const std::optional<Url>& proxy);
  void set_trust(const std::optional<std::filesystem::path>& extra_ca_file);

  /// Fails when libcurl refused an option. Going on without it could bypass a proxy.
  Result<> check_options() const;

  /// Why the transfer ended with `code` before it had a connection.
  ClientError::Kind classify_connect_failure(CURLcode code) const;
  /// libcurl's and the system's words for a failure, outermost first.
  std::vector<std::string> causes_of(CURLcode code) const;
  /// The system's error beneath `code`, where it belongs to the operation that failed.
  platform::SocketFailure socket_failure_of(CURLcode code) const;

 private:
  void set_headers(const Headers& headers);
  void append_header_line(std::string_view name, std::string_view separator,
                          std::string_view value = {});

  std::array<char, CURL_ERROR_SIZE> error_text_{};
  /// libcurl's list of header lines, kept here rather than made of a node and a copy for each
  /// line: the lines one after another, each ended by a null, and the nodes that point into them.
  std::string header_text_;
  std::vector<curl_slist> header_list_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), curl_easy_cleanup};
  CURLcode refusal_ = CURLE_OK;
  bool proxied_ = false;
  /// The roots that the handle was set to trust, which stay with it.
  std::optional<std::optional<std::filesystem::path>> trusted_;
};

}  // namespace pelmora::net
