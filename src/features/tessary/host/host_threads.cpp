// The phone's reads of its threads: the directory, a local Codex thread's history, a timeline and
// its subscription, the artifacts of a thread, and a thread's owner.

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "features/p2p/control_frame.h"
#include "features/tessary/host/host_internal.h"

namespace pelmora::tessary::host {
namespace {

/// A directory entry within what the protocol carries: a title from a long prompt is cut, and an
/// approval without a summary gets the general one, so that one entry cannot keep the phone from
/// its whole directory.
Value fitted_entry(Value thread) {
  auto* entry = thread.as_object();
  if (!entry) return thread;
  if (const auto title = thread["title"].as_string()) {
    auto cut = cut_to_units(*title, 4096);
    if (trim(cut).empty()) cut = "未命名会话";
    (*entry)["title"] = Value(std::move(cut));
  }
  const auto approvals = entry->find("pendingApprovals");
  if (approvals == entry->end() || !approvals->second.as_array()) return thread;
  for (auto& approval : *approvals->second.as_array()) {
    auto* fields = approval.as_object();
    if (!fields) continue;
    auto summary =
        cut_to_units(summary_or_default(approval["summary"].as_string().value_or("")), 4096);
    (*fields)["summary"] = Value(std::move(summary));
  }
  return thread;
}

/// A local thread's history within one frame of the link, as a thread of many days' long answers
/// can outgrow it: its oldest events go, as when the history is cut to its recent items, and
/// those that stay are numbered from 1 again.
Value newest_that_fit(Value history) {
  auto* fields = history.as_object();
  const auto found = fields ? fields->find("events") : Object::iterator{};
  if (!fields || found == fields->end() || !found->second.as_array()) return history;
  auto* events = found->second.as_array();
  std::size_t bytes = json::to_text(history).size();
  std::size_t dropped = 0;
  while (bytes > kBodyRoom && events->size() - dropped > 1) {
    bytes -= json::to_text((*events)[dropped]).size() + 1;  // and the comma after it
    ++dropped;
  }
  if (dropped == 0) return history;
  events->erase(events->begin(), events->begin() + static_cast<std::ptrdiff_t>(dropped));
  std::int64_t seq = 0;
  for (auto& event : *events) {
    if (auto* record = event.as_object()) (*record)["seq"] = Value(++seq);
  }
  (*fields)["truncated"] = Value(true);
  return history;
}

/// A timeline page within one frame of the link. The store leaves the first event whole however
/// large it is: the events after one that does not fit wait for the next page, and an event
/// that does not fit alone has its payload's longest texts cut, so that the phone can read on
/// past it.
Value page_that_fits(Value page) {
  std::size_t bytes = json::to_text(page).size();
  auto* fields = page.as_object();
  auto* events = fields ? page.find("events") : nullptr;
  if (bytes <= kBodyRoom || !events || !events->as_array() || events->as_array()->empty()) {
    return page;
  }
  auto& list = *events->as_array();
  bool dropped = false;
  while (bytes > kBodyRoom && list.size() > 1) {
    bytes -= json::to_text(list.back()).size() + 1;  // and the comma before it
    list.pop_back();
    dropped = true;
  }
  if (dropped) {
    (*fields)["endSeq"] = list.back()["seq"];
    (*fields)["hasNewer"] = Value(true);
  }
  if (bytes > kBodyRoom) {
    const std::size_t event = json::to_text(list.front()).size();
    if (bytes - event < kBodyRoom) {
      list.front() = event_within(std::move(list.front()), kBodyRoom - (bytes - event));
    }
  }
  return page;
}

}  // namespace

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
  Array entries;
  for (auto& thread : *threads) entries.push_back(fitted_entry(std::move(thread)));
  Array project_entries;
  for (const auto& project : listed) {
    project_entries.emplace_back(Object{{"id", project.id}, {"name", project.name}});
  }
  Value body(Object{
      {"hosts", Value(Array{Value(Object{{"id", options_.desktop_device_id}, {"online", true}})})},
      {"projects", Value(std::move(project_entries))},
      {"threads", Value(std::move(entries))},
      {"codexThreads", Value(std::move(codex_threads))}});
  // Grown past one frame of the link, as long prompts over months make it: the latest prompts
  // are cut as the titles are, and the whole prompt stays in each thread's timeline.
  if (json::to_text(body).size() > kBodyRoom) {
    for (auto& thread : *body.as_object()->at("threads").as_array()) {
      auto* entry = thread.as_object();
      const auto latest = entry ? entry->find("latestOperation") : Object::iterator{};
      if (!entry || latest == entry->end() || !latest->second.as_object()) continue;
      auto& operation = *latest->second.as_object();
      if (const auto prompt = latest->second["prompt"].as_string()) {
        operation["prompt"] = Value(cut_to_units(*prompt, 4096));
      }
    }
  }
  return send(request.peer, "directory.snapshot", std::move(body), request.message.id);
}

Result<> TessaryHost::history(Request& request) {
  const auto listed = projects();
  auto page = options_.invoke("tessary_codex_thread_history",
                              Value(Object{{"codexThreadId", request.field("codexThreadId")},
                                           {"projects", project_pairs(listed)}}));
  if (!page && !codex_thread_refused(page.error())) return std::unexpected(page.error());
  if (!page || !allowed(listed, text_of(*page, "projectId"))) {
    error(request.peer, request.message.id, "thread_not_available");
    return {};
  }
  Value body(Object{{"codexThreadId", (*page)["codexThreadId"]},
                    {"projectId", (*page)["projectId"]},
                    {"events", (*page)["events"]},
                    {"truncated", (*page)["truncated"]}});
  return send(request.peer, "codex.history.page", newest_that_fit(std::move(body)),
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
  *page = page_that_fits(std::move(*page));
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

}  // namespace pelmora::tessary::host
