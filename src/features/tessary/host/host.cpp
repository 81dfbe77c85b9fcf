#include "features/tessary/host/host.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <set>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "features/tessary/host/protocol.h"

namespace pelmora::tessary::host {
namespace {

using json::Array;
using json::Object;
using json::Value;

std::string text_of(const Value& value, std::string_view key) {
  return std::string(value[key].as_string().value_or(""));
}
std::optional<std::string> optional_text(const Value& value, std::string_view key) {
  if (const auto text = value[key].as_string()) return std::string(*text);
  return std::nullopt;
}
const AllowedProject* find_project(const std::vector<AllowedProject>& projects,
                                   std::string_view id) {
  for (const auto& project : projects) {
    if (project.id == id) return &project;
  }
  return nullptr;
}
bool allowed(const std::vector<AllowedProject>& projects, std::string_view id) {
  return find_project(projects, id) != nullptr;
}

/// The longest prefix of `text` that has at most `limit` UTF-16 code units, cut between
/// characters.
std::string cut_to_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto byte = static_cast<unsigned char>(text[end]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    const std::size_t weight = byte >= 0xF0 ? 2 : 1;
    if (units + weight > limit) break;
    units += weight;
    end += length;
  }
  return std::string(text.substr(0, std::min(end, text.size())));
}

Value approval_state_body(const TessaryApprovalRecord& approval) {
  std::string summary(approval.request["summary"].as_string().value_or(""));
  if (trim(summary).empty()) summary = "当前工具请求确认操作";
  return Value(Object{{"approvalId", approval.approval_id},
                      {"operationId", approval.operation_id},
                      {"threadId", approval.thread_id},
                      {"state", approval.state},
                      {"summary", cut_to_units(summary, 512)},
                      {"expiresAt", approval.expires_at}});
}

Value turn_state_body(const TessaryOperationRecord& operation) {
  Object body{{"clientOperationId", operation.client_operation_id},
              {"operationId", operation.operation_id},
              {"threadId", operation.thread_id},
              {"state", operation.state},
              {"deliveryState", operation.delivery_state},
              {"effectState", operation.effect_state}};
  if (operation.codex_turn_id) body.emplace("codexTurnId", *operation.codex_turn_id);
  return Value(std::move(body));
}

Value ownership_body(const Value& ownership) {
  Object body{{"threadId", ownership["threadId"]},
              {"owner", ownership["owner"]},
              {"generation", ownership["generation"]}};
  if (const auto reason = ownership["reasonCode"].as_string(); reason && !reason->empty()) {
    body.emplace("reasonCode", std::string(*reason));
  }
  return Value(std::move(body));
}

}  // namespace

struct TessaryHost::Request {
  std::string peer;
  Message message;
  std::string device_id;

