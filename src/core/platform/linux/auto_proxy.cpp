#include "core/platform/auto_proxy.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <duktape.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/utf8.h"
#include "core/platform/linux/descriptor.h"
#include "core/platform/linux/pac_functions.h"

namespace pelmora::platform {
namespace {

using namespace std::chrono_literals;

constexpr long kStepLimitMs = 3000;
constexpr std::size_t kMaxScriptSize = 1 << 20;
constexpr std::size_t kMaxAnswerSize = 64 * 1024;
/// Detection asks the name "wpad" in the local DNS domain, as DHCP is not ours to ask.
constexpr std::string_view kDetectedScript = "http://wpad/wpad.dat";
/// For the script alone; fetching it has its own limits.
constexpr auto kRunLimit = 5s;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto& script = *static_cast<std::string*>(target);
  if (script.size() + size * count > kMaxScriptSize) return 0;
  script.append(data, size * count);
  return size * count;
}

/// Whether a file URL names something other than a regular file, such as a pipe, which curl would
/// open and then wait on for a writer that may never come: with it the bridge's thread, and the
/// exit, would wait for ever.
bool names_no_regular_file(const std::string& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;  // curl refuses it as well.
  }
  const auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    std::string result;
    if (curl_url_get(parts.get(), which, &text, flags) == CURLUE_OK && text != nullptr) {
      result = text;
    }
    curl_free(text);
    return result;
  };
  if (part(CURLUPART_SCHEME, 0) != "file") return false;
  struct stat status{};
  const std::string path = part(CURLUPART_PATH, CURLU_URLDECODE);
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

/// Goes direct, whatever the environment says: the script is what decides on proxies.
Result<std::string> fetch_script(const std::string& url) {
  if (names_no_regular_file(url)) return fail("无法下载自动代理脚本: 不是普通文件");
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  if (!easy) return fail("无法下载自动代理脚本");
  std::string script;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kStepLimitMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 2 * kStepLimitMs);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &script);
  if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
    return fail(std::string("无法下载自动代理脚本: ") + curl_easy_strerror(code));
  }
  return script;
}

/// Scripts pass on what an earlier look-up gave, as in `isInNet(dnsResolve(host), …)`: a name that
/// did not resolve is null, which resolves to nothing in turn rather than stopping the script.
duk_ret_t dns_resolve(duk_context* context) {
  if (!duk_is_string(context, 0)) {
    duk_push_null(context);
    return 1;
  }
  const char* host = duk_get_string(context, 0);
  addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    duk_push_null(context);
    return 1;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
  ::freeaddrinfo(found);
  duk_push_string(context, text);
  return 1;
}

/// The address that the system would send from. Connecting a datagram socket sends nothing.
duk_ret_t my_ip_address(duk_context* context) {
  std::string address = "127.0.0.1";
  const native::Descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in remote{.sin_family = AF_INET, .sin_port = htons(53)};
  ::inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (probe.get() >= 0 &&
      ::connect(probe.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) address = text;
  }
  duk_push_string(context, address.c_str());
  return 1;
}

void write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void on_fatal(void* output, const char*) {
  write_all(*static_cast<int*>(output), "!");
  ::_exit(1);
}

/// The child is given a copy of every descriptor that the process holds: connections, listeners,
/// pipes. Kept, each would stay open for as long as the script runs, however soon it was closed
/// here: a connection that the bridge closed after its answer would not end.
void close_all_but(int kept) {
  const auto close_from_to = [](int first, int last) {
    if (first > last) return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (long descriptor = first; descriptor <= std::min<long>(last, ::sysconf(_SC_OPEN_MAX));
         ++descriptor) {
      ::close(static_cast<int>(descriptor));
    }
  };
  close_from_to(STDERR_FILENO + 1, kept - 1);
  close_from_to(kept + 1, std::numeric_limits<int>::max());
}

