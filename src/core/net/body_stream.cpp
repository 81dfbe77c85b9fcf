#include "core/net/body_stream.h"

#include <algorithm>
#include <utility>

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
  bool ready() const override { return true; }
  bool ended() const override { return unread_.empty(); }

 private:
  const std::string bytes_;
  std::string_view unread_ = bytes_;
};

std::unexpected<BodyError> too_large() {
  return std::unexpected(BodyError{BodyError::Kind::TooLarge, "length limit exceeded"});
}

}  // namespace

std::unique_ptr<BodyStream> stream_of(std::string bytes) {
  return std::make_unique<MemoryStream>(std::move(bytes));
}

Task<Result<std::string, BodyError>> read_all(BodyStream& body, std::size_t limit,
                                              std::string room) {
  const std::uint64_t declared = body.length().value_or(0);
  if (declared > limit) co_return too_large();

  std::string bytes = std::move(room);
  bytes.clear();
  bytes.reserve(declared + kBodyPadding);
  // While the body keeps to its declared length, `bytes` has that size and `received` counts
  // what is in it; after that it grows as pieces come.
  std::size_t received = 0;
  bool in_place = declared > 0;
  if (in_place) bytes.resize_and_overwrite(declared, [](char*, std::size_t size) { return size; });
  while (true) {
    const auto piece = in_place ? co_await body.next_into(std::span(bytes).subspan(received))
                                : co_await body.next();
    if (!piece) {
      co_return std::unexpected(BodyError{BodyError::Kind::Broken, piece.error().message});
    }
    if (in_place && piece->size() <= declared - received) {
      if (piece->data() != bytes.data() + received) {
        std::ranges::copy(*piece, bytes.begin() + static_cast<std::ptrdiff_t>(received));
      }
      received += piece->size();
      if (!piece->empty()) continue;
    }
    if (std::exchange(in_place, false)) bytes.resize(received);
    if (piece->empty()) co_return bytes;

    const std::size_t size = bytes.size() + piece->size();
    if (size > limit) co_return too_large();
    if (size + kBodyPadding > bytes.capacity()) {
      bytes.reserve(std::min(size * kGrowthFactor, limit) + kBodyPadding);
    }
    bytes += *piece;
  }
}

}  // namespace pelmora::net