  const Value& body() const { return message.body; }
  std::string field(std::string_view key) const { return text_of(message.body, key); }
};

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
    error(peer, std::nullopt, checked.error().kind);
    return;
  }
  Request request{.peer = peer, .message = std::move(*checked), .device_id = {}};
  const auto& type = request.message.type;
  const auto& id = request.message.id;
  if (type != "hello") {
    std::lock_guard lock(mutex_);
    const auto phone = phones_.find(peer);
    if (phone == phones_.end()) {
      error(peer, id, "hello_required");
      return;
    }
    request.device_id = phone->second;
  }
  std::string failure;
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
  note("error", "处理手机请求「" + type + "」失败：" + failure);
  error(peer, id, "desktop_operation_failed");
}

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
  if (request.body()["role"].as_string() == "desktop") {
    error(request.peer, request.message.id, "role_conflict");
    return {};
  }
  {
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

Result<> TessaryHost::directory(Request& request) {
  const auto listed = projects();
  auto threads = visible_threads(request.device_id, listed);
  if (!threads) return std::unexpected(threads.error());
  Array codex_threads;
  if (auto local = options_.invoke("tessary_codex_threads",
                                   Value(Object{{"projects", project_pairs(listed)}}))) {
    for (const auto& thread : local->elements()) {
      if (allowed(listed, text_of(thread, "projectId"))) codex_threads.push_back(thread);
    }
  } else {
    log("tessary", "读取本机 Codex 会话失败: {}", local.error().message);
  }
  Array project_entries;
  for (const auto& project : listed) {
    project_entries.emplace_back(Object{{"id", project.id}, {"name", project.name}});
  }
  return send(request.peer, "directory.snapshot",
              Value(Object{{"hosts", Value(Array{Value(Object{{"id", options_.desktop_device_id},
                                                              {"online", true}})})},
                           {"projects", Value(std::move(project_entries))},
                           {"threads", Value(Array(threads->begin(), threads->end()))},
                           {"codexThreads", Value(std::move(codex_threads))}}),
              request.message.id);
}

Result<> TessaryHost::history(Request& request) {
  const auto listed = projects();
  auto page = options_.invoke("tessary_codex_thread_history",
                              Value(Object{{"codexThreadId", request.field("codexThreadId")},
                                           {"projects", project_pairs(listed)}}));
  if (!page) return std::unexpected(page.error());
  if (!allowed(listed, text_of(*page, "projectId"))) {
    error(request.peer, request.message.id, "thread_not_available");
    return {};
  }
  return send(request.peer, "codex.history.page",
              Value(Object{{"codexThreadId", (*page)["codexThreadId"]},
                           {"projectId", (*page)["projectId"]},
                           {"events", (*page)["events"]},
                           {"truncated", (*page)["truncated"]}}),
              request.message.id);
}

Result<> TessaryHost::timeline(Request& request, bool subscribe) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  if (!admitted || !*admitted) return settled(admitted);
  Object input{{"threadId", thread_id}, {"afterSeq", request.body()["afterSeq"]}};
  if (const auto epoch = optional_text(request.body(), "epoch")) input.emplace("epoch", *epoch);
  input.emplace("limit", subscribe ? Value(kMaxTimelinePage) : request.body()["limit"]);
  auto page = options_.invoke(
      "tessary_timeline_page",
      Value(Object{{"input", Value(std::move(input))}, {"projects", project_pairs(projects())}}));
  if (!page) return std::unexpected(page.error());
  if (auto sent = send(request.peer, "timeline.page", *page, request.message.id); !sent) {
    return sent;
  }
  if (subscribe) {
    std::lock_guard lock(mutex_);
    subscriptions_[request.peer][thread_id] =
        Subscription{text_of(*page, "epoch"), (*page)["endSeq"].as_i64().value_or(0)};
  }
  return {};
}

Result<> TessaryHost::git(Request& request) {
  const auto listed = projects();
  const auto* project = find_project(listed, request.field("projectId"));
  if (!project) {
    error(request.peer, request.message.id, "project_not_available");
    return {};
  }
  Object input{{"projectId", project->id}, {"projectPath", project->path}};
  if (const auto thread_id = optional_text(request.body(), "threadId")) {
    auto threads = visible_threads(request.device_id, listed);
    if (!threads) return std::unexpected(threads.error());
    bool found = false;
    for (const auto& thread : *threads) {
      found = found ||
              (text_of(thread, "id") == *thread_id && text_of(thread, "projectId") == project->id);
    }
    if (!found) {
      error(request.peer, request.message.id, "thread_not_available");
      return {};
    }
    input.emplace("threadId", *thread_id);
  }
  if (const auto codex_thread_id = optional_text(request.body(), "codexThreadId")) {
    input.emplace("codexThreadId", *codex_thread_id);
  }
  if (request.message.type == "workspace.git.change") {
    input.emplace("branch", request.body()["branch"]);
    input.emplace("create", request.body()["create"]);
    input.emplace("expectedRevision", request.body()["expectedRevision"]);
  }
  auto state = options_.invoke("tessary_git", Value(Object{{"input", Value(std::move(input))}}));
  if (!state) {
    const auto& text = state.error().message;
    note("error", "处理手机分支请求失败：" + text);
    error(request.peer, request.message.id,
          is_branch_error_code(text) ? std::string_view(text) : "git_operation_failed");
    return {};
  }
  return send(request.peer, "workspace.git.state", *state, request.message.id);
}

