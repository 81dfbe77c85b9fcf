#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/time.h"

namespace pelmora::net {

/// A server's certificate and private key, as PEM.
struct ServerIdentity {
  std::string certificate;
  std::string key;
};

/// A certificate authority made for one test. Nothing trusts it until it is given `file()`.
class TestCa {
 public:
  TestCa();
  ~TestCa();

  /// For `NetworkAccess::extra_ca_file`.
  Path file() const;

  /// `hosts` are names or IP addresses. A negative `lifetime` gives an expired certificate.
  ServerIdentity issue(const std::vector<std::string>& hosts = {"localhost", "127.0.0.1"},
                       std::chrono::seconds lifetime = 24h) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::net
