#pragma once

#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/net/task.h"

namespace pelmora::proxy {

/// Writes all of `bytes`; false when the connection failed.
Task<bool> send_all(boost::asio::ip::tcp::socket& socket, std::string_view bytes);

/// Copies bytes both ways, in 8 KiB pieces, until both directions have ended or one has failed.
/// Each side's end reaches the other as a half-close; a failure closes both.
Task<> relay_both_ways(boost::asio::ip::tcp::socket& a, boost::asio::ip::tcp::socket& b);

}  // namespace pelmora::proxy
