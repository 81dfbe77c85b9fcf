#include <fstream>
#include <regex>

#include "support/expect.h"
#include "support/repository.h"

namespace pelmora::platform {
namespace {

/// The platform layer is the one place that includes the system's headers or asks which system it
/// is on; everything above it is the same code on both.
TEST(PlatformLayer, IsTheOnlyCodeThatKnowsTheSystem) {
  const std::regex knows_the_system(
      R"(^\s*#\s*include\s*<(sys/[^>]+|unistd\.h|fcntl\.h|poll\.h|signal\.h|dlfcn\.h|pwd\.h|)"
      R"(netinet/[^>]+|arpa/[^>]+|windows\.h|winsock2\.h|ws2tcpip\.h|shlobj\.h|io\.h)>|)"
      R"(^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__)\b)");
  const Path source = repository_root() / "src";
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    const Path& path = entry.path();
    const std::string relative = to_utf8(path.lexically_relative(source));
    if (relative.starts_with("core/platform/linux/") ||
        relative.starts_with("core/platform/windows/"))
      continue;
    // Tests may look at the system they run on, to check what the code did to it.
    if (path.stem().string().ends_with("_test")) continue;
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    std::ifstream file(path);
    int number = 0;
    for (std::string line; std::getline(file, line);) {
      ++number;
      if (std::regex_search(line, knows_the_system))
        found.push_back(relative + ":" + std::to_string(number) + ": " + line);
    }
  }
  EXPECT_THAT(found, testing::IsEmpty());
}

}  // namespace
}  // namespace pelmora::platform