Result<> TessaryHost::submit(Request& request) {
  const auto listed = projects();
  const auto* project = find_project(listed, request.field("projectId"));
  if (!project) {
    error(request.peer, request.message.id, "project_not_available");
    return {};
  }
  const auto client_operation_id = request.field("clientOperationId");
  const auto accepted_reply = [&](const Value& operation) {
    return send(request.peer, "turn.accepted",
                Value(Object{{"clientOperationId", operation["clientOperationId"]},
                             {"operationId", operation["operationId"]},
                             {"threadId", operation["threadId"]},
                             {"deliveryState", operation["deliveryState"]}}),
                request.message.id);
  };
  // A resent turn gets the operation that is stored already, before its attachments, which the
  // first submission used up, are looked for.
  auto stored = options_.invoke(
      "tessary_find_operation_by_client",
      Value(Object{{"deviceId", request.device_id}, {"clientOperationId", client_operation_id}}));
  if (!stored) return std::unexpected(stored.error());
  if (!stored->is_null()) return accepted_reply(*stored);

  const auto thread_id = optional_text(request.body(), "threadId");
  if (thread_id) {
    const auto admitted = admit(request, *thread_id);
    if (!admitted || !*admitted) return settled(admitted);
  }
  std::vector<std::string> attachment_ids;
  std::vector<std::string> attachment_paths;
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : request.body()["attachmentIds"].elements()) {
      const std::string attachment_id(id.as_string().value_or(""));
      const auto upload = uploads_.find(attachment_id);
      if (upload == uploads_.end() || upload->second.device_id != request.device_id) {
        attachment_paths.clear();
        attachment_ids.clear();
        attachment_ids.push_back("");  // marks the refusal
        break;
      }
      attachment_ids.push_back(attachment_id);
      attachment_paths.push_back(upload->second.path);
    }
  }
  if (!attachment_ids.empty() && attachment_ids.front().empty()) {
    error(request.peer, request.message.id, "attachment_not_available");
    return {};
  }
  runtime::SubmitTurnRequest turn{
      .device_id = request.device_id,
      .client_operation_id = client_operation_id,
      .project = *project,
      .thread_id = thread_id,
      .codex_thread_id = optional_text(request.body(), "codexThreadId"),
      .prompt = request.field("prompt"),
      .artifact_ids = {},
      .attachment_paths = attachment_paths,
      .fork_on_writer_conflict = request.body()["forkOnWriterConflict"].as_bool() == true,
      .model = optional_text(request.body(), "model"),
      .effort = optional_text(request.body(), "effort")};
  for (const auto& id : request.body()["artifactIds"].elements()) {
    turn.artifact_ids.emplace_back(id.as_string().value_or(""));
  }
  auto accepted = options_.coordinator.submit_turn(turn);
  if (!accepted) return std::unexpected(accepted.error());
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : attachment_ids) uploads_.erase(id);
  }
  if (options_.notify && !accepted->duplicate) {
    options_.notify({"phone_turn", Value(Object{{"operationId", accepted->operation_id},
                                                {"projectName", project->name},
                                                {"prompt", turn.prompt}})});
  }
  return accepted_reply(Value(Object{{"clientOperationId", accepted->client_operation_id},
                                     {"operationId", accepted->operation_id},
                                     {"threadId", accepted->thread_id},
                                     {"deliveryState", accepted->delivery_state}}));
}

