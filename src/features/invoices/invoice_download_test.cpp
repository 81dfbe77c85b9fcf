/*
 * Runs download_invoice_pdf against a scripted server behind a TLS front, whose certificate comes
 * from a test CA that network_ is told to trust. A test queues its replies first, then downloads,
 * then compares the failure sentence, the requests that arrived and the bytes on disk. The
 * sentences are compared literally, so a change of wording in the download has to be made here
 * too.
 */
#include "features/invoices/invoice_download.h"

#include <string>

#include <gtest/gtest.h>

#include "core/net/testing/real_proxy.h"
#include "core/net/testing/scripted_server.h"
#include "core/net/testing/test_ca.h"
#include "core/net/testing/tls_front.h"
#include "core/store/files.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::invoices {
namespace {

// The ".test" domain is reserved and has no public DNS entry. The name is also in the front's
// certificate, so TLS still succeeds once a proxy has led there.
constexpr std::string_view kProxyOnlyHost = "invoices.test";
const std::string kPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

class InvoiceDownload : public testing::Test {
 protected:
  // Members are built in this order, and it matters: front_ needs a certificate from ca_ and the
  // port of server_, and network_ needs the CA file.
  net::ScriptedServer server_;
  net::TestCa ca_;
  net::TlsFront front_{ca_.issue({"127.0.0.1", std::string(kProxyOnlyHost)}), server_.port()};
  net::NetworkAccess network_{.extra_ca_file = ca_.file()};
  TempDir dir_;

  std::string url() const { return front_.url("/files/invoice.pdf").text(); }
  std::string destination() const { return (dir_ / "发票.pdf").string(); }
  Result<> download(std::string_view url) {
    return download_invoice_pdf(network_, url, destination());
  }
  std::string saved() const { return must(read_file(dir_ / "发票.pdf")); }
};

TEST_F(InvoiceDownload, SavesThePdfWithNoHeaderOrCredentialOfItsOwn) {
  // With a file already there, the test proves replacement and not just creation.
  dir_.write("发票.pdf", "an older file");
  server_.reply({.body = kPdf});

  EXPECT_EQ(failure_of(download(url())), "(no failure)");

  EXPECT_EQ(saved(), kPdf);
  const auto request = server_.request();
  EXPECT_EQ(request.path, "/files/invoice.pdf");
  EXPECT_FALSE(request.headers.get("authorization"));
}

TEST_F(InvoiceDownload, RefusesWhatIsNoInvoiceAndLeavesTheFileThatWasThere) {
  dir_.write("发票.pdf", "an older file");
  // Each case isolates one check. The 404 carries a valid PDF, so only its status can fail it;
  // "%PDF" is one byte short of the magic; the HTML has the magic, but not at the start. The last
  // body is 5 + (limit - 4) bytes, which is one over the limit.
  const struct {
    net::Reply reply;
    std::string failure;
  } cases[] = {
      {{.status = 404, .body = kPdf}, "下载发票失败(HTTP 404)"},
      {{.body = ""}, "发票数据为空"},
      {{.body = "%PDF"}, "下载到的内容不是 PDF 文件"},
      {{.body = "<html>%PDF-</html>"}, "下载到的内容不是 PDF 文件"},
      {{.body = "%PDF-" + std::string(kMaxInvoiceSize - 4, 'x')}, "发票文件过大"},
  };
  for (const auto& [reply, failure] : cases) {
    server_.reply(reply);
    EXPECT_EQ(failure_of(download(url())), failure);
  }
  // One look after the loop is enough, since a write by any case would have replaced the text.
  EXPECT_EQ(saved(), "an older file");
}

TEST_F(InvoiceDownload, SavesAFileOfExactlyTheLimit) {
  // 5 + (limit - 5) is exactly the limit, the largest size that passes the "greater than" check.
  const std::string pdf = "%PDF-" + std::string(kMaxInvoiceSize - 5, 'x');
  server_.reply({.body = pdf});
  EXPECT_EQ(failure_of(download(url())), "(no failure)");
  EXPECT_EQ(saved().size(), kMaxInvoiceSize);
}

TEST_F(InvoiceDownload, FollowsARedirectOnlyToAnotherHttpsAddress) {
  dir_.write("发票.pdf", "an older file");
  const auto moved = [](std::string to) {
    return net::Reply{.status = 302, .headers = {{"Location", std::move(to)}}};
  };
  // Points at the scripted server's own plain HTTP address. The request count of 1 below shows
  // that this address was never asked.
  server_.reply(moved(server_.url("/plain.pdf")));
  const auto failure = failure_of(download(url()));
  EXPECT_TRUE(failure.starts_with("下载发票失败:")) << failure;
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(saved(), "an older file");

  server_.reply(moved(front_.url("/moved.pdf").text()));
  server_.reply({.body = kPdf});
  EXPECT_EQ(failure_of(download(url())), "(no failure)");
  EXPECT_EQ(server_.requests().back().path, "/moved.pdf");
  EXPECT_EQ(saved(), kPdf);
}

TEST_F(InvoiceDownload, ChecksTheAddressFirstAndTheDestinationLast) {
  // The prefix check is case-sensitive, so an upper-case scheme is refused before any request.
  EXPECT_EQ(failure_of(download("HTTPS://example.com/a.pdf")), "发票地址无效");
  EXPECT_EQ(failure_of(download(server_.url("/a.pdf"))), "发票地址无效");
  // Both pass the prefix check, so they fail later, with the download sentence.
  for (const auto* address : {"https://", "https://exa mple.com/a.pdf"}) {
    EXPECT_TRUE(failure_of(download(address)).starts_with("下载发票失败:")) << address;
  }
  EXPECT_TRUE(server_.requests().empty());

  // The empty destination is noticed only after the body has passed its checks, hence the one
  // request.
  server_.reply({.body = kPdf});
  EXPECT_EQ(failure_of(download_invoice_pdf(network_, url(), "")), "未选择保存位置");
  EXPECT_EQ(server_.requests().size(), 1u);

  server_.reply({.body = kPdf});
  // The parent folder does not exist, so the failure comes from the write, after a good download.
  const auto missing = (dir_ / "no-such-folder" / "a.pdf").string();
  EXPECT_TRUE(
      failure_of(download_invoice_pdf(network_, url(), missing)).starts_with("保存发票失败:"));
}

TEST_F(InvoiceDownload, GoesThroughTheProxyChoiceAndNeverAroundIt) {
  // Only the proxy knows this name, so a saved file came through it.
  net::RealProxy proxy(net::RealProxy::Kind::Http, {}, {std::string(kProxyOnlyHost)});
  const std::string address =
      "https://" + std::string(kProxyOnlyHost) + ":" + std::to_string(front_.port()) + "/i.pdf";
  server_.reply({.body = kPdf});
  // Each download builds its own client from network_, so a new proxy choice holds from the next
  // call on.
  network_.proxy_for = [&proxy](const net::Url&) -> Result<std::optional<net::Url>> {
    return proxy.url("http");
  };
  EXPECT_EQ(failure_of(download(address)), "(no failure)");
  EXPECT_EQ(saved(), kPdf);

  // A proxy choice that fails must fail the download, not turn it into a direct connection; the
  // final count, still 1, confirms it.
  network_.proxy_for = [](const net::Url&) -> Result<std::optional<net::Url>> {
    return fail("代理不可用");
  };
  EXPECT_TRUE(failure_of(download(url())).starts_with("下载发票失败:"));
  server_.stop();
  network_.proxy_for = {};
  EXPECT_TRUE(failure_of(download(url())).starts_with("下载发票失败:"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace pelmora::invoices
