import { useQuery } from "@tanstack/react-query";
import { apiRequest } from "@/frame/service/client";
import { isRecord } from "@/frame/storage";
import { useSelectedWorkspaceId } from "@/frame/session/workspace";

export interface InvoiceTitleValues {
  kind: "personal" | "company" | string;
  invoiceType: "general" | "special" | string;
  name: string;
  taxNo: string;
  email: string;
  address: string;
  phone: string;
  bankName: string;
  bankAccount: string;
}

export interface InvoiceTitle extends Partial<InvoiceTitleValues> {
  id: string;
  kind: string;
  invoiceType: string;
  name: string;
  /** Often left out of a person's title. */
  taxNo?: string;
  email: string;
  isDefault: boolean;
}

export interface InvoiceApplication {
  id: string;
  status: string;
  amountFen: number;
  title: { name: string; invoiceType: string };
  createdAt: string;
  issuedAt?: string | null;
  invoiceNo?: string | null;
  fileAvailable?: boolean;
  fileName?: string | null;
  fileUrl?: string | null;
  failureReason?: string | null;
  orders?: { orderId: string; amountFen?: number; createdAt?: string }[] | null;
  orderIds?: string[] | null;
}

export interface InvoiceOverview {
  enabled: boolean;
  titles?: InvoiceTitle[] | null;
  title?: InvoiceTitle | null;
  applications: InvoiceApplication[];
  maxOrders?: number;
  maxAmountFen?: number | null;
}

const title = (id: string) => `/api/billing/invoices/title/${encodeURIComponent(id)}`;

const listOfRecords = (value: unknown) => Array.isArray(value) && value.every(isRecord);
const isApplication = (value: unknown) =>
  isRecord(value) &&
  isRecord(value.title) &&
  (value.orders == null || listOfRecords(value.orders)) &&
  (value.orderIds == null || Array.isArray(value.orderIds));

/** An overview the invoice screens can show; one of another shape fails as an answer. */
const isInvoiceOverview = (answer: unknown) =>
  isRecord(answer) &&
  Array.isArray(answer.applications) &&
  answer.applications.every(isApplication) &&
  (answer.titles == null || listOfRecords(answer.titles)) &&
  (answer.title == null || isRecord(answer.title));

export const invoicesApi = {
  overview: () =>
    apiRequest<InvoiceOverview>("/api/billing/invoices", { accepts: isInvoiceOverview }),
  createTitle: (values: InvoiceTitleValues) =>
    apiRequest("/api/billing/invoices/title", {
      method: "POST",
      body: { ...values, makeDefault: false },
    }),
  updateTitle: (id: string, values: InvoiceTitleValues) =>
    apiRequest(title(id), { method: "PUT", body: values }),
  setDefaultTitle: (id: string) => apiRequest(`${title(id)}/default`, { method: "POST", body: {} }),
  deleteTitle: (id: string) => apiRequest(title(id), { method: "DELETE" }),
  apply: (orderIds: string[], values: InvoiceTitleValues) =>
    apiRequest<{ id: string }>("/api/billing/invoices", {
      method: "POST",
      body: { orderIds, title: values, saveAsDefault: false },
    }),
};

export const INVOICE_OVERVIEW = ["invoice-overview"] as const;

export function useInvoiceOverview(enabled = true) {
  return useQuery({
    queryKey: [...INVOICE_OVERVIEW, useSelectedWorkspaceId()],
    queryFn: invoicesApi.overview,
    enabled,
  });
}

/** The stored titles: the list, else the default one alone. */
export const titlesOf = (overview: InvoiceOverview | undefined): InvoiceTitle[] =>
  overview?.titles ?? (overview?.title ? [overview.title] : []);

/** The event that leads to the settings' invoice section. */
export const OPEN_INVOICE_TITLES = "pelmora:open-invoice-titles";
