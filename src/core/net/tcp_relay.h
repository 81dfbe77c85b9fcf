#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "core/net/task.h"

namespace pelmora::net {

/// Copies bytes both ways between two connections until both directions have ended; each end is
/// passed on as a half-close, and an error closes both.
Task<> relay_both_ways(boost::asio::ip::tcp::socket& a, boost::asio::ip::tcp::socket& b);

}  // namespace pelmora::net
