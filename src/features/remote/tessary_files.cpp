#include "features/remote/tessary_files.h"

#include "core/crypto/digest.h"
#include "core/store/files.h"
#include "features/tessary/artifacts.h"

namespace pelmora::remote {

Result<> send_tessary_artifact(P2pService& service, tessary::TessaryStore& store,
                               const std::string& peer, const std::string& artifact_id,
                               const std::string& request_id) {
  if (!is_valid_stream_id(request_id)) return fail("Tessary 文件请求标识非法");
  const auto file = TRY(tessary::artifact_for_peer(store, artifact_id));
  if (!service.has_session(peer)) return fail("该设备的直连会话已断开");
  auto bytes = TRY(prefixed("无法读取 Tessary 产物：", read_file(file.path)));
  if (bytes.size() != file.size) return fail("Tessary 产物大小与登记信息不一致");
  if ("sha256:" + crypto::sha256_hex(bytes) != file.digest) return fail("Tessary 产物校验失败");
  auto sent = service.send_file(peer, request_id, std::move(bytes));
  if (!sent) return fail("发送 Tessary 产物失败：" + sent.error().message);
  return {};
}

}  // namespace pelmora::remote
