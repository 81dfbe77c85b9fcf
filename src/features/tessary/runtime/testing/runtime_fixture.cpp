/*
 * Runs the coordinator against scripted model answers and records what it sends out, so that a
 * test can steer one side and check the other. Queued answers are ready-made event streams, handed
 * out one per model request by a callback of the local server; the queue and a failure counter
 * share one mutex. The constructor writes the Codex configuration and builds stores and runners in
 * the order they depend on each other, and start() then adds the coordinator. The recording
 * service and the recording publishers each lock a mutex of their own and return copies, so they
 * can be read while the coordinator works.
 */
#include "features/tessary/runtime/testing/runtime_fixture.h"

#include <fmt/core.h>

#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/net/listener.h"
#include "support/expect.h"
#include "support/repository.h"

namespace pelmora::tessary::runtime {
namespace {

// Frames one server-sent event; the blank line at the end is what closes it for the reader. The
// type goes into the JSON as well as the event line, replacing a "type" that the caller may have
// put in members.
std::string event(std::string_view type, json::Object members) {
  members["type"] = std::string(type);
  return fmt::format("event: {}\ndata: {}\n\n", type, json::to_text(json::Value(members)));
}

// Wraps one output item in the event sequence of a whole answer: created, item added, item done,
// completed. The same item is repeated in the last three, and one response id ties the first event
// to the last.
std::string answer(json::Value item) {
  const std::string id = "resp_" + crypto::random_uuid_simple();
  json::Object head{{"id", id}, {"object", "response"}, {"model", "m"}};
  std::string body =
      event("response.created",
            {{"response",
              json::Object{{"id", id}, {"status", "in_progress"}, {"output", json::Array{}}}}});
  body += event("response.output_item.added", {{"output_index", 0}, {"item", item}});
  body += event("response.output_item.done", {{"output_index", 0}, {"item", item}});
  // The completed event ends the answer, and fail_next() works by leaving it out. The token counts
  // are fixed and add up: 10 in and 5 out make the total of 15.
  body += event(
      "response.completed",
      {{"response",
        json::Object{
            {"id", id},
            {"status", "completed"},
            {"output", json::Array{item}},
            {"usage", json::Object{{"input_tokens", 10},
                                   {"input_tokens_details", json::Object{{"cached_tokens", 0}}},
                                   {"output_tokens", 5},
                                   {"output_tokens_details", json::Object{{"reasoning_tokens", 0}}},
                                   {"total_tokens", 15}}}}}});
  return body;
}

}  // namespace

std::string model_message(std::string_view text) {
  return answer(json::Object{
      {"type", "message"},
      {"id", "msg_" + crypto::random_uuid_simple()},
      {"role", "assistant"},
      {"content", json::Array{json::Object{
                      {"type", "output_text"}, {"text", text}, {"annotations", json::Array{}}}}}});
}

std::string model_command(std::string_view command, bool escalated) {
  // The arguments of a function call travel as a string that itself holds JSON, so they are built
  // as an object here and turned into text before they enter the item.
  json::Object arguments{{"cmd", command}};
  if (escalated) {
    arguments["sandbox_permissions"] = "require_escalated";
    arguments["justification"] = "写入项目文件";
  }
  return answer(json::Object{{"type", "function_call"},
                             {"id", "fc_" + crypto::random_uuid_simple()},
                             {"call_id", "call_" + crypto::random_uuid_simple()},
                             {"name", "exec_command"},
                             {"arguments", json::to_text(json::Value(std::move(arguments)))}});
}

Result<RunCredential> RecordingRunService::create_run_credential(
    const std::string& billing_scope_id) {
  std::lock_guard lock(mutex_);
  // The counter goes up before it is used, so the first credential is "cred-1" and issued() equals
  // the number in the latest id. Revoking does not lower it, so ids never repeat.
  const std::string id = "cred-" + std::to_string(++issued_);
  scopes_.push_back(billing_scope_id);
  live_.insert(id);
  // Two random ids are joined to have enough characters for the cut to 43 below.
  std::string body = crypto::random_uuid_simple() + crypto::random_uuid_simple();
  return RunCredential{"1ab_" + body.substr(0, 43), id};
}

Result<> RecordingRunService::revoke_run_credential(const std::string& credential_id) {
  std::lock_guard lock(mutex_);
  // Erasing an id that is not there does nothing, so revoking twice or revoking an unknown id also
  // succeeds.
  live_.erase(credential_id);
  return {};
}

Result<> RecordingRunService::deliver_notification(const PushNotification& notification,
                                                   std::stop_token) {
  std::lock_guard lock(mutex_);
  // Each try takes the next index, refused or not. After refuse(1), the first delivery is index 0
  // and goes through, the second is index 1 and fails, and a retry of it is index 2 and is
  // recorded.
  if (refused_.contains(attempts_++)) return fail("推送失败");
  delivered_.push_back(notification);
  return {};
}

std::vector<std::string> RecordingRunService::scopes() const {
  std::lock_guard lock(mutex_);
  return scopes_;
}
std::set<std::string> RecordingRunService::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}
std::size_t RecordingRunService::issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}
std::vector<PushNotification> RecordingRunService::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}
void RecordingRunService::refuse(std::size_t attempt) {
  std::lock_guard lock(mutex_);
  refused_.insert(attempt);
}

