import { useEffect } from "react";
import { navigate } from "@/frame/navigation";
import { OPEN_INVOICE_TITLES } from "./api";

/** Answers the window's request for the invoice titles with the settings at their section. */
export function OpenInvoiceTitles() {
  useEffect(() => {
    const open = () => navigate("settings", "invoice");
    window.addEventListener(OPEN_INVOICE_TITLES, open);
    return () => window.removeEventListener(OPEN_INVOICE_TITLES, open);
  }, []);
  return null;
}
