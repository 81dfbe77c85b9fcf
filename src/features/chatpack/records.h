#pragma once

// The records of a chat package: what one conversation carries from one machine to another. Each
// is written as compact JSON in its declared order and read by the rules of core/json: keys in any
// order, unknown keys skipped, a repeated key refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"

namespace pelmora::chatpack {

inline constexpr std::string_view kFormat = "pelmora-chatpack";
inline constexpr std::uint32_t kFormatVersion = 1;

/// How faithfully the conversation can be restored on the receiving side.
enum class Compatibility { NativeCompatible, LosslessConverted, ViewOnly };

constexpr auto json_form(Compatibility) {
  return json::spellings<Compatibility>({{Compatibility::NativeCompatible, "native-compatible"},
                                         {Compatibility::LosslessConverted, "lossless-converted"},
                                         {Compatibility::ViewOnly, "view-only"}});
}

/// Where an event came from on the exporting side.
struct Origin {
  std::string device_id;
  std::optional<std::string> native_thread_id;
  std::optional<std::string> native_item_id;

  bool operator==(const Origin&) const = default;

  static constexpr auto json = json::record(
      "Origin", json::field("deviceId", &Origin::device_id),
      json::field("nativeThreadId", &Origin::native_thread_id).defaulted().omitted_when_empty(),
      json::field("nativeItemId", &Origin::native_item_id).defaulted().omitted_when_empty());
};

/// One event of a conversation; events form a graph through their parent links.
struct PortableEvent {
  std::string event_id;
  std::string conversation_id;
  std::string branch_id;
  std::vector<std::string> parent_event_ids;
  std::uint64_t sequence = 0;
  std::string created_at;
  std::string kind;
  /// Any JSON value, null included. Its objects are held, and written, in byte order of keys.
  json::Value payload;
  Origin origin;
  /// "sha256:" and the digest of the payload's canonical text.
  std::string content_hash;

  bool operator==(const PortableEvent&) const = default;

  static constexpr auto json = json::record(
      "PortableEvent", json::field("eventId", &PortableEvent::event_id),
      json::field("conversationId", &PortableEvent::conversation_id),
      json::field("branchId", &PortableEvent::branch_id),
      json::field("parentEventIds", &PortableEvent::parent_event_ids).defaulted(),
      json::field("sequence", &PortableEvent::sequence),
      json::field("createdAt", &PortableEvent::created_at),
      json::field("kind", &PortableEvent::kind), json::field("payload", &PortableEvent::payload),
      json::field("origin", &PortableEvent::origin),
      json::field("contentHash", &PortableEvent::content_hash));
};

/// The exporting side of a conversation.
struct SourceDescriptor {
  std::string device_id;
  std::string kind;
  std::string platform;
  std::optional<std::string> codex_version;
  std::optional<std::string> history_mode;

  bool operator==(const SourceDescriptor&) const = default;

  static constexpr auto json = json::record(
      "SourceDescriptor", json::field("deviceId", &SourceDescriptor::device_id),
      json::field("kind", &SourceDescriptor::kind),
      json::field("platform", &SourceDescriptor::platform),
      json::field("codexVersion", &SourceDescriptor::codex_version)
          .defaulted()
          .omitted_when_empty(),
      json::field("historyMode", &SourceDescriptor::history_mode).defaulted().omitted_when_empty());
};

/// The project a conversation belonged to on the exporting side.
struct ProjectDescriptor {
  std::optional<std::string> id;
  std::string name;
  std::vector<std::string> roots;

  bool operator==(const ProjectDescriptor&) const = default;

  static constexpr auto json = json::record(
      "ProjectDescriptor", json::field("id", &ProjectDescriptor::id).omitted_when_empty(),
      json::field("name", &ProjectDescriptor::name),
      json::field("roots", &ProjectDescriptor::roots).defaulted().omitted_when_empty());
};

/// One attachment; its bytes lie in "blobs/<64 hexadecimal digits>".
struct BlobDescriptor {
  std::string sha256;
  std::uint64_t bytes = 0;
  std::optional<std::string> media_type;
  std::optional<std::string> file_name;

  bool operator==(const BlobDescriptor&) const = default;

  static constexpr auto json = json::record(
      "BlobDescriptor", json::field("sha256", &BlobDescriptor::sha256),
      json::field("bytes", &BlobDescriptor::bytes),
      json::field("mediaType", &BlobDescriptor::media_type).defaulted().omitted_when_empty(),
      json::field("fileName", &BlobDescriptor::file_name).defaulted().omitted_when_empty());
};

/// The whole conversation, as "portable/conversation.json".
struct PortableConversation {
  std::string format;
  std::uint32_t format_version = 0;
  std::string conversation_id;
  std::string title;
  std::string snapshot_id;
  std::vector<std::string> base_snapshot_ids;
  std::vector<std::string> heads;
  Compatibility compatibility = Compatibility::NativeCompatible;
  SourceDescriptor source;
  std::optional<ProjectDescriptor> project;
  std::vector<PortableEvent> events;
  std::vector<BlobDescriptor> blobs;
  std::string created_at;

  bool operator==(const PortableConversation&) const = default;

  static constexpr auto json = json::record(
      "PortableConversation", json::field("format", &PortableConversation::format),
      json::field("formatVersion", &PortableConversation::format_version),
      json::field("conversationId", &PortableConversation::conversation_id),
      json::field("title", &PortableConversation::title),
      json::field("snapshotId", &PortableConversation::snapshot_id),
      json::field("baseSnapshotIds", &PortableConversation::base_snapshot_ids).defaulted(),
      json::field("heads", &PortableConversation::heads).defaulted(),
      json::field("compatibility", &PortableConversation::compatibility),
      json::field("source", &PortableConversation::source),
      json::field("project", &PortableConversation::project).omitted_when_empty(),
      json::field("events", &PortableConversation::events).defaulted(),
      json::field("blobs", &PortableConversation::blobs).defaulted(),
      json::field("createdAt", &PortableConversation::created_at));
};

/// One file of the payload as the manifest declares it.
struct PackageFile {
  /// Relative to the payload root, with "/" between folders.
  std::string path;
  /// 64 lower-case hexadecimal digits, no prefix.
  std::string sha256;
  std::uint64_t bytes = 0;

  bool operator==(const PackageFile&) const = default;

  static constexpr auto json = json::record("PackageFile", json::field("path", &PackageFile::path),
                                            json::field("sha256", &PackageFile::sha256),
                                            json::field("bytes", &PackageFile::bytes));
};

/// The table of contents of a payload, as "manifest.json".
struct PackageManifest {
  std::string format;
  std::uint32_t format_version = 0;
  std::string package_id;
  std::string conversation_id;
  std::string snapshot_id;
  std::optional<std::string> native_archive_id;
  Compatibility compatibility = Compatibility::NativeCompatible;
  std::string created_at;
  std::vector<PackageFile> files;

  bool operator==(const PackageManifest&) const = default;

  static constexpr auto json = json::record(
      "PackageManifest", json::field("format", &PackageManifest::format),
      json::field("formatVersion", &PackageManifest::format_version),
      json::field("packageId", &PackageManifest::package_id),
      json::field("conversationId", &PackageManifest::conversation_id),
      json::field("snapshotId", &PackageManifest::snapshot_id),
      json::field("nativeArchiveId", &PackageManifest::native_archive_id).omitted_when_empty(),
      json::field("compatibility", &PackageManifest::compatibility),
      json::field("createdAt", &PackageManifest::created_at),
      json::field("files", &PackageManifest::files));
};

}  // namespace pelmora::chatpack
