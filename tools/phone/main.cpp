// A stand-in for the phone, for development and tests: it dials the desktop's node by id and is
// driven by lines on standard input. It answers with one JSON object per line on standard output.
//
//   pelmora-phone [options]             the phone's end
//   pelmora-phone --serve [options]     the desktop's end of the link, for tests of the link alone
//
// Options: --key FILE (an identity key file; made if missing), --bind HOST:PORT, --relay URL,
// --ca FILE, --stun HOST:PORT, --grant ID (serve), --alpn TEXT, --no-certificate.
//
// Commands (phone): dial ID [HOST:PORT] | hello PROTOCOL LABEL | ping | send LINE |
// tessary ID TYPE BODY | upload BYTES |
// file ID BYTES | streams COUNT BYTES | rtt ping|envelope COUNT | stats | wait direct|relay SECONDS
// | network-changed | quit. In serve mode: stats | quit.
//
// `tessary` sends a workspace message {v, id, type, body} that passes the protocol's rules (one
// that breaks them is reported as "refused" and not sent); every message that arrives is reported
// as a "tessary" event with its type, reply id and body, and "valid" false when it breaks a rule.
// `file` sends a picture as the desktop's sessions take one: its id on a line, then the bytes, and
// reports their digest. A file that the desktop sends is reported with its id, size and digest.
// `rtt` makes COUNT round trips one after another: pings answered by pongs, or envelopes answered
// by an envelope whose "replyTo" is theirs, and reports the median and the 99th percentile.

#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/p2p/control_frame.h"
#include "features/p2p/quic/endpoint.h"
#include "features/tessary/host/protocol.h"

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using namespace pelmora;
using namespace pelmora::p2p;
using namespace std::chrono_literals;

void emit(json::Object fields) {
  std::cout << json::to_text(json::Value(std::move(fields))) << std::endl;
}

std::optional<udp::endpoint> parse_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return std::nullopt;
  return udp::endpoint(address,
                       static_cast<unsigned short>(std::stoi(std::string(text.substr(colon + 1)))));
}

/// The bytes of an upload: a fixed sequence, so that the receiver can check every byte. Byte i is
/// byte i % 8 of word i / 8 of a xorshift sequence.
struct Pattern {
  std::uint64_t offset = 0;

  static std::uint64_t word(std::uint64_t index) {
    std::uint64_t x = (index + 1) * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    return x ^ (x >> 29);
  }
  /// The next `size` bytes.
  std::string take(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i, ++offset) {
      if (i == 0 || offset % 8 == 0) current_ = word(offset / 8);
      out[i] = static_cast<char>(current_ >> (offset % 8 * 8) & 0xff);
    }
    return out;
  }
  bool matches(std::string_view bytes) { return take(bytes.size()) == bytes; }

 private:
  std::uint64_t current_ = 0;
};

struct Options {
  bool serve = false;
  std::string key_file;
  std::string bind = "0.0.0.0:0";
  std::vector<std::string> relays;
  std::string ca_file;
  std::vector<std::string> stun;
  std::vector<std::string> grants;
  std::string alpn = "morapel/remote/1";
  bool certificate = true;
};

class Peer {
 public:
  Peer(asio::io_context& context, Options options)
      : context_(context), options_(std::move(options)) {}

  CoreResult<> open() {
    std::optional<NodeSecretKey> key;
    if (!options_.key_file.empty()) {
      auto text = read_file_if_present(to_path(options_.key_file));
      if (text && *text) key = TRY(NodeSecretKey::from_hex(**text));
    }
    if (!key) {
      key = NodeSecretKey::generate();
      if (!options_.key_file.empty()) TRY(save_identity_key(to_path(options_.key_file), *key));
    }
    quic::EndpointConfig config{
        .key = *key, .alpn = options_.alpn, .present_certificate = options_.certificate};
    auto bind = parse_address(options_.bind);
    if (!bind) return core_fail("--bind 不是 HOST:PORT");
    config.bind = *bind;
    std::string ca;
    if (!options_.ca_file.empty()) {
      auto text = read_file(to_path(options_.ca_file));
      if (!text) return core_fail("读取 CA 失败", text.error().message);
      ca = *text;
    }
    for (const std::string& url : options_.relays) config.relays.push_back({url, ca});
    for (const std::string& server : options_.stun) {
      auto address = parse_address(server);
      if (!address) return core_fail("--stun 不是 HOST:PORT");
      config.stun.push_back(*address);
    }
    endpoint_ = TRY(quic::Endpoint::open(context_, std::move(config)));
    if (options_.serve) {
      endpoint_->on_accepted(
          [this](std::shared_ptr<quic::Connection> connection) { admit(connection); });
    }
    emit({{"event", "ready"},
          {"id", endpoint_->id().text()},
          {"port", endpoint_->local_endpoint().port()}});
    return {};
  }

