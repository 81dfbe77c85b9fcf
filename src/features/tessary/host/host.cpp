/*
 * Answers the messages that phones send to the desktop. Each message is checked, matched to the
 * device that its peer named in an earlier hello, and dispatched by type to a handler. Replies and
 * protocol errors leave through one send path, which builds the message, tests its size and passes
 * it to the peer link. Handlers that concern a thread can first ask whether this device may see
 * it. The table from peer to device id is shared state under a mutex, and a peer must say hello
 * before its other requests are taken.
 */
#include "features/tessary/host/host.h"

#include <exception>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "features/p2p/control_frame.h"
#include "features/tessary/host/host_internal.h"

namespace pelmora::tessary::host {
// Wraps the coordinator's operations in callables that the host can hold without knowing the
// class. They capture it by reference, so the coordinator must outlive the returned object.
HostCoordinator HostCoordinator::of(runtime::TessaryCoordinator& coordinator) {
  return {
      .submit_turn =
          [&coordinator](const runtime::SubmitTurnRequest& request) {
            return coordinator.submit_turn(request);
          },
      .resolve_approval =
          [&coordinator](const std::string& approval_id, const std::string& decision) {
            return coordinator.resolve_approval(approval_id, decision);
          },
      .cancel_turn =
          [&coordinator](const std::string& operation_id, const std::string& thread_id) {
            return coordinator.cancel_turn(operation_id, thread_id);
          },
      .resume_thread_queue =
          [&coordinator](const std::string& thread_id, const std::string& blocker) {
            return coordinator.resume_thread_queue(thread_id, blocker);
          },
      .recheck_ownership =
          [&coordinator](const std::string& thread_id, std::int64_t generation) {
            return coordinator.recheck_ownership(thread_id, generation);
          },
  };
}

TessaryHost::TessaryHost(HostOptions options) : options_(std::move(options)) {}

void TessaryHost::handle(const std::string& peer, const Value& raw) {
  auto checked = check_message(raw);
  if (!checked) {
    // No reply id is given, since a message that failed the check has none that can be relied on.
    error(peer, std::nullopt, checked.error().kind);
    return;
  }
  Request request{.peer = peer, .message = std::move(*checked), .device_id = {}};
  const auto& type = request.message.type;
  const auto& id = request.message.id;
  // Hello is the exception because it is the message that enters the peer into the table.
  if (type != "hello") {
    std::lock_guard lock(mutex_);
    const auto phone = phones_.find(peer);
    if (phone == phones_.end()) {
      error(peer, id, "hello_required");
      return;
    }
    // Copied into the request, so the handlers know the device without taking the lock again.
    request.device_id = phone->second;
  }
  std::string failure;
  // Returned errors and exceptions end in the same place, so a failing handler does not break the
  // caller and the phone still gets an answer.
  try {
    auto handled = dispatch(request);
    if (handled) return;
    failure = handled.error().message;
  } catch (const std::exception& caught) {
    failure = caught.what();
  } catch (...) {
    failure = "未知错误";
  }
  log("tessary", "处理手机请求失败 {}: {}", type, failure);
  // The detail stays on the desktop, in the log and the note; the phone is told just the general
  // code.
  note("error", "处理手机请求「" + type + "」失败：" + failure);
  error(peer, id, "desktop_operation_failed");
}

// A returned error means that the operation failed, and the caller then answers the phone. A
// refusal is answered on the spot and counts as success, or the phone would get two errors for one
// request. Some pairs of types share a handler, with a flag or the type itself telling them apart.
Result<> TessaryHost::dispatch(Request& request) {
  const auto& type = request.message.type;
  if (type == "hello") return hello(request);
  if (type == "directory.get") return directory(request);
  if (type == "codex.history.get") return history(request);
  if (type == "timeline.get") return timeline(request, false);
  if (type == "thread.subscribe") return timeline(request, true);
  if (type == "workspace.git.get" || type == "workspace.git.change") return git(request);
  if (type == "turn.submit") return submit(request);
  if (type == "approval.resolve") return resolve_approval(request);
  if (type == "turn.cancel") return cancel(request);
  if (type == "thread.queue.resume") return resume_queue(request);
  if (type == "artifact.list") return artifacts(request);
  if (type == "attachment.upload") return upload(request);
  if (type == "artifact.fetch") return fetch_artifact(request);
  if (type == "codex.media.fetch") return fetch_media(request);
  if (type == "codex.models.get") return models(request);
  if (type == "codex.writer.probe") return writer_probe(request);
  if (type == "codex.restart.probe") return restart_probe(request);
  if (type == "codex.restart.exec") return restart_exec(request);
  if (type == "ownership.get") return ownership(request, false);
  if (type == "ownership.request") return ownership(request, true);
  if (type == "presence.update") return presence(request);
  error(request.peer, request.message.id, "unsupported_message");
  return {};
}

Result<> TessaryHost::hello(Request& request) {
  // Only the other side may be the desktop; a peer that claims this role is not entered into the
  // table.
  if (request.body()["role"].as_string() == "desktop") {
    error(request.peer, request.message.id, "role_conflict");
    return {};
  }
  {
    // The block ends the lock before the reply is sent. A second hello from the same peer replaces
    // its device id.
    std::lock_guard lock(mutex_);
    phones_[request.peer] = request.field("deviceId");
  }
  Array features;
  for (const auto& feature : desktop_features()) features.emplace_back(feature);
  return send(request.peer, "hello",
              Value(Object{{"protocolMajor", kProtocolMajor},
                           {"protocolMinor", kProtocolMinor},
                           {"role", "desktop"},
                           {"deviceId", options_.desktop_device_id},
                           {"runtimeId", options_.runtime_id},
                           {"features", Value(std::move(features))},
                           {"codex", Value(Object{{"available", true}})},
                           {"maxConcurrentRunners", options_.max_concurrent_runners}}),
              request.message.id);
}

Result<> TessaryHost::send(const std::string& peer, std::string_view type, Value body,
                           std::optional<std::string> reply_to) {
  // Every message gets a new random id of its own; the id it answers travels separately.
  auto message = build_message(crypto::random_uuid(), type, std::move(body), std::move(reply_to));
  if (!message) return std::unexpected(message.error());
  // The link ends its writer on a message larger than one frame, and the phone would hear nothing
  // more on a connection still open; such a message fails here, as one the protocol refuses.
  if (auto frame = p2p::encode_control_frame(*message); !frame) {
    return fail(frame.error().full_text());
  }
  auto sent = options_.invoke("p2p_send_tessary",
                              Value(Object{{"peer", peer}, {"msg", std::move(*message)}}));
  if (!sent) return std::unexpected(sent.error());
  return {};
}

void TessaryHost::error(const std::string& peer, std::optional<std::string> reply_to,
                        std::string_view code, std::optional<std::string> message) {
  // A failed send is dropped here: the error was itself the last thing to tell this peer, and
  // reporting it would need the same link.
  std::ignore = send(peer, "protocol.error",
                     Value(Object{{"code", std::string(code)},
                                  {"message", message.value_or(std::string(error_message(code)))},
                                  {"retryable", error_retryable(code)}}),
                     std::move(reply_to));
}

void TessaryHost::note(std::string_view kind, std::string text, std::optional<std::string> detail) {
  if (options_.note) options_.note(kind, std::move(text), std::move(detail));
}

std::vector<AllowedProject> TessaryHost::projects() const {
  // Without a source of projects the list is empty, so no thread counts as visible.
  return options_.projects ? options_.projects() : std::vector<AllowedProject>{};
}

Value TessaryHost::project_pairs(const std::vector<AllowedProject>& projects) const {
  Array pairs;
  for (const auto& project : projects) {
    pairs.emplace_back(Object{{"id", project.id}, {"path", project.path}});
  }
  return Value(std::move(pairs));
}

// Two filters apply: the directory is asked for this device's threads, and those outside the
// allowed projects are then dropped. The order of the rest is kept.
Result<std::vector<Value>> TessaryHost::visible_threads(
    const std::string& device_id, const std::vector<AllowedProject>& projects) {
  auto listed =
      options_.invoke("tessary_directory_threads", Value(Object{{"phoneDeviceId", device_id}}));
  if (!listed) return std::unexpected(listed.error());
  std::vector<Value> threads;
  for (const auto& thread : listed->elements()) {
    if (allowed(projects, text_of(thread, "projectId"))) threads.push_back(thread);
  }
  return threads;
}

// Has three outcomes: an error when the threads could not be listed, false when the thread is not
// visible and the phone has already been sent the refusal, and true when the handler may go on.
Result<bool> TessaryHost::admit(Request& request, const std::string& thread_id,
                                std::string_view refusal) {
  auto thread = visible_thread(request.device_id, thread_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) error(request.peer, request.message.id, refusal);
  return thread->has_value();
}

// Turns an admission that stopped a handler into its result. A refusal becomes success, because it
// has been answered already; a real error is passed on.
Result<> TessaryHost::settled(const Result<bool>& admitted) {
  if (!admitted) return std::unexpected(admitted.error());
  return {};
}

// Searches the filtered list, so an unknown thread and one hidden from this device give the same
// empty result. An error means that the list itself could not be read.
Result<std::optional<Value>> TessaryHost::visible_thread(const std::string& device_id,
                                                         const std::string& thread_id) {
  auto threads = visible_threads(device_id, projects());
  if (!threads) return std::unexpected(threads.error());
  for (auto& thread : *threads) {
    if (text_of(thread, "id") == thread_id) return std::optional<Value>(std::move(thread));
  }
  return std::optional<Value>();
}

}  // namespace pelmora::tessary::host
