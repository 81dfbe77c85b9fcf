#include "features/remote/machine.h"

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace pelmora::remote {

std::string get_machine_label(const platform::Environment& environment) {
  const auto name = environment.get("COMPUTERNAME");
  return name && is_valid_utf8(*name) ? *name : "Windows PC";
}

Result<std::string> canonicalize_existing_dir(std::string_view path) {
  const Path folder = to_path(trim(path));
  if (folder.empty()) return fail("目录不能为空");

  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (error || names_no_file(folder)) return fail("目录不存在");
  if (!is_directory(status)) return fail("请选择一个文件夹");

  const Path resolved = canonical(folder, error);
  if (error) return fail("无法读取目录：" + error.message());
  return utf8_lossy(to_utf8(resolved));
}

}  // namespace pelmora::remote
