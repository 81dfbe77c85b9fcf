#include "core/platform/linux/path_watch.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "core/base/text.h"
#include "core/platform/files.h"
#include "core/platform/linux/descriptor.h"

namespace pelmora::platform {
namespace {

using native::Descriptor;

/// Volumes whose every change passes through this system, so that its notices miss none. A
/// network volume changes under other machines' hands.
bool is_local_volume(const Path& folder) {
  struct statfs volume{};
  if (::statfs(folder.c_str(), &volume) != 0) return false;
  switch (static_cast<unsigned long>(volume.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

/// A link's target changes without a notice of the link's folder. No file at all is watched by
/// its folder, where it must be created.
bool is_no_link(const Path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  return !S_ISLNK(status.st_mode);
}

/// Reads the whole table of mounts anew, which also resets its notice.
std::string read_mounts(int table) {
  std::string text;
  if (::lseek(table, 0, SEEK_SET) != 0) return text;
  std::array<char, 16384> buffer;
  for (ssize_t size; (size = ::read(table, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(size));
  }
  return text;
}

constexpr std::uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFolder =
    kNames | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kWrites = IN_MODIFY | IN_CLOSE_WRITE;
constexpr std::uint32_t kFile =
    kWrites | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

class NoticeWatch final : public PathWatch {
 public:
  /// A folder on the way, and the name in it that leads on: the last holds the file.
  struct Step {
    int watch = -1;
    std::string name;
  };

  NoticeWatch(Path path, Descriptor notices, Descriptor mounts)
      : path_(std::move(path)), notices_(std::move(notices)), mounts_(std::move(mounts)) {}

  bool follow_folders() {
    Path folder = path_.root_path();
    for (const auto& part : path_.relative_path()) {
      if (!is_local_volume(folder)) return false;
      const int watch = ::inotify_add_watch(notices_.get(), folder.c_str(), kFolder);
      if (watch < 0) return false;
      steps_.push_back({watch, part.native()});
      way_.push_back(folder.native());
      folder /= part;
    }
    way_.push_back(path_.native());
    mounts_on_way_ = mounts_on_way(read_mounts(mounts_.get()), way_);
    return !steps_.empty() && follow_file();
  }

  bool quiet() override {
    if (lost_) return false;
    std::array<pollfd, 2> ready{{{notices_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}}};
    if (::poll(ready.data(), ready.size(), 0) < 0) return false;
    // Mounts come and go elsewhere all the time; only those on the way change what it names.
    if (ready[1].revents != 0 &&
        mounts_on_way(read_mounts(mounts_.get()), way_) != mounts_on_way_) {
      lost_ = true;
    }
    if (lost_ || ready[0].revents == 0) return !lost_;
    return read_notices() && !lost_;
  }

 private:
  /// The file's own watch sees writes through any of its names; the folder's, its replacement.
  bool follow_file() {
    if (!is_no_link(path_)) return false;
    file_watch_ = ::inotify_add_watch(notices_.get(), path_.c_str(), kFile);
    return file_watch_ >= 0 || errno == ENOENT;
  }

  /// Takes every notice that has come. True if none concerns the path.
  bool read_notices() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool untouched = true;
    for (;;) {
      const ssize_t size = ::read(notices_.get(), buffer.data(), buffer.size());
      if (size <= 0) return untouched && (size == 0 || errno == EAGAIN);
      for (ssize_t at = 0; at < size;) {
        const auto* notice = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        untouched &= !concerns_path(*notice);
        at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
      }
    }
  }

  bool concerns_path(const inotify_event& notice) {
    if (notice.mask & IN_Q_OVERFLOW) return lose_way();
    const auto step = std::ranges::find(steps_, notice.wd, &Step::watch);
    if (step == steps_.end()) return true;  // The file's watch, or that of a file it replaced.
    if (notice.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return lose_way();
    if (notice.len == 0) return true;  // The folder's own rights or times.
    if (std::string_view(notice.name) != step->name) return false;
    if (&*step != &steps_.back()) return (notice.mask & kNames) ? lose_way() : true;
    // The file itself: a new one under its name is watched in turn.
    if ((notice.mask & kNames) && !follow_file()) lose_way();
    return true;
  }

  bool lose_way() {
    lost_ = true;
    return true;
  }

  const Path path_;
  Descriptor notices_;
  Descriptor mounts_;
  std::vector<Step> steps_;
  /// Each folder on the way, then the file.
  std::vector<std::string> way_;
  std::vector<std::string> mounts_on_way_;
  int file_watch_ = -1;
  bool lost_ = false;
};

}  // namespace

std::vector<std::string> mounts_on_way(std::string_view table,
                                       const std::vector<std::string>& way) {
  std::vector<std::string> found;
  for (const auto line : split(table, "\n")) {
    // "36 35 98:0 /root /mount/point options ...": the mount's number, and where it is mounted,
    // with its spaces, tabs, line ends and backslashes in octal.
    const auto fields = split(line, " ");
    if (fields.size() < 5) continue;
    std::string point;
    for (std::size_t at = 0; at < fields[4].size(); ++at) {
      const std::string_view rest = fields[4].substr(at);
      if (rest.size() >= 4 && rest[0] == '\\' &&
          std::ranges::all_of(rest.substr(1, 3), [](char c) { return c >= '0' && c <= '7'; })) {
        point += static_cast<char>((rest[1] - '0') * 64 + (rest[2] - '0') * 8 + (rest[3] - '0'));
        at += 3;
      } else {
        point += rest[0];
      }
    }
    if (std::ranges::find(way, point) != way.end()) {
      found.push_back(std::string(fields[0]) + ' ' + point);
    }
  }
  return found;
}

std::unique_ptr<PathWatch> PathWatch::open(const Path& path) {
  if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename())
    return nullptr;
  Descriptor notices(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // What is mounted on the way changes what the path names, with no notice of the folders'.
  Descriptor mounts(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!notices || !mounts) return nullptr;
  auto watch = std::make_unique<NoticeWatch>(path, std::move(notices), std::move(mounts));
  if (!watch->follow_folders()) return nullptr;
  return watch;
}

}  // namespace pelmora::platform
