/*
 * Defines the row that the request log writes for a finished request, and how its members map to
 * JSON keys. An empty optional is written as null, unless its field is marked
 * `omitted_when_empty()`, which leaves the key out. The rollups read the same lines through a
 * smaller struct of their own that names the keys again, so a key renamed here must be renamed
 * there too, or its values are no longer counted.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace pelmora::gateway {

/// One line of the request log: the end of one request. The rollups are counted from these, so the
/// keys and their order are a file format.
struct UsageLogRow {
  /// Local time, when the request's end became a row.
  std::string ts;
  std::uint64_t id = 0;
  std::string method;
  std::string path;
  // The rollups count a status from 400 up as a failure. A row with neither status nor error
  // counts as a request that did not fail.
  std::optional<std::uint16_t> status;
  // Not optional, so an unset value is written as 0 and cannot be told from a real 0.
  std::uint64_t bytes_in = 0;
  std::optional<std::uint64_t> bytes_sent;
  std::optional<std::uint64_t> bytes_out;
  std::optional<std::string> encoding;
  std::optional<std::uint32_t> images;
  std::optional<std::uint32_t> files;
  std::optional<std::uint64_t> asset_bytes;
  // This and the next three durations are left out when empty, while the three after them are
  // written as null.
  std::optional<std::uint64_t> assets_ms;
  std::optional<std::uint64_t> gw_ms;
  std::optional<std::uint64_t> up_ms;
  std::optional<std::uint64_t> ready_ms;
  std::optional<std::uint64_t> ttfb_ms;
  std::optional<std::uint64_t> dur_ms;
  std::optional<std::uint64_t> upload_ms;
  // The rollups add this up as "outputTokens"; an empty count adds nothing.
  std::optional<std::uint64_t> tokens_out;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::string> thread_hash;
  std::optional<std::string> request_kind;
  std::optional<std::string> routing_reason;
  std::optional<std::string> request_id;
  std::optional<std::string> upstream_request_id;
  // Its presence marks a failure, not its text: a row with status 200 and an empty string here
  // still counts as failed.
  std::optional<std::string> error;
  std::optional<std::string> failure;
  // Together with the model and the hour of `ts`, this decides which rollup line the row is
  // counted in. The label does not; the line just takes over the latest one.
  std::optional<std::string> upstream_id;
  std::optional<std::string> upstream_label;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;

  // The keys are written in the order of this list, so moving a field changes the format of the
  // file.
  static constexpr auto json = record(
      "UsageLogRow", field("ts", &UsageLogRow::ts), field("id", &UsageLogRow::id),
      field("method", &UsageLogRow::method), field("path", &UsageLogRow::path),
      field("status", &UsageLogRow::status), field("bytesIn", &UsageLogRow::bytes_in),
      field("bytesSent", &UsageLogRow::bytes_sent), field("bytesOut", &UsageLogRow::bytes_out),
      field("encoding", &UsageLogRow::encoding), field("images", &UsageLogRow::images),
      field("files", &UsageLogRow::files), field("assetBytes", &UsageLogRow::asset_bytes),
      field("assetsMs", &UsageLogRow::assets_ms).omitted_when_empty(),
      field("gwMs", &UsageLogRow::gw_ms).omitted_when_empty(),
      field("upMs", &UsageLogRow::up_ms).omitted_when_empty(),
      field("readyMs", &UsageLogRow::ready_ms).omitted_when_empty(),
      field("ttfbMs", &UsageLogRow::ttfb_ms), field("durMs", &UsageLogRow::dur_ms),
      field("uploadMs", &UsageLogRow::upload_ms), field("tokensOut", &UsageLogRow::tokens_out),
      field("inputTokens", &UsageLogRow::input_tokens),
      field("cachedTokens", &UsageLogRow::cached_tokens),
      field("threadHash", &UsageLogRow::thread_hash),
      field("requestKind", &UsageLogRow::request_kind).omitted_when_empty(),
      field("routingReason", &UsageLogRow::routing_reason).omitted_when_empty(),
      field("requestId", &UsageLogRow::request_id),
      field("upstreamRequestId", &UsageLogRow::upstream_request_id),
      field("error", &UsageLogRow::error), field("failure", &UsageLogRow::failure),
      field("upstreamId", &UsageLogRow::upstream_id).omitted_when_empty(),
      field("upstreamLabel", &UsageLogRow::upstream_label).omitted_when_empty(),
      field("model", &UsageLogRow::model).omitted_when_empty(),
      field("reasoningEffort", &UsageLogRow::reasoning_effort).omitted_when_empty());
};

}  // namespace pelmora::gateway
