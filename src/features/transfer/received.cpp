#include "features/transfer/received.h"

#include "features/chatpack/envelope.h"
#include "features/transfer/step_error.h"

namespace pelmora::transfer {

Result<ReceivedPackage> find_received_upload(const LanTransferState* session,
                                             std::string_view upload_id) {
  if (!session) return fail(std::string(kReceiveSessionEnded));
  if (!session->receive) return fail(std::string(kNotReceiveSession));
  const LanReceiveState& receive = *session->receive;
  const std::scoped_lock lock(receive.uploads_mutex);
  return pick_received_upload(receive.uploads, upload_id, receive.password);
}

Result<OpenedPackage> open_received_package(const ReceivedPackage& received,
                                            const Path& temp_parent, int max_log_n,
                                            const OpenSteps& steps) {
  auto staging = TempFolder::create(temp_parent, kStagingPrefix);
  if (!staging) {
    return transfer_step_error(steps.staging, staging.error().message, "暂时无法读取迁移文件。");
  }
  const Path payload = staging->path() / "payload";
  if (auto unpacked =
          chatpack::unpack_encrypted(received.path, payload, received.password, max_log_n);
      !unpacked) {
    return transfer_step_error(steps.open, unpacked.error().message,
                               "迁移密码不正确,或文件已经损坏。");
  }
  auto verified = chatpack::verify_package(payload);
  if (!verified) {
    return transfer_step_error(steps.validate, verified.error().message,
                               "迁移文件校验失败,无法导入。");
  }
  return OpenedPackage{std::move(*staging), std::move(*verified)};
}

}  // namespace pelmora::transfer
