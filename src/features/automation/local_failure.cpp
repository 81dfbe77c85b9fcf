/*
 * Logs the cause, then returns one fixed message whatever the cause was.
 */
#include "features/automation/local_failure.h"

#include "core/base/log.h"

namespace pelmora::automation {

std::unexpected<Error> local_operation_failure(std::string_view cause) {
  log("desktop-cli", "{}", cause);
  return fail("本机操作未能完成，请检查文件访问权限后重试。");
}

}  // namespace pelmora::automation
