#include "features/codex/install/client_profile.h"

#include <gmock/gmock.h>

#include "features/codex/config/testing/test_codex_home.h"

namespace pelmora::codex {
namespace {

TEST(ClientProfile, NamesWhoseProxyTheSystemUses) {
  struct Case {
    bool probed, ours, pac, fixed;
    const char* kind;
  };
  for (const auto& [probed, ours, pac, fixed, kind] : {
           Case{false, true, true, true, "unknown"},
           Case{true, true, true, true, "ours"},
           Case{true, false, true, true, "pac"},
           Case{true, false, false, true, "fixed"},
           Case{true, false, false, false, "none"},
       }) {
    EXPECT_EQ(system_proxy_kind(probed, ours, pac, fixed), kind) << kind;
  }

  // Settings that were never written are settings without a proxy.
  const TestCodexHome home;
  EXPECT_EQ(client_profile_env(CodexLocator(home.environment())).system_proxy, "none");
}

}  // namespace
}  // namespace pelmora::codex
