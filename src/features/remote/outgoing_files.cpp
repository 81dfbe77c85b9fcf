/*
 * Sends desktop files to a phone. Each function checks the request id, resolves the file, finds
 * the peer's open session, reads the whole file into memory and hands the bytes to the service,
 * blocking until that send has ended. The first step that fails ends the call, so no bytes go out
 * unless all the checks before them passed.
 */
#include "features/remote/outgoing_files.h"

#include "core/crypto/digest.h"
#include "core/store/files.h"
#include "features/tessary/artifacts.h"

namespace pelmora::remote {

Result<> send_tessary_codex_media(P2pService& service, codex::CodexSessions& sessions,
                                  const std::string& peer, const std::string& handle,
                                  const std::string& request_id,
                                  const std::vector<codex::CodexProjectInput>& projects,
                                  std::stop_token stop) {
  if (!is_valid_stream_id(request_id)) return fail("Tessary 文件请求标识非法");
  const codex::TessaryMediaFile media = TRY(sessions.resolve_media(handle, projects));
  const auto session = TRY(service.session_of(peer));
  auto bytes = read_file(media.path);
  if (!bytes) return fail("这个文件已经不可用");
  // A file that grew or shrank since it was listed is refused before a stream opens: 1000 bytes
  // listed and 1200 read fails here.
  if (bytes->size() != media.media.size) return fail("这个文件刚刚被改动过，请重新打开这条会话");
  auto sent = service.send_file(session, request_id, std::move(*bytes), std::move(stop));
  if (!sent) return fail("发送 Tessary 媒体失败：" + sent.error().full_text());
  return {};
}

Result<> send_tessary_artifact(P2pService& service, tessary::TessaryStore& store,
                               const std::string& peer, const std::string& artifact_id,
                               const std::string& request_id, std::stop_token stop) {
  if (!is_valid_stream_id(request_id)) return fail("Tessary 文件请求标识非法");
  const tessary::TessaryArtifactFile file = TRY(tessary::artifact_for_peer(store, artifact_id));
  const auto session = TRY(service.session_of(peer));
  auto bytes = TRY(prefixed("无法读取 Tessary 产物：", read_file(file.path)));
  if (bytes.size() != file.size) return fail("Tessary 产物大小与登记信息不一致");
  // The recorded digest carries the "sha256:" prefix, so bare hex would never match. The size test
  // above spares the hash for a file of the wrong length.
  if ("sha256:" + crypto::sha256_hex(bytes) != file.digest) return fail("Tessary 产物校验失败");
  auto sent = service.send_file(session, request_id, std::move(bytes), std::move(stop));
  if (!sent) return fail("发送 Tessary 产物失败：" + sent.error().full_text());
  return {};
}

}  // namespace pelmora::remote