Result<> TessaryHost::resolve_approval(Request& request) {
  // The approval must wait in one of the phone's own threads, in an allowed project.
  const auto approval_id = request.field("approvalId");
  auto threads = visible_threads(request.device_id, projects());
  if (!threads) return std::unexpected(threads.error());
  bool found = false;
  for (const auto& thread : *threads) {
    for (const auto& pending : thread["pendingApprovals"].elements()) {
      found = found || text_of(pending, "approvalId") == approval_id;
    }
  }
  if (!found) {
    error(request.peer, request.message.id, "thread_not_available");
    return {};
  }
  auto approval = options_.coordinator.resolve_approval(approval_id, request.field("decision"));
  if (!approval) return std::unexpected(approval.error());
  return send(request.peer, "approval.state", approval_state_body(*approval), request.message.id);
}

Result<> TessaryHost::cancel(Request& request) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  if (!admitted || !*admitted) return settled(admitted);
  auto outcome = options_.coordinator.cancel_turn(request.field("operationId"), thread_id);
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == runtime::CancelOutcome::NotFound) {
    error(request.peer, request.message.id, "operation_not_cancellable");
  }
  return {};
}

Result<> TessaryHost::resume_queue(Request& request) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  if (!admitted || !*admitted) return settled(admitted);
  if (auto resumed =
          options_.coordinator.resume_thread_queue(thread_id, request.field("blockerOperationId"));
      !resumed) {
    return resumed;
  }
  return send(request.peer, "thread.queue.state",
              Value(Object{{"threadId", thread_id}, {"state", "ready"}}), request.message.id);
}

Result<> TessaryHost::artifacts(Request& request) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  if (!admitted || !*admitted) return settled(admitted);
  const auto operation_id = optional_text(request.body(), "operationId");
  auto listed =
      options_.invoke("tessary_list_artifacts",
                      Value(Object{{"threadId", thread_id}, {"operationId", operation_id}}));
  if (!listed) return std::unexpected(listed.error());
  Object body{{"threadId", thread_id}, {"artifacts", *listed}};
  if (operation_id) body.emplace("operationId", *operation_id);
  return send(request.peer, "artifact.list.result", Value(std::move(body)), request.message.id);
}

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
    std::lock_guard lock(mutex_);
    uploads_[upload_id] = Upload{text_of(*taken, "path"), request.device_id};
  }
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
  if (artifact->is_null()) {
    error(request.peer, request.message.id, "artifact_not_found");
    return {};
  }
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
  const auto kilobytes =
      std::llround(static_cast<double>((*media)["size"].as_u64().value_or(0)) / 1024);
  note("info", "已把一个文件发给手机（" + std::to_string(kilobytes) + "KB，用时 " +
                   std::to_string(elapsed) + "ms）。");
  return {};
}

Result<> TessaryHost::models(Request& request) {
  Value codex_thread_id;
  if (const auto thread_id = optional_text(request.body(), "threadId")) {
    const auto admitted = admit(request, *thread_id);
    if (!admitted || !*admitted) return settled(admitted);
    auto context = options_.invoke("tessary_thread_execution_context",
                                   Value(Object{{"threadId", *thread_id}}));
    if (!context) return std::unexpected(context.error());
    codex_thread_id = (*context)["codexThreadId"];
  } else if (const auto codex_id = optional_text(request.body(), "codexThreadId")) {
    const auto listed = projects();
    auto local = options_.invoke("tessary_codex_threads",
                                 Value(Object{{"projects", project_pairs(listed)}}));
    if (!local) return std::unexpected(local.error());
    bool found = false;
    for (const auto& thread : local->elements()) {
      found = found || (text_of(thread, "codexThreadId") == *codex_id &&
                        allowed(listed, text_of(thread, "projectId")));
    }
    if (!found) {
      error(request.peer, request.message.id, "thread_not_available");
      return {};
    }
    codex_thread_id = *codex_id;
  }
  if (request.message.type == "codex.writer.probe") {
    auto state =
        options_.invoke("tessary_codex_writer_state",
                        Value(Object{{"codexThreadId", codex_thread_id}, {"threadId", Value()}}));
    std::string text = "unknown";
    if (state && state->as_string()) text = std::string(*state->as_string());
    return send(request.peer, "codex.writer.state", Value(Object{{"state", text}}),
                request.message.id);
  }
  auto menu =
      options_.invoke("tessary_codex_models", Value(Object{{"codexThreadId", codex_thread_id}}));
  if (!menu) return std::unexpected(menu.error());
  return send(request.peer, "codex.models.list", *menu, request.message.id);
}

