// Files between the phone and the desktop: a picture that the phone uploads for a turn, and the
// artifacts and Codex media that it fetches.

#include <chrono>
#include <cmath>

#include "core/json/json.h"
#include "features/tessary/host/host_internal.h"

namespace pelmora::tessary::host {
// File contents move through separate p2p commands, while these handlers check the request and
// exchange ids and metadata with the phone. For an upload, the command takes the file first, then
// its path and the sending phone are recorded in uploads_ under the mutex, and only then is it
// acknowledged. A fetch runs the other way: the metadata message goes out before the command that
// streams the file, which gets the phone's requestId along with the peer.
Result<> TessaryHost::upload(Request& request) {
  const auto upload_id = request.field("uploadId");
  auto taken = options_.invoke("p2p_take_tessary_upload",
                               Value(Object{{"uploadId", upload_id},
                                            {"mime", request.body()["mime"]},
                                            {"size", request.body()["size"]},
                                            {"digest", request.body()["digest"]}}));
  if (!taken) {
    note("error", "未能接收手机传来的图片:" + taken.error().message);
    error(request.peer, request.message.id, "attachment_not_stored");
    return {};
  }
  {
    // The entry is in place before the phone learns its attachmentId, and the lock ends with this
    // block so that it is not held during the send.
    std::lock_guard lock(mutex_);
    uploads_[upload_id] = Upload{text_of(*taken, "path"), request.device_id};
  }
  // The upload's id becomes the attachment's id. Name and type are echoed from the request, but
  // the size is the one that the command reports.
  return send(request.peer, "attachment.stored",
              Value(Object{{"uploadId", upload_id},
                           {"attachmentId", upload_id},
                           {"name", request.body()["name"]},
                           {"mime", request.body()["mime"]},
                           {"size", (*taken)["size"]}}),
              request.message.id);
}

Result<> TessaryHost::fetch_artifact(Request& request) {
  const auto artifact_id = request.field("artifactId");
  auto artifact =
      options_.invoke("tessary_artifact_by_id", Value(Object{{"artifactId", artifact_id}}));
  if (!artifact) return std::unexpected(artifact.error());
  // Null means that no such artifact exists, which is an answer for the phone and not a failure of
  // the look-up.
  if (artifact->is_null()) {
    error(request.peer, request.message.id, "artifact_not_found");
    return {};
  }
  // The thread comes from the stored artifact, not from the request, so the phone cannot choose
  // which thread it is judged by.
  const auto admitted = admit(request, text_of(*artifact, "threadId"), "artifact_not_available");
  if (!admitted || !*admitted) return settled(admitted);
  if (auto sent = send(request.peer, "artifact.meta", *artifact, request.message.id); !sent) {
    return sent;
  }
  // A file that could not go out fails the request, so that the phone, which has the meta
  // already, stops waiting for it and may ask again.
  auto streamed = options_.invoke("p2p_send_tessary_artifact",
                                  Value(Object{{"peer", request.peer},
                                               {"artifactId", artifact_id},
                                               {"requestId", request.field("requestId")}}));
  if (!streamed) return std::unexpected(streamed.error());
  return {};
}

Result<> TessaryHost::fetch_media(Request& request) {
  const auto handle = request.field("handle");
  // The same list goes to both commands below, so the look-up and the streaming are held to one
  // set of projects.
  const auto pairs = project_pairs(projects());
  auto media = options_.invoke("tessary_codex_media",
                               Value(Object{{"handle", handle}, {"projects", pairs}}));
  if (!media) {
    note("error", "未能读取电脑上的文件:" + media.error().message);
    error(request.peer, request.message.id, "codex_media_not_available");
    return {};
  }
  if (auto sent = send(request.peer, "codex.media.ready", *media, request.message.id); !sent) {
    return sent;
  }
  // The steady clock keeps the measured time right even if the system clock is changed during the
  // transfer.
  const auto started = std::chrono::steady_clock::now();
  auto streamed = options_.invoke("p2p_send_tessary_codex_media",
                                  Value(Object{{"peer", request.peer},
                                               {"handle", handle},
                                               {"requestId", request.field("requestId")},
                                               {"projects", pairs}}));
  if (!streamed) {
    note("error", "未能把文件发给手机：" + streamed.error().message);
    return {};
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  // Rounded to the nearest whole number: 1536 bytes give 2 and 500 bytes give 0. A missing size
  // counts as 0.
  const auto kilobytes =
      std::llround(static_cast<double>((*media)["size"].as_u64().value_or(0)) / 1024);
  note("info", "已把一个文件发给手机（" + std::to_string(kilobytes) + "KB，用时 " +
                   std::to_string(elapsed) + "ms）。");
  return {};
}

}  // namespace pelmora::tessary::host
