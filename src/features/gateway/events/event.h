#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace pelmora::gateway {

enum class EventKind { Start, Phase, Progress, End };
constexpr auto json_form(EventKind) {
  return spellings<EventKind>({{EventKind::Start, "start"},
                               {EventKind::Phase, "phase"},
                               {EventKind::Progress, "progress"},
                               {EventKind::End, "end"}});
}

/// In the order in which a request passes them.
enum class Phase { Preparing, ProcessingAssets, WaitingResponse, Receiving, Reasoning, Writing };
constexpr auto json_form(Phase) {
  return spellings<Phase>({{Phase::Preparing, "preparing"},
                           {Phase::ProcessingAssets, "processing_assets"},
                           {Phase::WaitingResponse, "waiting_response"},
                           {Phase::Receiving, "receiving"},
                           {Phase::Reasoning, "reasoning"},
                           {Phase::Writing, "writing"}});
}

/// One step in the life of a request, as the UI sees it. What was not measured is null, not 0.
struct CodexProxyEvent {
  /// Counts the requests of one run, from 1.
  std::uint64_t id = 0;
  EventKind kind = EventKind::Start;
  std::optional<Phase> phase;
  std::int64_t at_ms = 0;
  std::string method;
  std::string path;
  /// The body as the tool sent it.
  std::uint64_t bytes_in = 0;
  /// The body as it went upstream.
  std::optional<std::uint64_t> bytes_sent;
  std::optional<std::string> encoding;
  /// Inline assets that were replaced by uploads, and their size before and after.
  std::optional<std::uint32_t> images;
  std::optional<std::uint32_t> files;
  std::optional<std::uint64_t> asset_bytes;
  std::optional<std::uint64_t> asset_bytes_after;
  std::optional<std::string> thread_hash;
  std::optional<std::string> request_kind;
  std::optional<std::string> routing_reason;
  std::optional<int> status;
  std::optional<std::uint64_t> assets_ms;
  /// What the service says that it took itself, and that its own upstream took.
  std::optional<std::uint64_t> gw_ms;
  std::optional<std::uint64_t> up_ms;
  /// From the start event until the request was sent, and until the response head came.
  std::optional<std::uint64_t> ready_ms;
  std::optional<std::uint64_t> ttfb_ms;
  /// Since the start event; in a progress event, since the first chunk.
  std::optional<std::uint64_t> dur_ms;
  std::optional<std::uint64_t> bytes_out;
  /// The deltas seen so far, until the answer states its usage.
  std::optional<std::uint64_t> tokens_out;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::uint64_t> upload_ms;
  std::optional<std::string> request_id;
  std::optional<std::string> upstream_request_id;
  std::optional<std::string> error;
  std::optional<std::string> failure;
  /// Absent for the service, like the label.
  std::optional<std::string> upstream_id;
  std::optional<std::string> upstream_label;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;

  static constexpr auto json = record(
      "CodexProxyEvent", field("id", &CodexProxyEvent::id), field("kind", &CodexProxyEvent::kind),
      field("phase", &CodexProxyEvent::phase), field("atMs", &CodexProxyEvent::at_ms),
      field("method", &CodexProxyEvent::method), field("path", &CodexProxyEvent::path),
      field("bytesIn", &CodexProxyEvent::bytes_in),
      field("bytesSent", &CodexProxyEvent::bytes_sent),
      field("encoding", &CodexProxyEvent::encoding), field("images", &CodexProxyEvent::images),
      field("files", &CodexProxyEvent::files), field("assetBytes", &CodexProxyEvent::asset_bytes),
      field("assetBytesAfter", &CodexProxyEvent::asset_bytes_after),
      field("threadHash", &CodexProxyEvent::thread_hash),
      field("requestKind", &CodexProxyEvent::request_kind),
      field("routingReason", &CodexProxyEvent::routing_reason),
      field("status", &CodexProxyEvent::status), field("assetsMs", &CodexProxyEvent::assets_ms),
      field("gwMs", &CodexProxyEvent::gw_ms), field("upMs", &CodexProxyEvent::up_ms),
      field("readyMs", &CodexProxyEvent::ready_ms), field("ttfbMs", &CodexProxyEvent::ttfb_ms),
      field("durMs", &CodexProxyEvent::dur_ms), field("bytesOut", &CodexProxyEvent::bytes_out),
      field("tokensOut", &CodexProxyEvent::tokens_out),
      field("inputTokens", &CodexProxyEvent::input_tokens),
      field("cachedTokens", &CodexProxyEvent::cached_tokens),
      field("uploadMs", &CodexProxyEvent::upload_ms),
      field("requestId", &CodexProxyEvent::request_id),
      field("upstreamRequestId", &CodexProxyEvent::upstream_request_id),
      field("error", &CodexProxyEvent::error), field("failure", &CodexProxyEvent::failure),
      field("upstreamId", &CodexProxyEvent::upstream_id),
      field("upstreamLabel", &CodexProxyEvent::upstream_label),
      field("model", &CodexProxyEvent::model),
      field("reasoningEffort", &CodexProxyEvent::reasoning_effort));
};

}  // namespace pelmora::gateway