  void command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "dial") {
      std::string id, address;
      words >> id >> address;
      dial(id, address);
    } else if (verb == "hello") {
      std::uint32_t protocol = 0;
      std::string label;
      words >> protocol >> label;
      send_value(write_transport_control({Hello{protocol, "test-phone", label}}));
    } else if (verb == "ping") {
      ping_sent_ = std::chrono::steady_clock::now();
      send_value(write_transport_control({Ping{}}));
    } else if (verb == "send") {
      std::string rest;
      std::getline(words, rest);
      send_line(std::string(trim_one(rest)) + "\n");
    } else if (verb == "tessary") {
      std::string id, type, body;
      words >> id >> type;
      std::getline(words, body);
      send_tessary(id, type, std::string(trim_one(body)));
    } else if (verb == "upload") {
      std::uint64_t bytes = 0;
      words >> bytes;
      upload(bytes);
    } else if (verb == "file") {
      std::string id;
      std::uint64_t bytes = 0;
      words >> id >> bytes;
      upload(bytes, id);
    } else if (verb == "rtt") {
      std::string kind;
      std::uint64_t count = 0;
      words >> kind >> count;
      round_trips_ = {.envelope = kind == "envelope", .left = count};
      next_round_trip();
    } else if (verb == "streams") {
      std::uint64_t count = 0, size = 0;
      words >> count >> size;
      sequence_ = {.left = count, .size = size};
      next_in_sequence();
    } else if (verb == "stats") {
      stats();
    } else if (verb == "wait") {
      std::string kind;
      int seconds = 10;
      words >> kind >> seconds;
      wait_for(kind, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    } else if (verb == "network-changed") {
      endpoint_->network_changed();
      emit({{"event", "probing"}});
    } else {
      emit({{"event", "error"}, {"reason", "unknown command: " + verb}});
    }
  }

  void close() {
    if (endpoint_) endpoint_->close();
  }

 private:
  static std::string_view trim_one(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
  }

  void dial(const std::string& id_text, const std::string& address_text) {
    auto id = EndpointId::parse(id_text);
    if (!id) return emit({{"event", "failed"}, {"reason", id.error().full_text()}});
    std::optional<udp::endpoint> address;
    if (!address_text.empty()) address = parse_address(address_text);
    const auto started = std::chrono::steady_clock::now();
    endpoint_->dial(*id, address, [this, started](auto result) {
      if (!result) {
        return emit({{"event", "failed"},
                     {"reason", result.error().reason},
                     {"application", result.error().application},
                     {"code", result.error().code}});
      }
      attach(*result, true);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      emit({{"event", "connected"},
            {"peer", (*result)->remote_id().text()},
            {"path", std::string(json::spelling((*result)->path_stats().path))},
            {"connect_ms", static_cast<std::uint64_t>(ms.count())}});
    });
  }

  void admit(const std::shared_ptr<quic::Connection>& connection) {
    const std::string peer = connection->remote_id().text();
    if (!options_.grants.empty() &&
        std::ranges::find(options_.grants, peer) == options_.grants.end()) {
      emit({{"event", "refused"}, {"peer", peer}});
      connection->close(4403, "未授权的设备");
      return;
    }
    emit({{"event", "accepted"}, {"peer", peer}});
    attach(connection, false);
  }

  void attach(const std::shared_ptr<quic::Connection>& connection, bool dialler) {
    connection_ = connection;
    reader_ = {};
    hello_seen_ = false;
    if (dialler) control_ = connection->open_bidi_stream().value_or(-1);
    quic::Connection* raw = connection.get();
    connection->set_handlers({
        .stream_opened =
            [this, dialler](std::int64_t stream) {
              if (!dialler && control_ < 0 && (stream & 0x02) == 0) control_ = stream;
            },
        .stream_data =
            [this, raw, dialler](std::int64_t stream, std::string_view bytes, bool fin) {
              if (stream == control_) return control_bytes(*raw, bytes, dialler);
              if (dialler) return file_bytes(stream, bytes, fin);
              auto& [pattern, intact] =
                  incoming_.try_emplace(stream, Pattern{}, true).first->second;
              intact = pattern.matches(bytes) && intact;
              if (fin) {
                emit({{"event", "received"},
                      {"stream", stream},
                      {"bytes", pattern.offset},
                      {"intact", intact}});
                incoming_.erase(stream);
              }
            },
        .stream_acked =
            [this](std::int64_t stream, std::uint64_t pending) {
              if (stream == sequence_.stream && pending == 0) {
                ++sequence_.done;
                sequence_.stream = -1;
                return next_in_sequence();
              }
              auto found = uploads_.find(stream);
              if (found == uploads_.end()) return;
              if (found->second.done && pending == 0) {
                emit({{"event", "uploaded"},
                      {"stream", stream},
                      {"bytes", found->second.pattern.offset},
                      {"digest", "sha256:" + found->second.digest.hex()}});
                uploads_.erase(found);
              } else {
                feed_uploads();
              }
            },
        .closed =
            [this, raw](const quic::CloseInfo& info) {
              emit({{"event", "closed"},
                    {"application", info.application},
                    {"code", info.code},
                    {"reason", info.reason},
                    {"local", info.local}});
              if (connection_.get() == raw) connection_.reset();
            },
    });
  }

  struct IncomingFile {
    std::optional<std::string> id;
    std::string header;
    std::uint64_t size = 0;
    crypto::Sha256 digest;
  };

  void file_bytes(std::int64_t stream, std::string_view bytes, bool fin) {
    IncomingFile& file = files_[stream];
    while (!file.id && !bytes.empty()) {
      const char byte = bytes.front();
      bytes.remove_prefix(1);
      if (byte == '\n') {
        file.id = std::move(file.header);
      } else {
        file.header.push_back(byte);
      }
    }
    file.size += bytes.size();
    file.digest.update(bytes);
    if (!fin) return;
    emit({{"event", "file"},
          {"id", file.id.value_or("")},
          {"bytes", file.size},
          {"digest", "sha256:" + file.digest.hex()}});
    files_.erase(stream);
  }

  struct RoundTrips {
    bool envelope = false;
    std::uint64_t left = 0;
    std::uint64_t sent = 0;
    std::chrono::steady_clock::time_point started{};
    std::vector<std::uint64_t> micros;
  };

  void next_round_trip() {
    if (round_trips_.left == 0) {
      std::vector<std::uint64_t>& micros = round_trips_.micros;
      std::ranges::sort(micros);
      const auto at = [&](double share) {
        return micros.empty() ? 0
                              : micros[std::min(micros.size() - 1,
                                                static_cast<std::size_t>(share * micros.size()))];
      };
      return emit({{"event", "rtt"},
                   {"kind", round_trips_.envelope ? "envelope" : "ping"},
                   {"count", micros.size()},
                   {"median_us", at(0.5)},
                   {"p99_us", at(0.99)}});
    }
    --round_trips_.left;
    round_trips_.started = std::chrono::steady_clock::now();
    const std::string id = fmt::format("rtt-{}", ++round_trips_.sent);
    if (round_trips_.envelope) {
      send_line(fmt::format(R"({{"v":1,"id":"{}","type":"bench.echo","body":{{}}}})", id) + "\n");
    } else {
      send_value(write_transport_control({Ping{}}));
    }
  }

  /// Whether `frame` answers the round trip under way; then the next one starts.
  bool answers_round_trip(std::string_view frame, bool pong) {
    if (round_trips_.sent == 0 || round_trips_.micros.size() == round_trips_.sent) return false;
    if (round_trips_.envelope) {
      auto value = json::parse(frame);
      if (pong || !value ||
          (*value)["replyTo"].as_string() != fmt::format("rtt-{}", round_trips_.sent)) {
        return false;
      }
    } else if (!pong) {
      return false;
    }
    round_trips_.micros.push_back(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - round_trips_.started)
                                       .count()));
    next_round_trip();
    return true;
  }

  void control_bytes(quic::Connection& connection, std::string_view bytes, bool dialler) {
    auto frames = reader_.feed(bytes);
    if (!frames) {
      emit({{"event", "error"}, {"reason", frames.error().full_text()}});
      return connection.close(0, "bad control stream");
    }
    for (const std::string& frame : *frames) {
      if (!dialler && !hello_seen_) {
        const ControlFrameParse first = read_transport_control(frame);
        if (first.kind != ControlFrameParse::Kind::Control ||
            !std::holds_alternative<Hello>(first.control->frame)) {
          emit({{"event", "handshake_failed"}, {"frame", frame}});
          return connection.close(0, "hello expected");
        }
        hello_seen_ = true;
        const Hello& hello = std::get<Hello>(first.control->frame);
        emit({{"event", "hello"},
              {"protocol", hello.protocol},
              {"device_label", hello.device_label}});
        continue;
      }
      if (is_envelope_frame(frame)) {
        if (!answers_round_trip(frame, false)) {
          emit({{"event", "frame"}, {"text", frame}});
          report_tessary(frame);
        }
        continue;
      }
      const ControlFrameParse parsed = read_transport_control(frame);
      if (parsed.kind == ControlFrameParse::Kind::Control &&
          std::holds_alternative<Ping>(parsed.control->frame) && !dialler) {
        if (auto pong = encode_control_frame(write_transport_control({Pong{}}))) {
          connection.write(control_, *pong);
        }
      } else if (parsed.kind == ControlFrameParse::Kind::Control &&
                 std::holds_alternative<Pong>(parsed.control->frame)) {
        if (answers_round_trip(frame, true)) continue;
        const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - ping_sent_);
        emit({{"event", "pong"}, {"rtt_us", static_cast<std::uint64_t>(rtt.count())}});
      } else {
        emit({{"event", "frame"}, {"text", frame}});
      }
    }
  }

  void send_tessary(const std::string& id, const std::string& type, const std::string& body) {
    auto parsed = json::parse<json::Value>(body.empty() ? "{}" : body);
    if (!parsed) return emit({{"event", "refused"}, {"reason", "body 不是 JSON"}});
    auto message = tessary::host::build_message(id, type, std::move(*parsed));
    if (!message) return emit({{"event", "refused"}, {"reason", message.error().message}});
    send_line(json::to_text(*message) + "\n");
  }

  static void report_tessary(std::string_view frame) {
    auto parsed = json::parse<json::Value>(frame);
    if (!parsed) return;
    const auto checked = tessary::host::check_message(*parsed);
    emit({{"event", "tessary"},
          {"type", (*parsed)["type"]},
          {"replyTo", (*parsed)["replyTo"]},
          {"body", (*parsed)["body"]},
          {"valid", checked.has_value()}});
  }

  void send_value(const json::Value& value) {
    auto frame = encode_control_frame(value);
    if (!frame) return emit({{"event", "error"}, {"reason", frame.error().full_text()}});
    send_line(*frame);
  }

  void send_line(const std::string& line) {
    if (!connection_ || control_ < 0)
      return emit({{"event", "error"}, {"reason", "not connected"}});
    connection_->write(control_, line);
  }

  struct Upload {
    Pattern pattern;
    std::uint64_t total = 0;
    bool done = false;
    crypto::Sha256 digest;
  };

  /// With an `id`, the stream starts with it on a line of its own.
  void upload(std::uint64_t bytes, const std::string& id = {}) {
    if (!connection_) return emit({{"event", "error"}, {"reason", "not connected"}});
    auto stream = connection_->open_uni_stream();
    if (!stream) return emit({{"event", "error"}, {"reason", stream.error().message}});
    uploads_[*stream] = {.total = bytes};
    if (!id.empty()) connection_->write(*stream, id + "\n", bytes == 0);
    if (bytes == 0 && !id.empty()) uploads_[*stream].done = true;
    feed_uploads();
  }

  // Keeps a few MiB in flight per upload, so memory stays flat however large it is.
  void feed_uploads() {
    if (!connection_) return;
    for (auto& [stream, upload] : uploads_) {
      while (!upload.done && connection_->pending_bytes(stream) < (4 << 20)) {
        const std::uint64_t size =
            std::min<std::uint64_t>(256 << 10, upload.total - upload.pattern.offset);
        std::string chunk = upload.pattern.take(size);
        upload.digest.update(chunk);
        upload.done = upload.pattern.offset == upload.total;
        connection_->write(stream, std::move(chunk), upload.done);
      }
    }
  }

  struct Sequence {
    std::uint64_t left = 0;
    std::uint64_t size = 0;
    std::uint64_t done = 0;
    std::int64_t stream = -1;
  };

  // One stream after another, each opened once the one before it is acknowledged whole.
  void next_in_sequence() {
    if (!connection_) return emit({{"event", "error"}, {"reason", "not connected"}});
    if (sequence_.left == 0) {
      return emit({{"event", "streams"}, {"count", sequence_.done}});
    }
    auto stream = connection_->open_uni_stream();
    if (!stream) {
      // The peer has not yet given room for another stream; try again shortly.
      auto timer = std::make_shared<asio::steady_timer>(context_, 1ms);
      timer->async_wait([this, timer](auto) { next_in_sequence(); });
      return;
    }
    --sequence_.left;
    sequence_.stream = *stream;
    connection_->write(*stream, Pattern{}.take(sequence_.size), true);
  }

  void stats() {
    json::Object fields{{"event", "stats"}};
    if (connection_) {
      for (auto& [key, value] : *json::to_value(connection_->path_stats()).as_object()) {
        fields[key] = value;
      }
    }
    fields["connections"] = endpoint_->connection_count();
    fields["relayRegistered"] = endpoint_->relay_registered();
    fields["profile"] = json::to_value(network_profile(endpoint_->net_report()));
    fields["addr"] =
        json::to_value(peer_endpoint_addr(endpoint_->id(), endpoint_->current_addresses()));
    emit(std::move(fields));
  }

  void wait_for(const std::string& kind, std::chrono::steady_clock::time_point deadline) {
    std::string now = "none";
    if (connection_) {
      if (auto selected = connection_->paths().selected()) {
        now = connection_->paths().find(*selected)->kind == quic::PathKind::Direct ? "direct"
                                                                                   : "relay";
      }
    }
    if (now == kind || std::chrono::steady_clock::now() > deadline) {
      return emit({{"event", "path"}, {"path", now}, {"reached", now == kind}});
    }
    auto timer = std::make_shared<asio::steady_timer>(context_, 50ms);
    timer->async_wait([this, timer, kind, deadline](auto) { wait_for(kind, deadline); });
  }

  asio::io_context& context_;
  Options options_;
  std::unique_ptr<quic::Endpoint> endpoint_;
  std::shared_ptr<quic::Connection> connection_;
  std::int64_t control_ = -1;
  FrameReader reader_;
  bool hello_seen_ = false;
  std::chrono::steady_clock::time_point ping_sent_{};
  std::map<std::int64_t, std::pair<Pattern, bool>> incoming_;
  std::map<std::int64_t, Upload> uploads_;
  std::map<std::int64_t, IncomingFile> files_;
  RoundTrips round_trips_;
  Sequence sequence_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "pelmora-phone: " << flag << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (flag == "--serve")
      options.serve = true;
    else if (flag == "--key")
      options.key_file = value();
    else if (flag == "--bind")
      options.bind = value();
    else if (flag == "--relay")
      options.relays.push_back(value());
    else if (flag == "--ca")
      options.ca_file = value();
    else if (flag == "--stun")
      options.stun.push_back(value());
    else if (flag == "--grant")
      options.grants.push_back(value());
    else if (flag == "--alpn")
      options.alpn = value();
    else if (flag == "--no-certificate")
      options.certificate = false;
    else {
      std::cerr << "pelmora-phone: unknown option " << flag << "\n";
      return 2;
    }
  }
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  Peer peer(context, options);
  std::promise<CoreResult<>> opened;
  asio::post(context, [&] { opened.set_value(peer.open()); });
  std::thread loop([&] { context.run(); });
  if (auto result = opened.get_future().get(); !result) {
    std::cerr << "pelmora-phone: " << result.error().full_text() << "\n";
    work.reset();
    context.stop();
    loop.join();
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    asio::post(context, [&peer, line] { peer.command(line); });
  }
  std::promise<void> closed;
  asio::post(context, [&] {
    peer.close();
    closed.set_value();
  });
  closed.get_future().wait();
  // Lets the close packets leave.
  std::this_thread::sleep_for(100ms);
  work.reset();
  context.stop();
  loop.join();
  return 0;
}
