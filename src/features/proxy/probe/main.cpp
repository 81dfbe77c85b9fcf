// Takes over the proxy settings of the environment it was given and gives them back, and at the
// step named by its argument says "at <step>" and waits to be killed. Every step is announced.

#include <iostream>
#include <thread>

#include "features/proxy/system_proxy_takeover.h"

namespace pelmora::proxy {
namespace {

class StoppingSettings : public ProxySettingsAccess {
 public:
  StoppingSettings(platform::Environment environment, std::string stop_at)
      : system_(std::move(environment)), stop_at_(std::move(stop_at)) {}

  void step(std::string_view name) {
    std::cout << name << std::endl;
    if (name != stop_at_) return;
    std::cout << "at " << name << std::endl;
    std::this_thread::sleep_for(std::chrono::minutes(2));
    std::exit(3);
  }

  Result<std::vector<SystemProxySnapshot>> list() override {
    step("list");
    return system_.list();
  }
  Result<SystemProxySnapshot> read(std::string_view scope) override {
    step(writes_ == 1 && !read_back_ ? (read_back_ = true, "read-back") : "read");
    return system_.read(scope);
  }
  Result<> write(const SystemProxySnapshot& expected, const SystemProxySnapshot& wanted) override {
    step(++writes_ == 1 ? "write" : "restore-write");
    return system_.write(expected, wanted);
  }
  Result<> announce() override {
    step("announce");
    return system_.announce();
  }

 private:
  SystemProxySettings system_;
  const std::string stop_at_;
  int writes_ = 0;
  bool read_back_ = false;
};

int run(const std::string& stop_at) {
  const auto environment = platform::Environment::current();
  StoppingSettings settings(environment, stop_at);
  SystemProxyTakeover takeover(environment, settings, [] { return std::nullopt; });
  auto guard = takeover.take_over(4242, std::nullopt);
  if (!guard) {
    std::cout << "refused " << guard.error() << std::endl;
    return 1;
  }
  settings.step("in-force");
  if (!takeover.restore(*guard)) return 2;
  settings.step("restored");
  return 0;
}

}  // namespace
}  // namespace pelmora::proxy

int main(int count, char** arguments) {
  return count == 2 ? pelmora::proxy::run(arguments[1]) : 2;
}
