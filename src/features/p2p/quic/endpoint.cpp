#include "features/p2p/quic/endpoint.h"

#include <boost/asio/post.hpp>

#include <set>

#include "core/base/log.h"
#include "core/crypto/random.h"

namespace pelmora::p2p::quic {
namespace {

constexpr std::size_t kCidLength = 16;

std::string cid_key(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  const std::string bytes = crypto::random_bytes(length);
  std::copy(bytes.begin(), bytes.end(), cid.data);
  cid.datalen = length;
  return cid;
}

}  // namespace

Endpoint::Endpoint(boost::asio::io_context& context, EndpointConfig config)
    : context_(context), config_(std::move(config)), id_(config_.key.public_id()), socket_(context) {}

CoreResult<std::unique_ptr<Endpoint>> Endpoint::open(boost::asio::io_context& context,
                                                     EndpointConfig config) {
  std::unique_ptr<Endpoint> endpoint(new Endpoint(context, std::move(config)));
  endpoint->tls_ = TRY(TlsIdentity::make(endpoint->config_.key, endpoint->config_.present_certificate));
  boost::system::error_code error;
  endpoint->socket_.open(endpoint->config_.bind.protocol(), error);
  if (!error) endpoint->socket_.bind(endpoint->config_.bind, error);
  if (error) return core_fail("绑定 UDP 端口失败", error.message());
  endpoint->receive_next();
  return endpoint;
}

Endpoint::~Endpoint() {
  close();
  *alive_ = false;
}

boost::asio::ip::udp::endpoint Endpoint::local_endpoint() const {
  boost::system::error_code error;
  return socket_.local_endpoint(error);
}

std::size_t Endpoint::connection_count() const {
  std::set<const Connection*> distinct;
  for (const auto& [cid, connection] : by_cid_) distinct.insert(connection.get());
  return distinct.size();
}

void Endpoint::close() {
  if (closed_) return;
  closed_ = true;
  std::set<std::shared_ptr<Connection>> open;
  for (const auto& [cid, connection] : by_cid_) open.insert(connection);
  for (const auto& connection : open) connection->close(0, "endpoint closed");
  by_cid_.clear();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void Endpoint::receive_next() {
  std::weak_ptr<bool> alive = alive_;
  socket_.async_receive_from(
      boost::asio::buffer(buffer_), from_,
      [this, alive](const boost::system::error_code& error, std::size_t size) {
        if (alive.expired() || !*alive.lock() || closed_) return;
        if (!error) dispatch(std::string_view(buffer_.data(), size), from_);
        receive_next();
      });
}

void Endpoint::dispatch(std::string_view datagram, const boost::asio::ip::udp::endpoint& from) {
  ngtcp2_version_cid header{};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(datagram.data());
  const int rc = ngtcp2_pkt_decode_version_cid(&header, bytes, datagram.size(), kCidLength);
  if (rc != 0) return;  // Not QUIC, or a version that we do not speak: dropped.
  auto found = by_cid_.find(cid_key(header.dcid, header.dcidlen));
  if (found == by_cid_.end()) {
    accept_initial(datagram, from);
    return;
  }
  std::shared_ptr<Connection> connection = found->second;
  NetworkPath* path = connection->paths().find_direct(from);
  const PathId path_id = path != nullptr ? path->id
                                         : connection->paths().add(PathKind::Direct, from, false);
  connection->receive(datagram, path_id);
}

void Endpoint::accept_initial(std::string_view datagram, const boost::asio::ip::udp::endpoint& from) {
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, reinterpret_cast<const std::uint8_t*>(datagram.data()),
                    datagram.size()) != 0) {
    return;
  }
  auto connection = std::shared_ptr<Connection>(new Connection(*this, false));
  const ngtcp2_cid scid = random_cid(kCidLength);
  if (auto started = connection->start_server(header, scid); !started) {
    log_line(fmt::format("p2p: 接受连接失败: {}", started.error().full_text()));
    return;
  }
  add_cid(header.dcid, connection);
  add_cid(scid, connection);
  connection->cids_.push_back(header.dcid);
  const PathId path = connection->paths().add(PathKind::Direct, from, false);
  connection->receive(datagram, path);
}

void Endpoint::dial(const EndpointId& peer, boost::asio::ip::udp::endpoint address, Dialled done) {
  auto connection = std::shared_ptr<Connection>(new Connection(*this, true));
  const ngtcp2_cid dcid = random_cid(18);
  const ngtcp2_cid scid = random_cid(kCidLength);
  if (auto started = connection->start_client(peer, dcid, scid); !started) {
    done(std::unexpected(CloseInfo{.reason = started.error().full_text(), .local = true}));
    return;
  }
  add_cid(scid, connection);
  connection->paths().add(PathKind::Direct, address, false);
  connection->dialled_ = std::move(done);
  connection->flush();
}

void Endpoint::transmit(Connection& connection, const std::uint8_t* data, std::size_t size) {
  const auto selected = connection.paths().selected();
  if (!selected) return;
  NetworkPath* path = connection.paths().find(*selected);
  connection.tx_bytes_ += size;
  connection.paths().sent(*selected, size);
  if (path->kind == PathKind::Direct) {
    boost::system::error_code ignored;
    // A full socket buffer drops the datagram, which QUIC's loss recovery sends again.
    socket_.send_to(boost::asio::buffer(data, size), path->address, 0, ignored);
  }
}

void Endpoint::add_cid(const ngtcp2_cid& cid, const std::shared_ptr<Connection>& connection) {
  by_cid_[cid_key(cid.data, cid.datalen)] = connection;
}

void Endpoint::remove_cid(const ngtcp2_cid& cid) {
  by_cid_.erase(cid_key(cid.data, cid.datalen));
}

void Endpoint::forget(Connection& connection) {
  for (const ngtcp2_cid& cid : connection.cids_) remove_cid(cid);
}

void Endpoint::established(const std::shared_ptr<Connection>& connection) {
  if (connection->announced_) return;
  connection->announced_ = true;
  if (accepted_) {
    accepted_(connection);
  } else {
    connection->close(0, "no listener");
  }
}

}  // namespace pelmora::p2p::quic