/// Runs in the child: writes "=" and the answer, or "!" and why there is none.
[[noreturn]] void run_script(int output, const std::string& script, std::string_view url,
                             std::string_view host) {
  close_all_but(output);
  duk_context* context = duk_create_heap(nullptr, nullptr, nullptr, &output, &on_fatal);
  if (context == nullptr) {
    write_all(output, "!no engine");
    ::_exit(1);
  }
  duk_push_c_function(context, &dns_resolve, 1);
  duk_put_global_string(context, "dnsResolve");
  duk_push_c_function(context, &my_ip_address, 0);
  duk_put_global_string(context, "myIpAddress");
  const auto failed = [&](std::string_view step) {
    write_all(output, "!" + std::string(step) + ": " + duk_safe_to_string(context, -1));
    ::_exit(1);
  };
  if (duk_peval_lstring(context, native::kPacFunctions.data(), native::kPacFunctions.size()) != 0)
    failed("helpers");
  duk_pop(context);
  if (duk_peval_lstring(context, script.data(), script.size()) != 0) failed("script");
  duk_pop(context);
  if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1)) {
    write_all(output, "!FindProxyForURL is missing");
    ::_exit(1);
  }
  duk_push_lstring(context, url.data(), url.size());
  duk_push_lstring(context, host.data(), host.size());
  if (duk_pcall(context, 2) != 0) failed("FindProxyForURL");
  if (!duk_is_string(context, -1)) {
    write_all(output, "!FindProxyForURL gave no text");
    ::_exit(1);
  }
  duk_size_t size = 0;
  const char* answer = duk_get_lstring(context, -1, &size);
  write_all(output, "=" + std::string(answer, size));
  ::_exit(0);
}

/// The engine cannot be interrupted, so the script runs in a child that can be killed.
Result<std::string> evaluate(const std::string& script, std::string_view url,
                             std::string_view host) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("无法运行自动代理脚本");
  native::Descriptor reader(ends[0]);
  native::Descriptor writer(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return fail("无法运行自动代理脚本");
  if (child == 0) {
    // Once this process is gone, killed or not, nobody is left to stop a script that never
    // ends, so the script is ended with it. (The signal comes when the thread that forked ends,
    // and that thread waits here for the script.) A process gone before the request took hold has
    // left this one another parent already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    ::close(ends[0]);
    run_script(ends[1], script, url, host);
  }
  writer = native::Descriptor();

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool timed_out = false;
  for (char buffer[4096];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{.fd = reader.get(), .events = POLLIN};
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    if (output.size() > kMaxAnswerSize) break;
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail("自动代理脚本运行超时");
  if (output.size() > kMaxAnswerSize) return fail("自动代理脚本的回答过长");
  if (!output.starts_with('=')) {
    return fail("自动代理脚本运行失败" + (output.empty() ? "" : ": " + output.substr(1)));
  }
  return output.substr(1);
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

/// Many scripts were saved in a single-byte code page, mostly for accented comments. Browsers read
/// such a script as Latin-1, and so does this: the engine would refuse it, and with it every
/// request.
std::string script_text(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) append_utf8(text, static_cast<unsigned char>(byte));
  return text;
}

/// "PROXY a:1; SOCKS5 b:2; DIRECT" in the form that WinHTTP answers with.
Result<AutoProxyAnswer> to_answer(std::string_view script_answer) {
  std::vector<std::string> routes;
  while (!script_answer.empty()) {
    const auto end = script_answer.find(';');
    const auto entry = trimmed(script_answer.substr(0, end));
    script_answer = end == std::string_view::npos ? "" : script_answer.substr(end + 1);
    if (entry.empty()) continue;
    const auto gap = entry.find_first_of(" \t");
    const std::string keyword = upper(entry.substr(0, gap));
    const auto address = gap == std::string_view::npos ? "" : trimmed(entry.substr(gap));
    if (keyword == "DIRECT" && address.empty()) {
      routes.emplace_back("DIRECT");
      continue;
    }
    if (address.empty() || address.find_first_of(" \t;") != std::string_view::npos)
      return fail("自动代理脚本的回答无法识别");
    if (keyword == "PROXY" || keyword == "HTTP") {
      routes.emplace_back(address);
    } else if (keyword == "HTTPS") {
      routes.push_back("https://" + std::string(address));
    } else if (keyword == "SOCKS" || keyword == "SOCKS5") {
      routes.push_back("socks5://" + std::string(address));
    } else if (keyword == "SOCKS4") {
      routes.push_back("socks4://" + std::string(address));
    } else {
      return fail("自动代理脚本的回答无法识别");
    }
  }
  if (routes.empty()) return fail("自动代理脚本没有给出线路");
  if (routes.size() == 1 && routes.front() == "DIRECT") return AutoProxyAnswer{.direct = true};
  AutoProxyAnswer answer;
  for (const std::string& route : routes) {
    answer.proxies += (answer.proxies.empty() ? "" : ";") + route;
  }
  return answer;
}

}  // namespace

Result<AutoProxyAnswer> find_proxy_for_url(const AutoProxySource& source, std::string_view url,
                                           std::string_view host) {
  std::string script_url;
  if (source.script_url && !source.script_url->empty()) {
    script_url = *source.script_url;
  } else if (source.detect) {
    script_url = kDetectedScript;
  } else {
    return fail("没有自动代理配置");
  }
  const std::string script = script_text(TRY(fetch_script(script_url)));
  return to_answer(TRY(evaluate(script, url, host)));
}

}  // namespace pelmora::platform
