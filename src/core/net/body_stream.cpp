#include "core/net/body_stream.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/net/client_request.h"

namespace pelmora::net {

namespace {

/// Growing holds a body twice for a moment, while room that is never written costs next to
/// nothing. So a body of unknown length grows seldom, and by much.
constexpr std::size_t kGrowthFactor = 16;

class MemoryStream final : public BodyStream {
 public:
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  Task<Result<std::string_view>> next() override { co_return std::exchange(unread_, {}); }
  std::optional<std::uint64_t> length() const override { return bytes_.size(); }

 private:
  const std::string bytes_;
  std::string_view unread_ = bytes_;
};

/// The room of bodies that have gone, kept for the next bodies read on the same thread: a model
/// turn's body is mapped apart from the heap (see the gateway's `Server`), and mapping, filling
/// and unmapping fresh pages for every turn costs more than reading it. Only a few rooms of
/// moderate size are kept, so that a burst of a thousand bodies still gives its memory back.
class KeptRooms {
 public:
  static constexpr std::size_t kLeastRoom = 64 * 1024;
  static constexpr std::size_t kMostRoom = 1024 * 1024 + kBodyPadding;
  static constexpr std::size_t kRooms = 4;

  std::string take(std::size_t size) {
    std::string room;
    const auto fits = std::ranges::find_if(
        rooms_, [&](const std::string& kept) { return kept.capacity() >= size; });
    if (size >= kLeastRoom && fits != rooms_.end()) {
      std::swap(*fits, rooms_.back());
      room = std::move(rooms_.back());
      rooms_.pop_back();
    }
    room.reserve(size);
    return room;
  }

  void keep(std::string& room) {
    if (room.capacity() < kLeastRoom || room.capacity() > kMostRoom || rooms_.size() == kRooms) {
      return;
    }
    room.clear();
    rooms_.push_back(std::move(room));
  }

 private:
  std::vector<std::string> rooms_;
};

thread_local KeptRooms kept_rooms;

std::unexpected<BodyError> too_large() {
  return std::unexpected(BodyError{BodyError::Kind::TooLarge, "length limit exceeded"});
}

}  // namespace

std::unique_ptr<BodyStream> stream_of(std::string bytes) {
  return std::make_unique<MemoryStream>(std::move(bytes));
}

Task<Result<std::string, BodyError>> read_all(BodyStream& body, std::size_t limit) {
  const std::uint64_t declared = body.length().value_or(0);
  if (declared > limit) co_return too_large();

  std::string bytes = kept_rooms.take(declared + kBodyPadding);
  while (true) {
    const auto piece = co_await body.next();
    if (!piece) {
      co_return std::unexpected(BodyError{BodyError::Kind::Broken, piece.error().message});
    }
    if (piece->empty()) co_return bytes;

    const std::size_t size = bytes.size() + piece->size();
    if (size > limit) co_return too_large();
    if (size + kBodyPadding > bytes.capacity()) {
      bytes.reserve(std::min(size * kGrowthFactor, limit) + kBodyPadding);
    }
    bytes += *piece;
  }
}

SharedBytes share_body(std::string bytes) {
  return SharedBytes(new std::string(std::move(bytes)), [](const std::string* shared) {
    // Made as a changeable string, and no share is left to read it.
    kept_rooms.keep(*const_cast<std::string*>(shared));
    delete shared;
  });
}

}  // namespace pelmora::net
