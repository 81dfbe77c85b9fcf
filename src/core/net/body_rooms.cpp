#include "core/net/body_rooms.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace pelmora::net {

namespace {

using Clock = std::chrono::steady_clock;

/// Smaller bodies come from the heap, which keeps their memory anyway.
constexpr std::size_t kLeastKeptRoom = 64 * 1024;
/// A tool's turn seldom sends more; a larger body maps its own room, and gives it back at once.
constexpr std::size_t kMostKeptRoom = 1024 * 1024;
/// Enough for the turns that one loop has under way at once with many tools.
constexpr std::size_t kMostKeptRooms = 16;
constexpr std::size_t kMostKeptBytes = 4 * 1024 * 1024;
/// A tool that is working sends its next turn sooner than this; one that idles needs no room.
constexpr Clock::duration kKeepFor = std::chrono::seconds(1);

}  // namespace

struct BodyRooms::State : std::enable_shared_from_this<State> {
  struct Room {
    std::string bytes;
    Clock::time_point since;
  };

  explicit State(boost::asio::io_context& loop) : sweep(loop) {}

  void give_back(std::string bytes) {
    const std::size_t size = bytes.capacity();
    if (size < kLeastKeptRoom || size > kMostKeptRoom || rooms.size() >= kMostKeptRooms ||
        kept_bytes + size > kMostKeptBytes) {
      return;
    }
    kept_bytes += size;
    rooms.push_back({std::move(bytes), Clock::now()});
    if (!sweeping) sweep_later();
  }

  void sweep_later() {
    sweeping = true;
    sweep.expires_after(kKeepFor);
    sweep.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
      const auto state = weak.lock();
      if (!state || error) return;
      state->sweeping = false;
      state->let_go_of_unused();
    });
  }

  void let_go_of_unused() {
    const auto oldest = Clock::now() - kKeepFor;
    std::erase_if(rooms, [&](const Room& room) {
      if (room.since > oldest) return false;
      kept_bytes -= room.bytes.capacity();
      return true;
    });
    if (!rooms.empty()) sweep_later();
  }

  boost::asio::steady_timer sweep;
  bool sweeping = false;
  std::vector<Room> rooms;
  std::size_t kept_bytes = 0;
};

/// A shared body and where its room goes back to, in one allocation with its count.
struct BodyRooms::Shared {
  Shared(std::string bytes, const std::shared_ptr<State>& state)
      : bytes(std::move(bytes)), rooms(state), loop_thread(std::this_thread::get_id()) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Only the loop touches the rooms; an owner elsewhere frees the bytes as usual.
  ~Shared() {
    if (std::this_thread::get_id() != loop_thread) return;
    if (const auto state = rooms.lock()) state->give_back(std::move(bytes));
  }

  std::string bytes;
  std::weak_ptr<State> rooms;
  std::thread::id loop_thread;
};

BodyRooms::BodyRooms(boost::asio::io_context& loop) : state_(std::make_shared<State>(loop)) {}

BodyRooms::~BodyRooms() = default;

std::string BodyRooms::take(std::size_t size) {
  auto& rooms = state_->rooms;
  if (size < kLeastKeptRoom) return {};
  auto best = rooms.end();
  for (auto room = rooms.begin(); room != rooms.end(); ++room) {
    const std::size_t capacity = room->bytes.capacity();
    if (capacity >= size && (best == rooms.end() || capacity < best->bytes.capacity())) {
      best = room;
    }
  }
  if (best == rooms.end()) return {};
  std::string bytes = std::move(best->bytes);
  *best = std::move(rooms.back());
  rooms.pop_back();
  state_->kept_bytes -= bytes.capacity();
  bytes.clear();
  return bytes;
}

SharedBytes BodyRooms::share(std::string bytes) {
  auto shared = std::make_shared<Shared>(std::move(bytes), state_);
  return SharedBytes(shared, &shared->bytes);
}

std::size_t BodyRooms::kept() const {
  return state_->rooms.size();
}

}  // namespace pelmora::net
