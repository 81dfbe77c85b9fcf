#include "features/proxy/testing/flaky_settings.h"

namespace pelmora::proxy {
namespace {

/// Takes one failure from `counter`, if any is left.
bool take(std::atomic<int>& counter) {
  int left = counter.load();
  while (left > 0 && !counter.compare_exchange_weak(left, left - 1)) continue;
  return left > 0;
}

}  // namespace

Result<> FlakySettings::write(const SystemProxySnapshot& expected,
                              const SystemProxySnapshot& wanted) {
  if (take(failing_writes)) return fail("设置系统代理失败: 拒绝访问");
  return system_.write(expected, wanted);
}

Result<> FlakySettings::announce() {
  if (take(failing_announcements)) return fail("无法刷新系统代理");
  return system_.announce();
}

}  // namespace pelmora::proxy
