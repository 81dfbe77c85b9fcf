import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { queryClient } from "@/frame/queryClient";
import { BillingRecords } from "@/features/billing/BillingRecords";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { InvoiceDownloadButton, InvoiceFolderDialog } from "./InvoiceDialogs";
import { InvoiceTitlesCard } from "./InvoiceTitlesCard";

const title = {
  id: "t1",
  kind: "company",
  invoiceType: "special",
  name: "Acme",
  taxNo: "91330100MA2XXXXX1Q",
  email: "a@acme.test",
  address: "杭州市西湖区",
  phone: "0571-88888888",
  bankName: "中国银行",
  bankAccount: "62220000",
  isDefault: true,
};
const order = (n: number) => ({
  orderId: `order-${String(n).padStart(3, "0")}`,
  createdAt: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(),
  amountFen: 100 * n,
  status: "paid",
  method: "alipay",
  kind: "wallet",
});

beforeEach(() => {
  fakeService.answer("GET /api/billing/records", () => ({
    items: Array.from({ length: 60 }, (_, n) => order(n + 1)),
  }));
  fakeService.answer("GET /api/billing/invoices", () => ({
    enabled: true,
    titles: [title],
    title,
    applications: [],
  }));
});

test("choosing all takes the first fifty, and an application sends the title as its type needs it", async () => {
  fakeService.answer("POST /api/billing/invoices", () => ({ id: "inv-1" }));
  const { user } = renderInFrame(<BillingRecords includeRedeem={false} />);
  await user.click(await screen.findByRole("button", { name: "申请发票" }));
  expect(screen.getByText("勾选已完成的支付宝付款，一次最多 50 笔")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "选择全部可开票记录" }));
  expect(screen.getByRole("button", { name: "清空选择" })).toBeTruthy();
  expect(screen.getByText(/^已选 50 笔/)).toBeTruthy();

  await user.click(screen.getByRole("button", { name: "填写发票抬头" }));
  const dialog = await screen.findByRole("dialog");
  await user.click(within(dialog).getByRole("button", { name: "提交开票申请" }));
  await waitFor(() =>
    expect(
      fakeService.requestsTo("/api/billing/invoices").some(({ method }) => method === "POST"),
    ).toBe(true),
  );
  const sent = fakeService
    .requestsTo("/api/billing/invoices")
    .find(({ method }) => method === "POST")?.body as {
    orderIds: string[];
    title: object;
    saveAsDefault: boolean;
  };
  expect(sent.orderIds).toHaveLength(50);
  expect(sent.saveAsDefault).toBe(false);
  const { id: _id, isDefault: _default, ...values } = title;
  expect(sent.title).toEqual(values);
});

test("the download offers the trimmed file name, and shows the back end's refusal as it is", async () => {
  fakeBridge.handle("plugin:dialog|save", () => ["/home/u/发票.pdf"]);
  fakeBridge.handle("download_invoice_pdf", () => {
    throw "下载到的内容不是 PDF 文件";
  });
  const { user } = renderInFrame(
    <InvoiceDownloadButton
      applicationId="inv-12345678x"
      fileName="  发票-1.pdf "
      fileUrl="https://files.test/1.pdf"
    />,
  );
  await user.click(screen.getByRole("button", { name: "下载 PDF" }));
  await screen.findByText("下载到的内容不是 PDF 文件");
  expect(fakeBridge.callsOf("plugin:dialog|save")[0]).toMatchObject({
    options: {
      title: "保存发票",
      defaultPath: "发票-1.pdf",
      filters: [{ name: "PDF", extensions: ["pdf"] }],
    },
  });
  expect(fakeBridge.callsOf("download_invoice_pdf")).toEqual([
    { url: "https://files.test/1.pdf", destination: "/home/u/发票.pdf" },
  ]);
});

test.each([
  ["a name with folders", "../../.config/autostart/发票.pdf", "发票.pdf"],
  ["a full path", "/home/user/.bashrc", ".bashrc"],
  ["a Windows path", "C:\\Users\\u\\Startup\\发票.pdf ", "发票.pdf"],
  ["a folder alone", " invoices/ ", "发票-inv-1234.pdf"],
  ["a parent folder", "a/..", "发票-inv-1234.pdf"],
  ["no name", "", "发票-inv-1234.pdf"],
])("the download offers %s from the service as a file name only", async (_, fileName, offered) => {
  fakeBridge.handle("plugin:dialog|save", () => null);
  const { user } = renderInFrame(
    <InvoiceDownloadButton
      applicationId="inv-12345678x"
      fileName={fileName}
      fileUrl="https://files.test/1.pdf"
    />,
  );
  await user.click(screen.getByRole("button", { name: "下载 PDF" }));
  await waitFor(() => expect(fakeBridge.callsOf("plugin:dialog|save")).toHaveLength(1));
  expect(fakeBridge.callsOf("plugin:dialog|save")[0]).toMatchObject({
    options: { defaultPath: offered },
  });
});

