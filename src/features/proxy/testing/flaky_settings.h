#pragma once

#include <atomic>

#include "features/proxy/system_proxy_takeover.h"

namespace pelmora::proxy {

/// The system's proxy settings, with failures that a test switches on: each counter says how many
/// of the next calls fail. Thread-safe.
class FlakySettings : public ProxySettingsAccess {
 public:
  explicit FlakySettings(platform::Environment environment) : system_(std::move(environment)) {}

  Result<std::vector<SystemProxySnapshot>> list() override { return system_.list(); }
  Result<SystemProxySnapshot> read(std::string_view scope) override { return system_.read(scope); }
  Result<> write(const SystemProxySnapshot& expected, const SystemProxySnapshot& wanted) override;
  Result<> announce() override;

  std::atomic<int> failing_writes = 0;
  std::atomic<int> failing_announcements = 0;

 private:
  SystemProxySettings system_;
};

}  // namespace pelmora::proxy