Publishers Publications::publishers() {
  // The callbacks built from this hold a plain pointer to the object, so it must outlive whoever
  // publishes. The lock is released before the notification so that a woken waiter does not at
  // once block on the mutex.
  const auto changed = [this](auto& list, const auto& record) {
    {
      std::lock_guard lock(mutex_);
      list.push_back(record);
    }
    changed_.notify_all();
  };
  return {.approval = [=, this](const TessaryApprovalRecord& r) { changed(approvals_, r); },
          .timeline = [=, this](const TessaryTimelineEvent& r) { changed(timeline_, r); },
          .operation_state = [=, this](const TessaryOperationRecord& r) { changed(states_, r); },
          .artifact = {},
          .ownership = [=, this](const TessaryOwnershipRecord& r) { changed(owners_, r); }};
}

std::vector<TessaryOwnershipRecord> Publications::owners() const {
  std::lock_guard lock(mutex_);
  return owners_;
}

std::vector<std::string> Publications::timeline_kinds(const std::string& operation_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> kinds;
  for (const auto& event : timeline_) {
    // Kinds keep the order of publication, and a repeated kind is listed again.
    if (event.operation_id == operation_id) kinds.push_back(event.kind);
  }
  return kinds;
}

std::vector<TessaryOperationRecord> Publications::states(const std::string& operation_id) const {
  std::lock_guard lock(mutex_);
  std::vector<TessaryOperationRecord> states;
  // An operation appears once for each time it was published, so the result is its history and not
  // its latest state.
  for (const auto& state : states_) {
    if (state.operation_id == operation_id) states.push_back(state);
  }
  return states;
}

std::vector<TessaryApprovalRecord> Publications::approvals() const {
  std::lock_guard lock(mutex_);
  return approvals_;
}

std::vector<TessaryTimelineEvent> Publications::timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

