// What the phone asks of this desktop's Codex and workspace: the project's branches, the model
// menu, the writer of a Codex thread, and a restart of the local Codex connection.

#include "core/json/json.h"
#include "features/tessary/host/host_internal.h"

namespace pelmora::tessary::host {
// Each handler turns one phone request into back-end commands run through options_.invoke, then
// answers with a message that carries the request's id. An expected refusal goes to the phone as
// an error code and the handler still ends in success, while other failures travel up to the
// caller as an error result. A thread that the phone names by threadId is checked against the
// allowed projects before its id enters a command. The model menu and the writer probe share one
// body, which settles the Codex thread first and then branches on the message type. The restart
// handlers take nothing from the request but its peer and id.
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
      // Being visible is not enough: the thread must also belong to the project named in the
      // request. A thread of project A sent with the id of project B is refused, even when both
      // projects are allowed.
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
  // Reading the state and changing the branch go through the same command, so these three fields
  // are what marks a change.
  if (request.message.type == "workspace.git.change") {
    input.emplace("branch", request.body()["branch"]);
    input.emplace("create", request.body()["create"]);
    input.emplace("expectedRevision", request.body()["expectedRevision"]);
  }
  auto state = options_.invoke("tessary_git", Value(Object{{"input", Value(std::move(input))}}));
  if (!state) {
    // The full text stays in the desktop's log. The phone gets it only when it is one of the known
    // branch codes, and the general code otherwise.
    const auto& text = state.error().message;
    note("error", "处理手机分支请求失败：" + text);
    error(request.peer, request.message.id,
          is_branch_error_code(text) ? std::string_view(text) : "git_operation_failed");
    return {};
  }
  return send(request.peer, "workspace.git.state", *state, request.message.id);
}

// A threadId wins over a codexThreadId when both are sent. With neither, codex_thread_id stays
// null and the command is asked without a thread.
Result<> TessaryHost::models(Request& request) {
  Value codex_thread_id;
  if (const auto thread_id = optional_text(request.body(), "threadId")) {
    const auto admitted = admit(request, *thread_id);
    // A refusal has already been sent by admit, so a second error here would answer the request
    // twice.
    if (!admitted || !*admitted) return settled(admitted);
    auto context = options_.invoke("tessary_thread_execution_context",
                                   Value(Object{{"threadId", *thread_id}}));
    if (!context) return std::unexpected(context.error());
    codex_thread_id = (*context)["codexThreadId"];
  } else if (const auto codex_id = optional_text(request.body(), "codexThreadId")) {
    // A bare Codex id has no Tessary thread for admit to check, so it must appear in the list of
    // Codex threads for the allowed projects.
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
    // A failed command or an answer that is not text leaves "unknown", so the phone gets a state
    // either way.
    std::string text = "unknown";
    if (state && state->as_string()) text = std::string(*state->as_string());
    return send(request.peer, "codex.writer.state", Value(Object{{"state", text}}),
                request.message.id);
  }
  auto menu =
      options_.invoke("tessary_codex_models", Value(Object{{"codexThreadId", codex_thread_id}}));
  if (!menu) return std::unexpected(menu.error());
  // The menu gives null for a model or effort that is not known; the protocol leaves it out.
  if (auto* fields = menu->as_object()) {
    if (const auto current = fields->find("current"); current != fields->end()) {
      if (auto* choice = current->second.as_object()) {
        std::erase_if(*choice, [](const auto& entry) { return entry.second.is_null(); });
      }
    }
  }
  return send(request.peer, "codex.models.list", *menu, request.message.id);
}

Result<> TessaryHost::writer_probe(Request& request) {
  return models(request);
}

Result<> TessaryHost::restart_probe(Request& request) {
  auto running = options_.invoke("tessary_running_codex_threads", Value(Object{}));
  if (!running) return std::unexpected(running.error());
  Object body{{"runningThreads", *running}};
  // Readiness is an extra: when this check fails, the plan goes out without appReady, whereas a
  // failed list of running threads fails the request.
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
  // Only an explicit true counts, so a missing or non-boolean value is logged as an error and
  // reported to the desktop as not reconnected.
  const bool reconnected = (*result)["reconnected"].as_bool() == true;
  note(reconnected ? "info" : "error",
       "手机请求重启电脑上的 ChatGPT 连接：" + text_of(*result, "detail"));
  // The notice is raised before the reply, so the desktop's user hears of the restart even if the
  // send fails. The callback may be unset, and calling an empty std::function would throw.
  if (options_.notify) {
    options_.notify({"codex_restarted", Value(Object{{"reconnected", reconnected}})});
  }
  return send(request.peer, "codex.restart.result", *result, request.message.id);
}

}  // namespace pelmora::tessary::host