Result<> TessaryHost::writer_probe(Request& request) {
  return models(request);
}

Result<> TessaryHost::restart_probe(Request& request) {
  auto running = options_.invoke("tessary_running_codex_threads", Value(Object{}));
  if (!running) return std::unexpected(running.error());
  Object body{{"runningThreads", *running}};
  if (auto ready = options_.invoke("tessary_codex_app_ready", Value(Object{}))) {
    body.emplace("appReady", *ready);
  } else {
    note("error", "检查 ChatGPT 应用状态失败：" + ready.error().message);
  }
  return send(request.peer, "codex.restart.plan", Value(std::move(body)), request.message.id);
}

Result<> TessaryHost::restart_exec(Request& request) {
  auto result = options_.invoke("tessary_restart_codex_app_server", Value(Object{}));
  if (!result) return std::unexpected(result.error());
  const bool reconnected = (*result)["reconnected"].as_bool() == true;
  note(reconnected ? "info" : "error",
       "手机请求重启电脑上的 ChatGPT 连接：" + text_of(*result, "detail"));
  if (options_.notify) {
    options_.notify({"codex_restarted", Value(Object{{"reconnected", reconnected}})});
  }
  return send(request.peer, "codex.restart.result", *result, request.message.id);
}

Result<> TessaryHost::ownership(Request& request, bool request_change) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  if (!admitted || !*admitted) return settled(admitted);
  Value current;
  if (request_change && request.body()["requestedOwner"].as_string() == "tessary") {
    auto rechecked = options_.coordinator.recheck_ownership(
        thread_id, request.body()["generation"].as_i64().value_or(0));
    if (!rechecked) return std::unexpected(rechecked.error());
    current = json::to_value(*rechecked);
  } else {
    auto read = options_.invoke("tessary_ownership", Value(Object{{"threadId", thread_id}}));
    if (!read) return std::unexpected(read.error());
    current = std::move(*read);
  }
  return send(request.peer, "ownership.state", ownership_body(current), request.message.id);
}

Result<> TessaryHost::presence(Request& request) {
  std::lock_guard lock(mutex_);
  presence_[request.peer] =
      Presence{request.device_id, optional_text(request.body(), "activeThreadId"),
               request.field("appState"), options_.now_ms()};
  return {};
}

bool TessaryHost::is_thread_visible(const std::string& phone_device_id,
                                    const std::string& thread_id, std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  for (const auto& [peer, entry] : presence_) {
    if (entry.phone_device_id == phone_device_id && entry.app_state == "foreground" &&
        entry.active_thread_id == thread_id && now_ms - entry.received_at <= kPresenceWindowMs) {
      return true;
    }
  }
  return false;
}

void TessaryHost::publish_timeline(const TessaryTimelineEvent& event) {
  struct Delivery {
    std::string peer;
    std::string type;
    Value body;
  };
  std::vector<Delivery> deliveries;
  const auto event_value = json::to_value(event);
  std::map<std::string, bool> allowed_for_device;
  for (const auto& [peer, device] : known_peers()) {
    {
      std::lock_guard lock(mutex_);
      const auto subscribed = subscriptions_.find(peer);
      if (subscribed == subscriptions_.end() || !subscribed->second.contains(event.thread_id)) {
        continue;
      }
    }
    // A thread whose project was withdrawn goes quiet at once.
    auto [cached, fresh] = allowed_for_device.try_emplace(device, false);
    if (fresh) cached->second = thread_allowed(device, event.thread_id);
    if (!cached->second) continue;
    std::lock_guard lock(mutex_);
    auto& position = subscriptions_[peer][event.thread_id];
    if (position.epoch != event.epoch || event.seq > position.seq + 1) {
      deliveries.push_back({peer, "sync.gap",
                            Value(Object{{"threadId", event.thread_id},
                                         {"epoch", event.epoch},
                                         {"expectedSeq", position.seq + 1},
                                         {"receivedSeq", event.seq}})});
    } else if (event.seq == position.seq + 1) {
      position.seq = event.seq;
      deliveries.push_back({peer, "timeline.event", event_value});
    }
  }
  for (auto& delivery : deliveries) std::ignore = send(delivery.peer, delivery.type, delivery.body);
}

