/*
 * Drives a QUIC endpoint on its own event loop while a test works from another thread. Calls that
 * touch the endpoint or connection are posted to the loop and waited for, so they read as plain
 * blocking calls. Arriving data takes the other way: handlers on the connection file it into seen_
 * under mutex_ and signal changed_, which wait() sleeps on. A successful dial() must come before
 * any writing, since that is what sets connection_.
 */
#include "features/remote/testing/test_phone.h"

#include <future>

namespace pelmora::remote {

namespace {

// Runs job on the loop and blocks until its result, or the exception it threw, comes back through
// the future. The blocking is what lets the posted lambda hold task by reference. Called from the
// loop's own thread it would wait for itself forever.
template <class Job>
auto on(net::EventLoop& loop, Job job) -> decltype(job()) {
  using T = decltype(job());
  std::packaged_task<T()> task(std::move(job));
  auto future = task.get_future();
  loop.post([&task] { task(); });
  return future.get();
}

}  // namespace

TestPhone::TestPhone(p2p::NodeSecretKey key, std::string alpn) : id_(key.public_id()) {
  endpoint_ = on(loop_, [&] {
    return p2p::quic::Endpoint::open(loop_.context(), {.key = key, .alpn = std::move(alpn)})
        .value();
  });
}

TestPhone::~TestPhone() {
  // Closing and releasing happen on the loop, and before stop(), because on() needs a running loop
  // to finish its job.
  on(loop_, [&] {
    endpoint_->close();
    connection_.reset();
    endpoint_.reset();
  });
  loop_.stop();
}

bool TestPhone::dial(const p2p::EndpointId& desktop, std::uint16_t port) {
  // Unlike on(), this waits for the dial callback and not merely for the posted job, as the
  // handshake ends later. The locals captured by reference live until set_value() has been called.
  std::promise<bool> dialled;
  loop_.post([&] {
    endpoint_->dial(desktop,
                    boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), port),
                    [&](Result<std::shared_ptr<p2p::quic::Connection>, p2p::quic::CloseInfo> r) {
                      std::lock_guard lock(mutex_);
                      if (r) {
                        connection_ = *r;
                        // A new connection has its own control stream, so the old id and any half
                        // line are dropped. Lines and files from earlier dials stay in seen_.
                        control_.reset();
                        partial_.clear();
                        seen_.closed.reset();
                        attach();
                      } else {
                        seen_.closed = r.error();
                      }
                      dialled.set_value(r.has_value());
                    });
  });
  return dialled.get_future().get();
}

void TestPhone::attach() {
  connection_->set_handlers({
      .stream_data =
          [this](std::int64_t stream, std::string_view bytes, bool fin) {
            std::lock_guard lock(mutex_);
            if (control_ && stream == *control_) {
              // Chunks need not match lines: "a\nb" followed by "c\n" yields "a" at once, keeps
              // "b" in partial_, then yields "bc".
              partial_.append(bytes);
              for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                seen_.lines.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
              }
            } else {
              File& file = seen_.files[stream];
              file.bytes.append(bytes);
              file.ended = file.ended || fin;
            }
            changed_.notify_all();
          },
      .closed =
          [this](const p2p::quic::CloseInfo& info) {
            std::lock_guard lock(mutex_);
            seen_.closed = info;
            changed_.notify_all();
          },
  });
}

void TestPhone::write_control(std::string bytes, bool fin) {
  on(loop_, [&] {
    std::lock_guard lock(mutex_);
    // The first write opens the stream, later ones reuse it. The id is stored before writing so
    // that the reply is sorted as control lines and not as a file.
    if (!control_) control_ = connection_->open_bidi_stream().value();
    connection_->write(*control_, std::move(bytes), fin);
  });
}

std::int64_t TestPhone::upload(std::string header, std::string body, bool fin) {
  return on(loop_, [&] {
    const std::int64_t stream = connection_->open_uni_stream().value();
    connection_->write(stream, std::move(header) + "\n");
    // Only this last write carries fin; with fin false the stream stays open after the body.
    connection_->write(stream, std::move(body), fin);
    return stream;
  });
}

void TestPhone::reset_stream(std::int64_t stream, std::uint64_t code) {
  on(loop_, [&] { connection_->stop_stream(stream, code); });
}

void TestPhone::stop_reading(std::optional<std::int64_t> stream, std::uint64_t code) {
  on(loop_, [&] {
    std::lock_guard lock(mutex_);
    connection_->stop_reading(stream.value_or(*control_), code);
  });
}

void TestPhone::close() {
  on(loop_, [&] {
    if (connection_) connection_->close(0, "bye");
  });
}

bool TestPhone::wait(const std::function<bool(const Seen&)>& done,
                     std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // done runs with mutex_ held, so it must judge its argument and not call seen(), which would
  // lock again. The result is false if the limit passes first.
  return changed_.wait_for(lock, limit, [&] { return done(seen_); });
}

TestPhone::Seen TestPhone::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace pelmora::remote
