#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/url.h"
#include "core/platform/process.h"
#include "support/temp_dir.h"

namespace pelmora::net {

/// A real proxy program on a loopback port, for as long as the object lives. Throws, and so fails
/// the test, when the program is not installed.
class RealProxy {
 public:
  enum class Kind {
    Http,    ///< tinyproxy
    Socks5,  ///< microsocks
  };
  struct Login {
    std::string user;
    std::string password;
  };

  /// Returns when the proxy accepts connections. With a login, it serves nobody else. The proxy
  /// alone resolves `own_names`, to the loopback address: a client that reaches such a name went
  /// through the proxy.
  explicit RealProxy(Kind kind, std::optional<Login> login = {},
                     std::vector<std::string> own_names = {});

  std::uint16_t port() const { return port_; }
  /// With the login, if there is one.
  Url url(std::string_view scheme) const;

 private:
  platform::Command command(Kind kind) const;
  platform::Command with_own_names(platform::Command command) const;

  const std::optional<Login> login_;
  const std::vector<std::string> own_names_;
  TempDir folder_;
  std::uint16_t port_ = 0;
  std::optional<platform::Child> child_;
};

}  // namespace pelmora::net
