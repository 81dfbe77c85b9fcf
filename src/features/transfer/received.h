#pragma once

// Packages that a phone uploaded into the receive session: finding one, and opening it into a
// staging folder of its own for a preview or an import. The session itself is the LAN transfer's.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/base/text.h"
#include "features/chatpack/package.h"
#include "features/transfer/lan_session.h"
#include "features/transfer/temp_folder.h"

namespace pelmora::transfer {

inline constexpr std::string_view kReceiveSessionEnded =
    "接收会话已经结束,请在电脑上重新生成二维码。";
inline constexpr std::string_view kNotReceiveSession = "当前不是接收会话。";
inline constexpr std::string_view kUploadNotReceived = "这条聊天记录尚未接收完成。";

/// A completed upload's package file and the password of the session that received it.
struct ReceivedPackage {
  Path path;
  std::string password;
};

/// Looks an upload up in the active receive session, holding the session's locks only for that.
using FindReceivedUpload = std::function<Result<ReceivedPackage>(std::string_view upload_id)>;

/// The first of `uploads` (records with an `id` and a `path`) whose id is `upload_id` with its
/// surrounding white space trimmed, compared byte for byte.
template <class Upload>
Result<ReceivedPackage> pick_received_upload(const std::vector<Upload>& uploads,
                                             std::string_view upload_id,
                                             std::string_view password) {
  const std::string_view wanted = trim(upload_id);
  for (const Upload& upload : uploads) {
    if (upload.id == wanted) return ReceivedPackage{upload.path, std::string(password)};
  }
  return fail(std::string(kUploadNotReceived));
}

/// The upload in the receive part of `session`, the active transfer session or null. The uploads
/// are locked only while they are looked through.
Result<ReceivedPackage> find_received_upload(const LanTransferState* session,
                                             std::string_view upload_id);

/// The step names under which opening a package logs its failures.
struct OpenSteps {
  std::string_view staging;
  std::string_view open;
  std::string_view validate;
};
inline constexpr OpenSteps kPreviewSteps{"preview_staging", "preview_open", "preview_validate"};
inline constexpr OpenSteps kImportSteps{"import_staging", "open_package", "validate_package"};

/// A verified package and the staging folder that holds it, removed with this object.
struct OpenedPackage {
  TempFolder staging;
  chatpack::VerifiedPackage package;
};

/// Decrypts and unpacks `received` into a new folder inside `temp_parent`, then verifies it. The
/// user sees a fixed sentence per step; the cause goes to the log.
Result<OpenedPackage> open_received_package(const ReceivedPackage& received,
                                            const Path& temp_parent, int max_log_n,
                                            const OpenSteps& steps);

}  // namespace pelmora::transfer
