#pragma once

#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::updates {

/// Puts a new build of the program in place of the running one. Its process runs on as it is; the
/// next start of `program` starts the new build.
class ProgramInstaller {
 public:
  explicit ProgramInstaller(Path program) : program_(std::move(program)) {}
  virtual ~ProgramInstaller() = default;

  /// Writes `package`, a whole executable, beside the program with the program's access rights,
  /// makes it durable, then moves it over the program in one step. On failure the program is as
  /// it was.
  virtual Result<> install(std::string_view package);

  /// Removes the new builds that an installation killed on its way left beside the program.
  void remove_leftovers() const;

  const Path& program() const { return program_; }

 private:
  Path program_;
};

}  // namespace pelmora::updates
