#include "features/invoices/invoice_download.h"

#include <chrono>
#include <string>

#include "core/net/blocking_http_client.h"
#include "core/store/files.h"

namespace pelmora::invoices {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestTime = 60s;
constexpr std::string_view kPdfMagic = "%PDF-";
constexpr std::string_view kDownloadFailed = "下载发票失败:";

}  // namespace

Result<> download_invoice_pdf(const net::NetworkAccess& network, std::string_view url,
                              std::string_view destination, std::stop_token stop) {
  if (!url.starts_with("https://")) return fail("发票地址无效");
  // Past its scheme the address is the service's: one that cannot be asked for fails as a request.
  auto target = net::Url::parse(url);
  if (!target) return fail(std::string(kDownloadFailed) + target.error().message);

  net::BlockingHttpClient client(network);
  auto response = client.send({.url = *target,
                               .limits = {.total = kRequestTime},
                               // Fetched over HTTPS, wherever the service sends it on.
                               .redirects = net::follow_https_redirects},
                              stop);
  if (!response) return fail(std::string(kDownloadFailed) + response.error().chain());
  if (!response->ok()) {
    return fail("下载发票失败(HTTP " + std::to_string(response->status) + ")");
  }
  // One byte past the limit tells an oversized file from one of exactly the limit.
  auto body = response->read_all(kMaxInvoiceSize + 1);
  if (!body) {
    if (body.error().kind == net::ClientError::Kind::TooLarge) return fail("发票文件过大");
    return fail(std::string(kDownloadFailed) + body.error().chain());
  }
  if (body->empty()) return fail("发票数据为空");
  if (body->size() > kMaxInvoiceSize) return fail("发票文件过大");
  if (!body->starts_with(kPdfMagic)) return fail("下载到的内容不是 PDF 文件");
  if (destination.empty()) return fail("未选择保存位置");

  auto saved = write_file_atomic(to_path(destination), *body);
  if (!saved) return fail("保存发票失败:" + saved.error().message);
  return {};
}

}  // namespace pelmora::invoices
