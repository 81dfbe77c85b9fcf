export { CreditAmount, CreditAmountInText } from "./CreditAmount";
export * from "./format";
