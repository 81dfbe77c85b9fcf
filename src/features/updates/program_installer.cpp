/*
 * Replaces the program's file by one atomic write, refusing an empty program path or package
 * before anything is written; without a path, the cleanup does nothing.
 */
#include "features/updates/program_installer.h"

#include "core/store/files.h"

namespace pelmora::updates {

Result<> ProgramInstaller::install(std::string_view package) {
  if (program_.empty()) return fail("the program's own file is unknown");
  if (package.empty()) return fail("the package is empty");
  return write_file_atomic(program_, package);
}

void ProgramInstaller::remove_leftovers() const {
  if (!program_.empty()) remove_abandoned_temporaries(program_.parent_path());
}

}  // namespace pelmora::updates
