/*
 * Ties the peer link's messages to a running `TessaryHost` and to the coordinator that runs the
 * phones' turns. The coordinator is built on the first start and outlives a stop, while each start
 * from the stopped state makes a new host, runtime id, stop source and outbox. `start_mutex_` is
 * taken before `mutex_`, which is released while the coordinator initializes, opens dispatch or
 * ends its runs. `deliver` posts a message to the worker pool when a host runs, and otherwise
 * keeps it in `held_` for the next start. The event tap stands apart from this: it copies peer
 * messages out of the event stream for a handler.
 */
#include "features/tessary/host/host_service.h"

#include <thread>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "features/remote/link_events.h"
#include "features/remote/runners.h"
#include "features/tessary/runtime/service_api.h"

namespace pelmora::tessary::host {
namespace {

using json::Object;
using json::Value;

struct LogEntry {
  std::string kind;
  std::string text;
  std::optional<std::string> detail;

  static constexpr auto json =
      json::record("LogEntry", json::field("kind", &LogEntry::kind),
                   json::field("text", &LogEntry::text), json::field("detail", &LogEntry::detail));
};

// Copies in the given order without filtering: duplicate ids stay, and an empty input gives an
// empty list.
std::vector<AllowedProject> allowed_of(const std::vector<HostProjectInput>& projects) {
  std::vector<AllowedProject> allowed;
  for (const auto& project : projects) allowed.push_back({project.id, project.name, project.path});
  return allowed;
}

}  // namespace

// Arguments and answer both cross as JSON text, as they would for a call from the UI. An unknown
// name is a failed result, not an exception.
Result<Value> HostService::invoke(const ipc::Commands& commands, std::string_view name,
                                  const Value& args, std::stop_token stop) {
  const auto* command = commands.find(name);
  if (!command) return fail("电脑端缺少命令 " + std::string(name));
  const auto payload = json::to_text(args);
  ipc::Invocation call(name, command->keys, payload, ipc::Caller{"tessary"}, std::move(stop));
  const auto answer = command->run(call);
  auto value = json::parse<Value>(answer.json);
  // A failure's text is looked for in three shapes: `"busy"` and `{"message":"busy"}` both give
  // busy, and anything else is passed on as the raw answer.
  if (!answer.ok) {
    const auto message = value ? value->as_string() : std::nullopt;
    if (message) return fail(std::string(*message));
    if (value && (*value)["message"].as_string()) {
      return fail(std::string(*(*value)["message"].as_string()));
    }
    return fail(answer.json);
  }
  // A successful answer that does not parse as JSON becomes null, so the call still counts as
  // done.
  return value ? *value : Value();
}

// Members are initialised in the order the class declares them, so `options_` is filled before
// `service_` reads it.
HostService::HostService(HostServiceOptions options)
    : options_(std::move(options)),
      service_(std::make_unique<runtime::ServiceRunApi>(runtime::ServiceApiOptions{
          .network = options_.network,
          .client_identity = options_.client_identity,
          .session = [this]() -> std::optional<runtime::ServiceSession> {
            // The session reader runs before `mutex_` is taken, so no outside code runs under the
            // lock. Without a session there is none to bill; without a chosen scope it is
            // "personal".
            const auto session = options_.session ? options_.session() : std::nullopt;
            if (!session) return std::nullopt;
            std::lock_guard lock(mutex_);
            return runtime::ServiceSession{session->first, session->second,
                                           billing_scope_id_.value_or("personal")};
          }})),
      workers_(std::make_unique<WorkerPool>(16)) {}

// `stop` comes first because it fires the token that lets waiting requests return; the pool goes
// next, then the coordinator, which holds raw pointers to the store and the service.
HostService::~HostService() {
  stop();
  workers_.reset();
  coordinator_.reset();
}

// Built on first use and then reused. `start` calls it with `start_mutex_` held and `mutex_` free,
// which keeps two threads from building it at once.
runtime::TessaryCoordinator& HostService::coordinator() {
  if (coordinator_) return *coordinator_;
  const ipc::Commands& commands = options_.commands;
  // Made before the coordinator, which keeps a raw pointer to it.
  runtime_store_ = std::make_unique<runtime::RuntimeStore>(options_.store, options_.sessions);
  coordinator_ = std::make_unique<runtime::TessaryCoordinator>(runtime::CoordinatorOptions{
      .store = runtime_store_.get(),
      .runners = &options_.runners,
      .service = service_.get(),
      .max_concurrent_runners =
          runtime::default_max_concurrent_runners(std::thread::hardware_concurrency()),
      .billing_scope_id =
          [this] {
            // Read at each call, so `set_billing_scope` takes effect without a new coordinator.
            std::lock_guard lock(mutex_);
            return billing_scope_id_.value_or("personal");
          },
      .codex_thread_running =
          [&commands](const std::string& codex_thread_id) {
            // A command that fails, or answers with something other than a boolean, counts as not
            // running.
            auto running = invoke(commands, "tessary_codex_thread_running",
                                  Value(Object{{"codexThreadId", codex_thread_id}}));
            return running && running->as_bool() == true;
          },
  });
  coordinator_->set_project_reader([this] {
    std::lock_guard lock(mutex_);
    return projects_;
  });
  unsubscribe_snapshots_ =
      coordinator_->on_snapshot([this](const runtime::RegistrySnapshot& snapshot) {
        options_.events.emit(kRunnersEvent, snapshot);
      });
  return *coordinator_;
}

Result<HostStarted> HostService::start(const HostStartInput& input) {
  // A second start, from another window or a double click, waits for the first and then finds
  // its host running.
  std::lock_guard starting(start_mutex_);
  // While a host runs, a start still takes over the projects and the billing scope; the device id
  // and the Codex path are used only when a host is made.
  std::unique_lock lock(mutex_);
  projects_ = allowed_of(input.projects);
  billing_scope_id_ = input.billing_scope_id;
  if (host_) return HostStarted{runtime_id_, coordinator_->max_concurrent_runners()};
  // The coordinator's callbacks lock `mutex_` themselves and a `std::mutex` cannot be locked twice
  // by one thread, so it is let go here. `start_mutex_` still keeps other starts and stops out.
  lock.unlock();
  auto& runs = coordinator();
  // A failure leaves `host_` empty and the held messages in place, so a later start tries again
  // from here.
  if (auto initialized = runs.initialize(); !initialized)
    return std::unexpected(initialized.error());
  runs.set_codex_path(input.codex_path);
  lock.lock();
  runtime_id_ = crypto::random_uuid();
  // A stop request cannot be taken back, so each host needs a new source. The lambdas below copy
  // its token and stay tied to this host after a later start replaces the source.
  host_stop_ = std::stop_source();
  const ipc::Commands& commands = options_.commands;
  // Shared, because publishers and queued messages hold the host too and may finish with it after
  // `stop` has let go of it.
  auto host = std::make_shared<TessaryHost>(HostOptions{
      .desktop_device_id = input.desktop_device_id,
      .runtime_id = runtime_id_,
      .max_concurrent_runners = runs.max_concurrent_runners(),
      .projects =
          [this] {
            std::lock_guard guard(mutex_);
            return projects_;
          },
      .invoke = [&commands, stop = host_stop_.get_token()](
                    std::string_view name,
                    Value args) { return invoke(commands, name, args, stop); },
      .coordinator = HostCoordinator::of(runs),
      // What a request that the stop cut short has to say is not news once the standby is off:
      // the log would keep a failure, such as a picture "not received", that nobody had.
      .note =
          [this, stop = host_stop_.get_token()](std::string_view kind, std::string text,
                                                std::optional<std::string> detail) {
            if (!stop.stop_requested()) note(kind, std::move(text), std::move(detail));
          },
      .notify =
          [this](const LocalNotice& notice) {
            options_.events.emit(kNoticeEvent,
                                 Value(Object{{"kind", notice.kind}, {"detail", notice.detail}}));
          },
      .now_ms = options_.now_ms});
  outbox_ = std::make_unique<runtime::NotificationOutbox>(runtime::OutboxOptions{
      .store = runtime_store_.get(),
      .service = service_.get(),
      .thread_visible = [weak = std::weak_ptr(host), this](const std::string& device,
                                                           const std::string& thread) {
        // The weak pointer keeps the outbox from prolonging the host's life; once the host is
        // gone, no thread counts as being looked at.
        const auto live = weak.lock();
        return live && live->is_thread_visible(device, thread, options_.now_ms());
      }});
  // The publishers keep this raw pointer, so `stop` has to clear them before the outbox is
  // destroyed.
  auto* outbox = outbox_.get();
  // Pushes and push notifications go only where the thread's project is still allowed.
  runs.set_publishers({
      .approval =
          [host, outbox](const TessaryApprovalRecord& approval) {
            host->publish_approval(approval);
            if (host->approval_notice_allowed(approval)) std::ignore = outbox->approval(approval);
          },
      .timeline = [host](const TessaryTimelineEvent& event) { host->publish_timeline(event); },
      .operation_state =
          [host, outbox](const TessaryOperationRecord& operation) {
            host->publish_turn_state(operation);
            if (host->thread_allowed(operation.device_id, operation.thread_id)) {
              std::ignore = outbox->operation(operation);
            }
          },
      .artifact =
          [host](const TessaryArtifactRecord& artifact) { host->publish_artifact(artifact); },
      .ownership =
          [host](const TessaryOwnershipRecord& ownership) { host->publish_ownership(ownership); },
  });
  // Set under the same lock that `deliver` takes, so a message either is in `held_` for the loop
  // below or finds this host.
  host_ = host;
  outbox_->start();
  std::vector<HeldMessage> held;
  for (auto& message : held_) {
    // The limit is inclusive: a message held at 0 is still taken at 30,000 ms and dropped at
    // 30,001.
    if (options_.now_ms() - message.at_ms <= kHeldMessageMs) held.push_back(std::move(message));
  }
  held_.clear();
  lock.unlock();
  // Comes after the publishers are set, so what the first turns report has somewhere to go.
  runs.open_dispatch();
  // In the order they came: a phone's hello before what it asked next. A phone that lost its
  // session or its grant meanwhile is no longer one that may ask anything.
  if (!held.empty()) {
    // One task for the whole batch keeps its order; a task per message could run on several
    // workers at once.
    workers_->post([host, held = std::move(held), admitted = options_.peer_admitted] {
      for (const auto& message : held) {
        // Asked for each message just before it is handled. Without a `peer_admitted` function
        // none of the held messages is handled.
        if (admitted && admitted(message.peer)) host->handle(message.peer, message.message);
      }
    });
  }
  return HostStarted{runtime_id_, runs.max_concurrent_runners()};
}

void HostService::stop() {
  std::lock_guard starting(start_mutex_);
  // Moved out of the member, so that stopping it and destroying it happen after `mutex_` is
  // released.
  std::unique_ptr<runtime::NotificationOutbox> outbox;
  {
    std::lock_guard lock(mutex_);
    held_.clear();
    // Held messages are dropped even when nothing was ever started.
    if (!host_ && !coordinator_) return;
    host_.reset();
    host_stop_.request_stop();
    outbox = std::move(outbox_);
  }
  // Publishers are cleared before the runs end, so the endings are not pushed through the old
  // host. The coordinator itself stays for the next start.
  if (coordinator_) {
    coordinator_->clear_publishers();
    coordinator_->stop_all();
  }
  if (outbox) outbox->stop();
}

bool HostService::running() const {
  std::lock_guard lock(mutex_);
  return host_ != nullptr;
}

void HostService::set_projects(const std::vector<HostProjectInput>& projects) {
  std::lock_guard lock(mutex_);
  projects_ = allowed_of(projects);
}

void HostService::set_billing_scope(const std::string& billing_scope_id) {
  std::lock_guard lock(mutex_);
  billing_scope_id_ = billing_scope_id;
}

void HostService::deliver(std::string peer, Value message) {
  std::shared_ptr<TessaryHost> host;
  {
    std::lock_guard lock(mutex_);
    host = host_;
    if (!host) {
      held_.push_back({std::move(peer), std::move(message), options_.now_ms()});
      // With 64 messages held, the 65th pushes out the oldest.
      if (held_.size() > kHeldMessageLimit) held_.pop_front();
      return;
    }
  }
  // The task's own pointer keeps the host alive until the message is handled, even if a stop comes
  // meanwhile.
  workers_->post([host, peer = std::move(peer), message = std::move(message)] {
    host->handle(peer, message);
  });
}

void HostService::note(std::string_view kind, std::string text, std::optional<std::string> detail) {
  options_.events.emit(kLogEvent, LogEntry{std::string(kind), std::move(text), std::move(detail)});
}

void TessaryEventTap::set_handler(std::function<void(std::string, json::Value)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TessaryEventTap::deliver(ipc::Event event) {
  if (event.name == remote::kTessaryEvent) {
    std::function<void(std::string, json::Value)> handler;
    {
      // The handler is copied out and called without the lock, so a slow one does not block
      // `set_handler`.
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) {
      // A payload that does not parse skips the handler but still reaches the UI below. A missing
      // peer is handed on as an empty string.
      if (auto payload = json::parse<Value>(event.payload)) {
        handler(std::string((*payload)["peer"].as_string().value_or("")), (*payload)["msg"]);
      }
    }
  }
  // The UI gets the payload as it was written: its members keep their order.
  inner_.forward(std::move(event));
}

}  // namespace pelmora::tessary::host