test("an application lists its payments by their order references, three until unfolded", async () => {
  const application = (id: string, extra: object) => ({
    id,
    status: "issuing",
    amountFen: 1000,
    title: { name: "Acme", invoiceType: "general" },
    createdAt: "2026-01-02T00:00:00Z",
    fileAvailable: false,
    ...extra,
  });
  fakeService.answer("GET /api/billing/invoices", () => ({
    enabled: true,
    titles: [title],
    title,
    applications: [
      application("a1", { orders: [1, 2, 3, 4].map(order) }),
      application("a2", { orderIds: ["bare-order-id"] }),
    ],
  }));
  const { user } = renderInFrame(<InvoiceFolderDialog highlightId={null} onClose={() => {}} />);
  await screen.findByText("共 2 张");
  expect(screen.getAllByRole("button", { name: /^单号 order-00/ })).toHaveLength(3);
  const bare = screen.getByRole("button", { name: "单号 bare-ord" });
  expect(bare.closest("p")?.textContent).toBe("单号 bare-ord");
  await user.click(screen.getByRole("button", { name: "展开其余 1 笔" }));
  expect(screen.getAllByRole("button", { name: /^单号 order-00/ })).toHaveLength(4);
});

test("a person's title kept without a tax number can be edited into a company's", async () => {
  const person = {
    id: "p1",
    kind: "personal",
    invoiceType: "general",
    name: "张三",
    isDefault: true,
  };
  fakeService.answer("GET /api/billing/invoices", () => ({
    enabled: true,
    titles: [person],
    title: person,
    applications: [],
  }));
  fakeService.answer("PUT /api/billing/invoices/title/p1", () => ({}));
  const { user } = renderInFrame(
    <ErrorBoundary>
      <InvoiceTitlesCard />
    </ErrorBoundary>,
  );
  await user.click(await screen.findByRole("button", { name: "编辑" }));
  const dialog = screen.getByRole("dialog");
  await user.click(within(dialog).getByRole("button", { name: "企业普票" }));
  const save = within(dialog).getByRole("button", { name: "保存抬头" });
  expect(save).toHaveProperty("disabled", true);
  await user.type(within(dialog).getByPlaceholderText("请输入 15-20 位税号"), "91330100MA2XXXXX1Q");
  await user.click(save);
  await waitFor(() =>
    expect(fakeService.requestsTo("/api/billing/invoices/title/p1")[0]?.body).toMatchObject({
      kind: "company",
      name: "张三",
      taxNo: "91330100MA2XXXXX1Q",
    }),
  );
});

test("a tax number pasted in groups with spaces keeps every character", async () => {
  const { user } = renderInFrame(<InvoiceTitlesCard />);
  await user.click(await screen.findByRole("button", { name: "添加抬头" }));
  const dialog = screen.getByRole("dialog");
  await user.type(within(dialog).getByPlaceholderText("请输入企业名称"), "Acme");
  await user.click(within(dialog).getByPlaceholderText("请输入 15-20 位税号"));
  await user.paste("9133 0100 ma2x xxxx 1q");
  expect(
    (within(dialog).getByPlaceholderText("请输入 15-20 位税号") as HTMLInputElement).value,
  ).toBe("91330100MA2XXXXX1Q");
  expect(within(dialog).getByRole("button", { name: "保存抬头" })).toHaveProperty(
    "disabled",
    false,
  );
});

test.each([
  ["no applications", { enabled: true, titles: [title] }],
  ["a list of null", { enabled: true, titles: [title], applications: null }],
  ["an application of null", { enabled: true, titles: [title], applications: [null] }],
  ["a title of null", { enabled: true, titles: [null], applications: [] }],
])("an invoice answer with %s fails as an answer, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/billing/invoices", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <BillingRecords includeRedeem={false} />
      <InvoiceTitlesCard />
      <InvoiceFolderDialog highlightId={null} onClose={() => {}} />
    </ErrorBoundary>,
  );
  const overview = () => queryClient.getQueryState(["invoice-overview", "personal"]);
  await expect.poll(() => overview()?.error).toMatchObject({ code: "parse_error" });
  // The open folder hides the rest of the page from the reader, not from the window.
  expect(await screen.findByRole("region", { name: "充值 / 兑换记录", hidden: true })).toBeTruthy();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});