// The predicate runs without the mutex held, because it may call the getters above, which lock it.
// A notification that falls between the check and the wait is therefore missed, and the 100 ms
// limit makes up for it: the predicate is simply tried again. That also covers conditions which no
// publication announces, such as a state in the store.
bool Publications::wait_for(const std::function<bool()>& ready) const {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

RuntimeFixture::RuntimeFixture(std::string codex_config) : project(home / "project") {
  std::filesystem::create_directories(project);
  // The caller's lines stand before the first table header, since in TOML a key after a header
  // belongs to that table.
  home.write(".codex/config.toml",
             fmt::format("model_provider = \"custom\"\n{}\n\n[model_providers.custom]\n"
                         "name = \"custom\"\nbase_url = \"{}\"\nwire_api = \"responses\"\n\n"
                         "[analytics]\nenabled = false\n\n[projects.\"{}\"]\n"
                         "trust_level = \"trusted\"\n",
                         codex_config, model.url("/v1"), to_utf8(project)));
  environment.set("HOME", to_utf8(home.path()))
      .set("CODEX_HOME", to_utf8(home / ".codex"))
      .set("PATH", "/usr/bin:/bin");
  model.reply_by([this](const net::RecordedRequest& request) {
    if (!request.path.ends_with("/responses")) return net::Reply{.status = 404};
    std::lock_guard lock(script_mutex_);
    // A failure returns before the queue is touched, so the scripted answer stays for the next
    // request. The cut after the first blank line leaves just the response.created event.
    if (failures_ > 0) {
      --failures_;
      // A stream that ends before the response is complete.
      const std::string full = model_message("");
      return net::Reply{.headers = {{"content-type", "text/event-stream"}},
                        .body = full.substr(0, full.find("\n\n") + 2)};
    }
    std::string body = model_message("好的");
    if (!answers_.empty()) {
      body = std::move(answers_.front());
      answers_.pop_front();
    }
    return net::Reply{.headers = {{"content-type", "text/event-stream"}}, .body = body};
  });
  codex = std::make_unique<codex::CodexConfig>(environment, clock);
  locator = std::make_unique<codex::CodexLocator>(environment);
  sessions = std::make_unique<codex::CodexSessions>(
      codex::CodexSessionsOptions{*codex, *locator, home / "tmp", {}, events, clock});
  store = std::make_unique<TessaryStore>(home / "data", clock);
  runtime_store = std::make_unique<RuntimeStore>(*store, *sessions);
  // The pinned Codex is the sole candidate, so one installed on the machine is not picked up. The
  // port is a free one that the system chose for a listener bound just to learn its number.
  runners = std::make_unique<remote::Runners>(remote::RunnersOptions{
      .data_folder = home / "data",
      .home = home.path(),
      .environment = environment,
      .candidates = [] { return std::vector<Path>{pinned_codex()}; },
      .desktop_app_installed = [] { return false; },
      .preferred_port = net::Listener::bind(net::kLoopback, net::kAnyPort).value().port()});
}

// Members go in reverse order of declaration, so the script's queue and mutex would otherwise be
// destroyed before the coordinator and runners whose requests lead to them. The coordinator goes
// first because it holds a raw pointer to the runners.
RuntimeFixture::~RuntimeFixture() {
  coordinator.reset();
  runners.reset();
}

CoordinatorOptions RuntimeFixture::options(RuntimeTimings timings) {
  return {.store = runtime_store.get(),
          .runners = runners.get(),
          .service = &service,
          .max_concurrent_runners = 2,
          .billing_scope_id = [] { return std::string("personal"); },
          .codex_thread_running = [](const std::string&) { return false; },
          .timings = timings};
}

TessaryCoordinator& RuntimeFixture::start(RuntimeTimings timings) {
  // Called again, this constructs the new coordinator before the assignment destroys the earlier
  // one.
  coordinator = std::make_unique<TessaryCoordinator>(options(timings));
  // Publishers and project reader are in place before initialize(), so what it publishes is
  // recorded too. Dispatch opens last, once initialisation has succeeded.
  coordinator->set_publishers(published.publishers());
  coordinator->set_project_reader(
      [this] { return std::vector<AllowedProject>{{"p1", "project", to_utf8(project)}}; });
  must(coordinator->initialize());
  coordinator->open_dispatch();
  return *coordinator;
}

SubmitTurnRequest RuntimeFixture::turn(std::string client, std::string prompt) const {
  return {.device_id = "phone-1",
          .client_operation_id = std::move(client),
          .project = {"p1", "project", to_utf8(project)},
          .prompt = std::move(prompt)};
}

TessaryOperationRecord RuntimeFixture::accept(std::string client, std::string thread) {
  // Goes around the coordinator. Device, project and billing scope match those of turn() and
  // options(), so the record looks like one that the coordinator took in.
  return must(runtime_store->accept_turn({.client_operation_id = std::move(client),
                                          .device_id = "phone-1",
                                          .thread_id = std::move(thread),
                                          .project_id = "p1",
                                          .workspace_id = "w",
                                          .workspace_kind = "shared_local",
                                          .root_ref = "r",
                                          .runtime_cwd = to_utf8(project),
                                          .billing_scope_id = "personal",
                                          .prompt = "你好"}));
}

std::string RuntimeFixture::state_of(const std::string& operation_id) {
  return must(store->with([&](StoreDb& db) -> Result<std::string> {
    auto state = TRY(db.query_first<std::string>(
        "读取任务状态", "SELECT state FROM tessary_operations WHERE operation_id = ?1",
        operation_id));
    // An unknown operation gives an empty string, which the table's CHECK allows for no stored
    // row; a failed query fails the test instead.
    return state.value_or("");
  }));
}

void RuntimeFixture::fail_next(int count) {
  std::lock_guard lock(script_mutex_);
  // Sets the count and does not add to it, so 0 calls off failures still to come.
  failures_ = count;
}

void RuntimeFixture::script(std::vector<std::string> answers) {
  std::lock_guard lock(script_mutex_);
  // Appends, so answers left from an earlier call are served first.
  for (auto& answer : answers) answers_.push_back(std::move(answer));
}

}  // namespace pelmora::tessary::runtime
