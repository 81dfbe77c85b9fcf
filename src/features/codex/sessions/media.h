#pragma once

// The local files of Codex conversations, images above all, that a paired phone may fetch. The
// phone never sees a path: it gets a handle, which means something only to this run of the
// program and only while the file is still allowed and its thread still visible to the asker.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "features/codex/sessions/codex_threads.h"

namespace pelmora::codex {

/// Which local files may be handed out: those in the thread's folder, those in Codex's
/// "generated_images", and "codex-*" files right in the temporary folder. Checked on the path as
/// written and on the file that it leads to, which must be a regular file.
struct MediaScopeFolders {
  /// The thread's working folder; empty for none.
  Path work_folder;
  std::optional<Path> codex_home;
  Path temp_folder;
};

bool tessary_media_path_allowed(const Path& path, const MediaScopeFolders& folders);

struct MediaSniff {
  std::string mime;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

/// The type by the first 64 KiB, else by the extension, and an image's size; none for a file of
/// no known type, or empty, or of more than 32 MiB.
std::optional<MediaSniff> tessary_media_sniff(const Path& path);

/// The file name cleaned for showing, else "codex-media.<extension>".
std::string tessary_media_display_name(const Path& path, std::string_view mime);

struct TessaryMediaHandle {
  std::string handle;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  static constexpr auto json =
      record("TessaryMediaHandle", field("handle", &TessaryMediaHandle::handle),
             field("name", &TessaryMediaHandle::name), field("mime", &TessaryMediaHandle::mime),
             field("size", &TessaryMediaHandle::size),
             field("width", &TessaryMediaHandle::width).omitted_when_empty(),
             field("height", &TessaryMediaHandle::height).omitted_when_empty());
};

struct TessaryMediaFile {
  Path path;
  TessaryMediaHandle media;
};

struct MediaBlob {
  std::string mime;
  std::string bytes;
  std::string name;
};

/// The handles of this run, at most 4,096, the oldest forgotten first. Thread-safe.
class MediaRegistry {
 public:
  explicit MediaRegistry(Path temp_folder);

  const Path& temp_folder() const { return temp_folder_; }

  /// None when the file is not allowed or of no known type.
  std::optional<TessaryMediaHandle> register_file(const Path& path, const Path& work_folder,
                                                  const std::optional<Path>& codex_home,
                                                  std::string_view owner_thread_id);

  /// The file behind a handle, checked afresh against its thread and its type. Fails with the
  /// text that the phone is shown.
  Result<TessaryMediaFile> resolve(std::string_view handle,
                                   const std::vector<CodexProjectInput>& projects,
                                   const Path& state_database,
                                   const std::optional<Path>& codex_home);

  /// The whole of an allowed file, unless it changed while it was read.
  std::optional<MediaBlob> read_blob(const Path& path, const Path& work_folder,
                                     const std::optional<Path>& codex_home) const;

 private:
  struct Entry {
    Path path;
    std::string owner;
  };

  std::string media_id(const Path& path);

  const Path temp_folder_;
  std::mutex mutex_;
  std::string salt_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::deque<std::string> order_;
};

}  // namespace pelmora::codex
