#include "features/updates/program_installer.h"

#include <filesystem>

#include "core/crypto/uuid.h"
#include "core/platform/files.h"

namespace pelmora::updates {

Result<> ProgramInstaller::install(std::string_view package) {
  if (program_.empty()) return fail("the program's own file is unknown");
  if (package.empty()) return fail("the package is empty");
  const Path staged = program_.parent_path() / to_path("." + to_utf8(program_.filename()) +
                                                       ".update-" + crypto::random_uuid_simple());
  auto written = [&]() -> Result<> {
    platform::File file = TRY(platform::File::create_like(staged, program_));
    TRY(file.write(package));
    TRY(file.flush());
    return platform::replace_file(staged, program_);
  }();
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
  }
  return written;
}

}  // namespace pelmora::updates
