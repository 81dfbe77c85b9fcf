#include "features/remote/commands.h"

#include "core/json/value_reader.h"
#include "features/remote/machine.h"
#include "features/remote/outgoing_files.h"

namespace pelmora::remote {
namespace {

/// The web UI's envelope. Its array form has no default for the body, which stands sixth: an array
/// of three to five elements is short, whatever its elements hold, and is never read as a message
/// without correlation texts.
struct EnvelopeArgument {
  p2p::TessaryEnvelope envelope;
};

}  // namespace
}  // namespace pelmora::remote

namespace pelmora::json {

template <>
struct Codec<remote::EnvelopeArgument> {
  static ReadResult<> read(Reader& reader, remote::EnvelopeArgument& out) {
    Value value;
    TRY(Codec<Value>::read(reader, value));
    if (const Array* elements = value.as_array();
        elements && elements->size() >= 3 && elements->size() <= 5) {
      return reader.invalid_length(5, "struct TessaryEnvelope with 6 elements");
    }
    ValueReader given(value);
    return Codec<p2p::TessaryEnvelope>::read(given, out.envelope);
  }
};

}  // namespace pelmora::json

namespace pelmora::remote {

void register_machine_commands(ipc::Commands& commands, const platform::Environment& environment) {
  commands.sync("get_machine_label", [&] { return get_machine_label(environment); });
  commands.sync("canonicalize_existing_dir", {"path"}, canonicalize_existing_dir);
}

void register_p2p_commands(ipc::Commands& commands, P2pService& service,
                           codex::CodexSessions& sessions, tessary::TessaryStore& store) {
  commands.async("p2p_start", service, &P2pService::start);
  commands.sync("p2p_status", service, &P2pService::status);
  commands.async("p2p_stop", service, &P2pService::stop);
  commands.sync("p2p_sync_grants", {"phones"}, service, &P2pService::sync_grants);
  commands.sync("p2p_enforce_grant_freshness", service, &P2pService::enforce_grant_freshness);
  commands.sync("p2p_send_tessary", {"peer", "msg"},
                [&](const std::string& peer, const EnvelopeArgument& msg) {
                  return service.send_tessary(peer, msg.envelope);
                });
  commands.async("p2p_take_tessary_upload", {"uploadId", "mime", "size", "digest"}, service,
                 &P2pService::take_upload);
  commands.async(
      "p2p_send_tessary_codex_media", {"peer", "handle", "requestId", "projects"},
      [&](const std::string& peer, const std::string& handle, const std::string& request_id,
          const std::vector<codex::CodexProjectInput>& projects, std::stop_token stop) {
        return send_tessary_codex_media(service, sessions, peer, handle, request_id, projects,
                                        std::move(stop));
      });
  commands.async("p2p_send_tessary_artifact", {"peer", "artifactId", "requestId"},
                 [&](const std::string& peer, const std::string& artifact_id,
                     const std::string& request_id, std::stop_token stop) {
                   return send_tessary_artifact(service, store, peer, artifact_id, request_id,
                                                std::move(stop));
                 });
}

void register_presence_commands(ipc::Commands& commands, Presence& presence) {
  commands.sync("presence_heartbeat_start", {"token", "payload"}, presence, &Presence::start);
  commands.sync("presence_heartbeat_update", {"payload", "immediate"}, presence, &Presence::update);
  commands.sync("presence_heartbeat_stop", presence, &Presence::stop);
}

void register_runner_commands(ipc::Commands& commands, Runners& runners) {
  commands.sync("start_codex_app_server", {"port", "codexPath"}, runners,
                &Runners::start_codex_app_server);
  commands.sync("tessary_start_runner", {"runnerId", "codexPath", "runScopeToken"}, runners,
                &Runners::start_runner);
  commands.sync("tessary_stop_runner", {"runnerId"}, runners, &Runners::stop_runner);
  commands.sync("tessary_stop_all_runners", runners, &Runners::stop_all_runners);
  commands.sync("list_codex_spawn_candidates", runners, &Runners::list_codex_spawn_candidates);
}

}  // namespace pelmora::remote