void TessaryHost::publish_approval(const TessaryApprovalRecord& approval) {
  push_to_peers(approval.thread_id, "approval.state", approval_state_body(approval));
}
void TessaryHost::publish_turn_state(const TessaryOperationRecord& operation) {
  push_to_peers(operation.thread_id, "turn.state", turn_state_body(operation));
}
void TessaryHost::publish_artifact(const TessaryArtifactRecord& artifact) {
  push_to_peers(artifact.thread_id, "artifact.meta", json::to_value(artifact));
}
void TessaryHost::publish_ownership(const TessaryOwnershipRecord& ownership) {
  push_to_peers(ownership.thread_id, "ownership.state", ownership_body(json::to_value(ownership)));
}

void TessaryHost::push_to_peers(const std::string& thread_id, std::string_view type,
                                const Value& body) {
  std::map<std::string, bool> allowed_for_device;
  for (const auto& [peer, device] : known_peers()) {
    auto [cached, fresh] = allowed_for_device.try_emplace(device, false);
    if (fresh) cached->second = thread_allowed(device, thread_id);
    if (cached->second) std::ignore = send(peer, type, body);
  }
}

bool TessaryHost::thread_allowed(const std::string& phone_device_id, const std::string& thread_id) {
  auto thread = visible_thread(phone_device_id, thread_id);
  return thread && thread->has_value();
}

bool TessaryHost::approval_notice_allowed(const TessaryApprovalRecord& approval) {
  auto target = options_.invoke("tessary_notification_target",
                                Value(Object{{"operationId", approval.operation_id}}));
  const auto device = target ? (*target)["phoneDeviceId"].as_string() : std::nullopt;
  return device && thread_allowed(std::string(*device), approval.thread_id);
}

std::vector<std::pair<std::string, std::string>> TessaryHost::known_peers() const {
  std::lock_guard lock(mutex_);
  return {phones_.begin(), phones_.end()};
}

Result<> TessaryHost::send(const std::string& peer, std::string_view type, Value body,
                           std::optional<std::string> reply_to) {
  auto message = build_message(crypto::random_uuid(), type, std::move(body), std::move(reply_to));
  if (!message) return std::unexpected(message.error());
  auto sent = options_.invoke("p2p_send_tessary",
                              Value(Object{{"peer", peer}, {"msg", std::move(*message)}}));
  if (!sent) return std::unexpected(sent.error());
  return {};
}

void TessaryHost::error(const std::string& peer, std::optional<std::string> reply_to,
                        std::string_view code, std::optional<std::string> message) {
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
  return options_.projects ? options_.projects() : std::vector<AllowedProject>{};
}

Value TessaryHost::project_pairs(const std::vector<AllowedProject>& projects) const {
  Array pairs;
  for (const auto& project : projects) {
    pairs.emplace_back(Object{{"id", project.id}, {"path", project.path}});
  }
  return Value(std::move(pairs));
}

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

Result<bool> TessaryHost::admit(Request& request, const std::string& thread_id,
                                std::string_view refusal) {
  auto thread = visible_thread(request.device_id, thread_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) error(request.peer, request.message.id, refusal);
  return thread->has_value();
}

Result<> TessaryHost::settled(const Result<bool>& admitted) {
  if (!admitted) return std::unexpected(admitted.error());
  return {};
}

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
