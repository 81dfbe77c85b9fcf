#include "core/platform/console.h"

#include <memory>

#include <gtest/gtest.h>

namespace pelmora::platform {
namespace {

// What a caller redirects, a script or a coding agent reads as UTF-8, line ends unchanged.
TEST(Console, WritesTextToAStreamThatIsNoConsoleAsItsBytes) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  ASSERT_NE(file, nullptr);
  const std::string text = "本机访问未授权\n{\r\n  \"a\": \"\xF0\x9F\x98\x80\"\n}\n";
  write_text(file.get(), text);
  std::rewind(file.get());
  std::string read(text.size() + 1, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), file.get()));
  EXPECT_EQ(read, text);
}

}  // namespace
}  // namespace pelmora::platform
