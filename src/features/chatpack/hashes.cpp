/*
 * Turns files, events, snapshots and manifests into SHA-256 digests. Payloads and manifests pass
 * through canonical_json as free values, whose keys the writer sorts; a snapshot is copied into
 * private records that are declared already sorted. Both ways end in prefixed_digest, so
 * build_package and verify_package get the same id for the same manifest.
 */
#include "features/chatpack/hashes.h"

#include <algorithm>
#include <array>

#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/platform/files.h"

namespace pelmora::chatpack {
namespace {

constexpr std::size_t kHashBuffer = 128 * 1024;

struct SnapshotHashEvent {
  std::string event_id;
  std::vector<std::string> parent_event_ids;
  std::string content_hash;

  // Declared in canonical order, so that the record's own text is canonical.
  static constexpr auto json = json::record(
      "SnapshotHashEvent", json::field("contentHash", &SnapshotHashEvent::content_hash),
      json::field("eventId", &SnapshotHashEvent::event_id),
      json::field("parentEventIds", &SnapshotHashEvent::parent_event_ids));
};

// The media type is left out, so changing it alone keeps the snapshot id.
struct SnapshotHashBlob {
  std::string sha256;
  std::uint64_t bytes = 0;

  static constexpr auto json =
      json::record("SnapshotHashBlob", json::field("bytes", &SnapshotHashBlob::bytes),
                   json::field("sha256", &SnapshotHashBlob::sha256));
};

struct SnapshotHashInput {
  std::uint32_t format_version = kFormatVersion;
  std::string conversation_id;
  std::vector<SnapshotHashEvent> events;
  std::vector<SnapshotHashBlob> blobs;

  // json::to_text, unlike canonical_json, keeps the order given here. A new field has to go in at
  // its sorted place, or the text stops being canonical.
  static constexpr auto json =
      json::record("SnapshotHashInput", json::field("blobs", &SnapshotHashInput::blobs),
                   json::field("conversationId", &SnapshotHashInput::conversation_id),
                   json::field("events", &SnapshotHashInput::events),
                   json::field("formatVersion", &SnapshotHashInput::format_version));
};

std::string prefixed_digest(std::string_view text) {
  return std::string(kIdPrefix) + sha256_hex(text);
}

}  // namespace

PackageResult<std::string> sha256_file(const Path& path) {
  auto file = platform::File::open(path);
  if (!file) return std::unexpected(PackageError::context("open " + to_utf8(path), file.error()));
  crypto::Sha256 digest;
  std::vector<char> buffer(kHashBuffer);
  while (true) {
    // A read may fill only part of the buffer, so just `count` bytes are hashed; zero means the
    // end.
    const std::size_t count = TRY(file->read(buffer));
    if (count == 0) break;
    digest.update({buffer.data(), count});
  }
  return digest.hex();
}

std::string sha256_hex(std::string_view bytes) {
  return crypto::sha256_hex(bytes);
}

// The writer writes a free value's objects in byte order of their keys, which is the canonical
// order; a record becomes such a value first.
std::string canonical_json(const json::Value& value) {
  json::Writer writer;
  writer.value(value);
  return std::move(writer).text();
}

std::string event_content_hash(const json::Value& payload) {
  return prefixed_digest(canonical_json(payload));
}

std::string snapshot_id(std::string_view conversation_id, const std::vector<PortableEvent>& events,
                        const std::vector<BlobDescriptor>& blobs) {
  SnapshotHashInput input{.conversation_id = std::string(conversation_id)};
  input.events.reserve(events.size());
  for (const PortableEvent& event : events) {
    input.events.push_back({event.event_id, event.parent_event_ids, event.content_hash});
  }
  // By digest text, equal texts in their given order.
  std::vector<std::size_t> order(blobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The index makes each key unique, so an unstable sort still has one outcome: digests b, a, a at
  // 0, 1, 2 give the order 1, 2, 0. The text is compared as stored, with or without its prefix.
  std::ranges::sort(order, {}, [&](std::size_t i) {
    return std::pair<std::string_view, std::size_t>(blobs[i].sha256, i);
  });
  for (const std::size_t i : order) input.blobs.push_back({blobs[i].sha256, blobs[i].bytes});
  return prefixed_digest(json::to_text(input));
}

std::string package_id(const PackageManifest& manifest) {
  PackageManifest blank = manifest;
  // An id cannot cover itself. The field stays in the text as an empty string, so a manifest
  // hashes the same before and after its id is filled in, which verify_package relies on.
  blank.package_id.clear();
  return prefixed_digest(canonical_json(json::to_value(blank)));
}

}  // namespace pelmora::chatpack
