// Invoice titles and invoices. An application is issued at once, with a PDF to download.

import { requireSession } from "../access";
import { parseJsonObject, Refusal, wildcard, type Endpoints, type ServiceRequest } from "../http";
import { textPdf } from "../pdf";
import {
  newId,
  type Account,
  type InvoiceApplication,
  type InvoiceTitle,
  type InvoiceTitleValues,
  type ServiceState,
} from "../state";

const MAX_ORDERS = 50;
const TEXT_FIELDS = [
  "name",
  "taxNo",
  "email",
  "address",
  "phone",
  "bankName",
  "bankAccount",
] as const;

/** The values of a title as sent, checked as the editor checks them. */
function titleValues(body: Record<string, unknown>): InvoiceTitleValues {
  const text = (name: string) =>
    typeof body[name] === "string" ? (body[name] as string).trim() : "";
  const kind = body.kind === "company" ? "company" : body.kind === "personal" ? "personal" : null;
  const invoiceType = body.invoiceType === "special" ? "special" : "general";
  const values = Object.fromEntries(TEXT_FIELDS.map((name) => [name, text(name)])) as Omit<
    InvoiceTitleValues,
    "kind" | "invoiceType"
  >;
  const invalid = (what: string): never => {
    throw new Refusal(400, "invalid_title", `发票抬头的${what}无效`);
  };
  if (!kind) invalid("类型");
  if (!values.name || values.name.length > 100) invalid("名称");
  if (kind === "company" && !/^[A-Za-z0-9]{15,20}$/.test(values.taxNo)) invalid("税号");
  if (invoiceType === "special") {
    if (kind !== "company") invalid("票种");
    if (!/^\d{8,32}$/.test(values.bankAccount.replace(/[\s-]/g, ""))) invalid("银行账号");
  }
  return { kind: kind!, invoiceType, ...values };
}

function describeApplication(
  application: InvoiceApplication,
  request: ServiceRequest,
  account: Account,
) {
  const { createdAtMs, issuedAtMs, orderIds, ...rest } = application;
  return {
    ...rest,
    createdAt: new Date(createdAtMs).toISOString(),
    issuedAt: new Date(issuedAtMs).toISOString(),
    fileAvailable: true,
    fileName: `发票-${application.invoiceNo}.pdf`,
    fileUrl: `${request.url.origin}/files/invoices/${application.id}.pdf`,
    orderIds,
    orders: orderIds.flatMap((orderId) => {
      const order = account.orders.find((each) => each.orderId === orderId);
      return order
        ? [
            {
              orderId,
              amountFen: order.amountFen,
              createdAt: new Date(order.createdAtMs).toISOString(),
            },
          ]
        : [];
    }),
  };
}

function ownTitle(account: Account, id: string): InvoiceTitle {
  const title = account.invoiceTitles.find((each) => each.id === id);
  if (!title) throw new Refusal(404, "title_not_found", "发票抬头不存在");
  return title;
}

export function invoiceEndpoints(state: ServiceState): Endpoints {
  return {
    "GET /api/billing/invoices"(request) {
      const { account } = requireSession(state, request);
      return {
        enabled: true,
        titles: account.invoiceTitles,
        title: account.invoiceTitles.find(({ isDefault }) => isDefault) ?? null,
        applications: account.invoices
          .map((application) => describeApplication(application, request, account))
          .reverse(),
        maxOrders: MAX_ORDERS,
      };
    },

    "POST /api/billing/invoices/title"(request) {
      const { account } = requireSession(state, request);
      const values = titleValues(parseJsonObject(request.body));
      const title = {
        id: newId("title_"),
        ...values,
        isDefault: account.invoiceTitles.length === 0,
      };
      account.invoiceTitles.push(title);
      return { title };
    },

    "PUT /api/billing/invoices/title/*"(request) {
      const { account } = requireSession(state, request);
      const title = ownTitle(account, wildcard(request));
      Object.assign(title, titleValues(parseJsonObject(request.body)));
      return { title };
    },

    "POST /api/billing/invoices/title/*/default"(request) {
      const { account } = requireSession(state, request);
      const chosen = ownTitle(account, wildcard(request, 1));
      for (const title of account.invoiceTitles) title.isDefault = title === chosen;
      return {};
    },

    "DELETE /api/billing/invoices/title/*"(request) {
      const { account } = requireSession(state, request);
      const title = ownTitle(account, wildcard(request));
      account.invoiceTitles = account.invoiceTitles.filter((each) => each !== title);
      return {};
    },

    "POST /api/billing/invoices"(request) {
      const { account } = requireSession(state, request);
      const body = parseJsonObject(request.body);
      const orderIds = Array.isArray(body.orderIds) ? body.orderIds : [];
      if (!orderIds.length || orderIds.length > MAX_ORDERS) {
        throw new Refusal(400, "invalid_orders", "请选择要开票的付款");
      }
      const orders = orderIds.map((id) => {
        const order = account.orders.find((each) => each.orderId === id);
        if (!order || order.status !== "paid" || order.exceptionState || order.invoiceStatus) {
          throw new Refusal(409, "not_invoiceable", "所选付款不能开票");
        }
        return order;
      });
      const title = titleValues((body.title ?? {}) as Record<string, unknown>);
      const now = Date.now();
      const application: InvoiceApplication = {
        id: newId("invoice_"),
        status: "issued",
        amountFen: orders.reduce((sum, order) => sum + order.amountFen, 0),
        title,
        createdAtMs: now,
        issuedAtMs: now,
        invoiceNo:
          String(now).slice(-8).padStart(8, "0") +
          String(account.invoices.length + 1).padStart(4, "0"),
        orderIds: orders.map(({ orderId }) => orderId),
      };
      account.invoices.push(application);
      for (const order of orders) {
        order.invoiceApplicationId = application.id;
        order.invoiceStatus = "issued";
      }
      return { id: application.id };
    },

    // The file is the service's, served without the session, as a storage link would be.
    "GET /files/invoices/*"(request, response) {
      const id = wildcard(request).replace(/\.pdf$/, "");
      const found = state.accounts
        .flatMap((account) => account.invoices.map((invoice) => ({ account, invoice })))
        .find(({ invoice }) => invoice.id === id);
      if (!found) throw new Refusal(404, "not_found", "发票不存在");
      const { invoice } = found;
      const ascii = (text: string) => text.replace(/[^\x20-\x7e]/g, "?");
      const pdf = textPdf([
        "Pelmora electronic invoice",
        `Invoice no. ${invoice.invoiceNo}`,
        `Amount: CNY ${(invoice.amountFen / 100).toFixed(2)}`,
        `Issued: ${new Date(invoice.issuedAtMs).toISOString().slice(0, 10)}`,
        `Title: ${ascii(invoice.title.name)}`,
        `Tax no.: ${ascii(invoice.title.taxNo) || "-"}`,
        `Payments: ${invoice.orderIds.length}`,
      ]);
      response.writeHead(200, { "content-type": "application/pdf" });
      response.end(pdf);
    },
  };
}
