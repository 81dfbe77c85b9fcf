/*
 * Lets blocking threads use an asynchronous client that runs on an event loop. Each request or
 * read becomes a `Call`: its constructor posts the coroutine to the loop, and `wait` blocks on a
 * future until the outcome is set. Both sides share ownership of a `State`, which carries the
 * outcome one way and the cancellation the other. Waiting on the loop's own thread would block it
 * for good, since the coroutine has to run there.
 */
#include "core/net/blocking_http_client.h"

#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace pelmora::net {
namespace {

namespace asio = boost::asio;

/// A coroutine that runs on the loop for a thread that waits for it.
template <class T>
class Call {
 public:
  Call(EventLoop& loop, Task<ClientResult<T>> task, std::stop_token stop)
      : loop_(loop), stop_(std::move(stop)), result_(state_->outcome.get_future()) {
    // Captures the state but not `this`, since `fetch_all` moves its calls as the vector grows.
    // The work is posted here and not in `wait`, which lets several calls run side by side.
    loop_.post([&loop, state = state_, stop = stop_, task = std::move(task)]() mutable {
      if (stop.stop_requested()) return state->outcome.set_value(cancelled());
      // The completion handler does nothing but hold the state, whose cancellation signal has to
      // last as long as the coroutine that uses its slot.
      asio::co_spawn(loop.context(), run(std::move(task), state),
                     asio::bind_cancellation_slot(state->cancel.slot(), [state](auto) {}));
    });
  }

  ClientResult<T> wait() {
    // If the stop was requested earlier, this runs the callback at once. The signal is not
    // thread-safe, so it is emitted on the loop, and the posted function keeps the state alive
    // should the wait be over by then.
    const std::stop_callback on_stop(stop_, [this] {
      loop_.post([state = state_] { state->cancel.emit(asio::cancellation_type::terminal); });
    });
    return result_.get();
  }

 private:
  struct State {
    asio::cancellation_signal cancel;
    std::promise<ClientResult<T>> outcome;
  };

  static ClientResult<T> cancelled() {
    return fail_request(ClientError::Kind::Cancelled, "request cancelled");
  }

  static Task<> run(Task<ClientResult<T>> task, std::shared_ptr<State> state) {
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    try {
      state->outcome.set_value(co_await std::move(task));
    } catch (...) {
      // An exception after a cancellation becomes an ordinary `Cancelled` result; any other is
      // rethrown by `get` in the waiting thread.
      if (!!cancellation.cancelled()) {
        state->outcome.set_value(cancelled());
      } else {
        state->outcome.set_exception(std::current_exception());
      }
    }
  }

  EventLoop& loop_;
  std::stop_token stop_;
  // Has to stay above `result_`, whose initializer takes its future from this state.
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<ClientResult<T>> result_;
};

Task<ClientResult<FetchedResponse>> fetch_whole(HttpClient& client, ClientRequest request,
                                                std::size_t max_body_size) {
  auto response = CO_TRY(co_await client.send(std::move(request)));
  auto body = CO_TRY(co_await response.read_all(max_body_size));
  co_return FetchedResponse{std::move(response), std::move(body)};
}

}  // namespace

BlockingResponse::BlockingResponse(EventLoop& loop, ClientResponse response, std::stop_token stop)
    : ResponseHead(response),
      response_(new ClientResponse(std::move(response)), {&loop}),
      stop_(std::move(stop)) {}

void BlockingResponse::DeleteOnLoop::operator()(ClientResponse* response) const {
  // The response is deleted along with the posted function, which owns it even if it never gets to
  // run.
  loop->post([owned = std::unique_ptr<ClientResponse>(response)] {});
}

ClientResult<std::string_view> BlockingResponse::read() {
  return Call(*response_.get_deleter().loop, response_->read(), stop_).wait();
}

ClientResult<std::string> BlockingResponse::read_all(std::size_t max_size) {
  return Call(*response_.get_deleter().loop, response_->read_all(max_size), stop_).wait();
}

BlockingHttpClient::BlockingHttpClient(NetworkAccess access)
    : loop_("http-client"), client_(loop_, std::move(access)) {}

BlockingHttpClient::~BlockingHttpClient() {
  // Members are destroyed in reverse order, `client_` before `loop_`, so the loop is stopped
  // before either goes.
  loop_.stop();
}

ClientResult<FetchedResponse> BlockingHttpClient::fetch(ClientRequest request,
                                                        std::size_t max_body_size,
                                                        std::stop_token stop) {
  return Call(loop_, fetch_whole(client_, std::move(request), max_body_size), stop).wait();
}

std::vector<ClientResult<FetchedResponse>> BlockingHttpClient::fetch_all(
    std::vector<ClientRequest> requests, std::size_t max_body_size, std::stop_token stop) {
  std::vector<Call<FetchedResponse>> calls;
  for (auto& request : requests) {
    calls.emplace_back(loop_, fetch_whole(client_, std::move(request), max_body_size), stop);
  }
  std::vector<ClientResult<FetchedResponse>> results;
  for (auto& call : calls) results.push_back(call.wait());
  return results;
}

ClientResult<BlockingResponse> BlockingHttpClient::send(ClientRequest request,
                                                        std::stop_token stop) {
  auto response = TRY(Call(loop_, client_.send(std::move(request)), stop).wait());
  return BlockingResponse(loop_, std::move(response), std::move(stop));
}

}  // namespace pelmora::net
