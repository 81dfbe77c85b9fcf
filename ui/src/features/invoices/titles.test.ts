import { expect, test } from "vitest";
import {
  cleanBankAccount,
  cleanTaxNo,
  invoiceTitleToForm,
  isInvoiceTitleValid,
  normalizeInvoiceTitle,
} from "./titles";

const special = {
  ...invoiceTitleToForm(),
  invoiceType: "special",
  name: "Acme 有限公司",
  taxNo: "91330100MA2XXXXX1Q",
  address: "杭州市西湖区",
  phone: "0571-88888888",
  bankName: "中国银行",
  bankAccount: "6222 0000-1234 5678",
};

test("a personal title drops what only a company's special invoice carries", () => {
  expect(
    normalizeInvoiceTitle({ ...special, kind: "personal", invoiceType: "general" }),
  ).toMatchObject({
    taxNo: "",
    address: "",
    phone: "",
    bankName: "",
    bankAccount: "",
    name: "Acme 有限公司",
  });
});

test.each([
  ["a complete special invoice", special, true],
  ["a tax number of 14 characters", { ...special, taxNo: "91330100MA2XXX" }, false],
  ["a phone of five digits", { ...special, phone: "12345" }, false],
  ["a phone with letters", { ...special, phone: "0571-8888abcd" }, false],
  [
    "the same phone on a general invoice",
    { ...special, invoiceType: "general", phone: "12345" },
    true,
  ],
  ["a special invoice for a person", { ...special, kind: "personal" }, false],
  ["a blank name", { ...special, name: "  " }, false],
])("%s", (_, values, valid) => {
  expect(isInvoiceTitleValid(values)).toBe(valid);
});

test("typed tax numbers and accounts are cleaned as they are typed", () => {
  expect(cleanTaxNo("91 330100ma2-xx")).toBe("91330100MA2XX");
  expect(cleanBankAccount("6222 0000-12ab34")).toBe("6222 0000-1234");
});
