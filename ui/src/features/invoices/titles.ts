import type { InvoiceTitle, InvoiceTitleValues } from "./api";

export type FormType = "personal" | "companyGeneral" | "companySpecial";

export const TITLE_LIMITS = {
  name: 100,
  taxNo: 20,
  phone: 30,
  address: 100,
  bankName: 60,
  bankAccount: 40,
} as const;

const EMPTY: InvoiceTitleValues = {
  kind: "company",
  invoiceType: "general",
  name: "",
  taxNo: "",
  email: "",
  address: "",
  phone: "",
  bankName: "",
  bankAccount: "",
};

/**
 * The editor's values of a stored title. A text that the service left out is empty, as a person's
 * tax number often is: the editor checks every text it holds. The email goes back as it came.
 */
export function invoiceTitleToForm(title?: InvoiceTitle | null): InvoiceTitleValues {
  if (!title) return { ...EMPTY };
  return {
    kind: title.kind,
    invoiceType:
      title.kind === "company" && title.invoiceType === "special" ? "special" : "general",
    name: title.name ?? "",
    taxNo: title.taxNo ?? "",
    email: title.email,
    address: title.address ?? "",
    phone: title.phone ?? "",
    bankName: title.bankName ?? "",
    bankAccount: title.bankAccount ?? "",
  };
}

/** Empties what the title's type does not use. */
export function normalizeInvoiceTitle(values: InvoiceTitleValues): InvoiceTitleValues {
  if (values.kind === "company" && values.invoiceType === "special") return values;
  return {
    ...values,
    address: "",
    phone: "",
    bankName: "",
    bankAccount: "",
    ...(values.kind !== "company" && { taxNo: "" }),
  };
}

export const formType = (values: InvoiceTitleValues): FormType =>
  values.kind !== "company"
    ? "personal"
    : values.invoiceType === "special"
      ? "companySpecial"
      : "companyGeneral";

const between = (text: string, min: number, max: number) =>
  [...text].length >= min && [...text].length <= max;

export function isInvoiceTitleValid(input: InvoiceTitleValues): boolean {
  const values = normalizeInvoiceTitle(input);
  const company = values.kind === "company";
  if (!between(values.name.trim(), 1, 100)) return false;
  if (company && !/^[A-Za-z0-9]{15,20}$/.test(values.taxNo.trim())) return false;
  if (values.invoiceType === "special") {
    if (!company) return false;
    if (!between(values.address.trim(), 4, 100)) return false;
    if (!/^[\d+\-() ]{6,30}$/.test(values.phone.trim())) return false;
    if (!between(values.bankName.trim(), 2, 60)) return false;
    if (!/^\d{8,32}$/.test(values.bankAccount.replace(/[\s-]/g, ""))) return false;
  }
  return true;
}

/** Capped after cleaning, so that a number pasted in groups keeps its last characters. */
export const cleanTaxNo = (text: string) =>
  text
    .toUpperCase()
    .replace(/[^0-9A-Z]/g, "")
    .slice(0, TITLE_LIMITS.taxNo);
export const cleanBankAccount = (text: string) => text.replace(/[^\d\s-]/g, "");
