export { CreditAmount } from "./CreditAmount";
export * from "./format";
