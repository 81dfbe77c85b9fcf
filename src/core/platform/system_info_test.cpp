/*
 * Checks that the version is taken from a full banner with line breaks around it, while a
 * translated word, a missing bracket or a blank version yields nothing.
 */
#include "core/platform/system_info.h"

#include <gmock/gmock.h>

namespace pelmora::platform {
namespace {

TEST(SystemInfo, ReadsTheVersionInTheBannerOfVer) {
  EXPECT_EQ(version_in_ver_banner("\r\nMicrosoft Windows [Version 10.0.22631.4890]\r\n"),
            "10.0.22631.4890");
  for (const char* banner :
       {"Microsoft Windows [Versión 10.0.1]", "[Version 10.0", "[Version  ]"}) {
    EXPECT_EQ(version_in_ver_banner(banner), std::nullopt) << banner;
  }
}

}  // namespace
}  // namespace pelmora::platform
