/*
 * Runs a proxy program as a child process and returns once its port accepts a connection, trying
 * again on a new port if that fails. `command` builds the plain command line from the port and
 * login, and `with_own_names` wraps it in a shell when private names are wanted. The files they
 * write live in `folder_`, which is declared before `child_` and so outlives it.
 */
#include "core/net/testing/real_proxy.h"

#include <fstream>
#include <iterator>

#include <fmt/core.h>

#include "core/net/listener.h"
#include "core/net/percent_encoding.h"
#include "core/net/testing/raw_client.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

/// Neither program can choose a port itself, and another test may take ours before it binds.
constexpr int kAttempts = 3;

}  // namespace

RealProxy::RealProxy(Kind kind, std::optional<Login> login, std::vector<std::string> own_names)
    : login_(std::move(login)), own_names_(std::move(own_names)) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The listener lives only for this statement. It finds a free port, which the proxy must then
    // bind itself; `port_` has to be set before `command` writes it into the settings.
    port_ = must(Listener::bind(kLoopback, kAnyPort)).port();
    child_ = must(platform::Child::start(with_own_names(command(kind))));
    // An exited child also counts as settled, so a lost race for the port leads straight to the
    // next attempt.
    const auto settled = [&] { return RawClient::can_connect(port_) || !child_->is_running(); };
    // Checked again because the connection may have been accepted by another process that took the
    // port.
    if (eventually(settled) && child_->is_running()) return;
  }
  throw std::runtime_error("the proxy did not start");
}

Url RealProxy::url(std::string_view scheme) const {
  const auto credentials =
      login_ ? percent_encode(login_->user) + ':' + percent_encode(login_->password) + '@' : "";
  return must(Url::parse(fmt::format("{}://{}{}:{}", scheme, credentials, kLoopback, port_)));
}

// A mount namespace of its own, in which its hosts file lists the names. The program keeps the
// process, so stopping it stops the proxy.
platform::Command RealProxy::with_own_names(platform::Command command) const {
  if (own_names_.empty()) return command;
  std::ifstream system_hosts("/etc/hosts");
  std::string hosts{std::istreambuf_iterator<char>(system_hosts), {}};
  // The leading newline keeps the first entry off the last line of a hosts file that lacks a final
  // one.
  for (const std::string& name : own_names_) hosts += fmt::format("\n{} {}\n", kLoopback, name);
  // `sh -c` takes the first argument after its script as `$0`, here the hosts file, and the rest
  // as `$@`, here the proxy's command. If the mount fails, `&&` keeps the proxy from starting
  // without its names.
  std::vector<std::string> arguments{"--mount",
                                     "--",
                                     "sh",
                                     "-c",
                                     R"(mount --bind "$0" /etc/hosts && exec "$@")",
                                     to_utf8(folder_.write("hosts", hosts)),
                                     command.program};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  return {"unshare", std::move(arguments), command.environment};
}

platform::Command RealProxy::command(Kind kind) const {
  const auto environment = platform::Environment::current();
  if (kind == Kind::Http) {
    auto settings = fmt::format("Listen {}\nPort {}\n", kLoopback, port_);
    if (login_) settings += fmt::format("BasicAuth {} {}\n", login_->user, login_->password);
    // `-d` keeps tinyproxy in the foreground; otherwise the child would exit while a daemon lived
    // on.
    return {"tinyproxy", {"-d", "-c", to_utf8(folder_.write("proxy.conf", settings))}, environment};
  }
  std::vector<std::string> arguments{"-i", std::string(kLoopback), "-p", std::to_string(port_)};
  if (login_) arguments.insert(arguments.end(), {"-u", login_->user, "-P", login_->password});
  return {"microsocks", arguments, environment};
}

}  // namespace pelmora::net
