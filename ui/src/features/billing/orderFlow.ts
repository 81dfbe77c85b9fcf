// Every purchase is paid in the browser: the order is made here, its payment page opened, and the
// order followed until the service says that it is paid.

import { useMutation, useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { openExternalUrl } from "@/frame/externalUrl";
import { errorText } from "@/frame/service";
import { billingApi, billingKeys } from "./api";
import type { PlacedOrder } from "./records";
import { translate } from "./texts";

export const ORDER_POLL_MS = 1_500;

/** A purchase that fails before it reaches the service, in words for the user. */
export class PurchaseRefusal extends Error {}

/** The text to show for a purchase's failure. */
export const purchaseErrorText = (error: unknown) =>
  error instanceof PurchaseRefusal ? error.message : errorText(error);

/** A create request whose answer cannot be paid counts as failed, with this text. */
export function payable<T extends { payUrl?: string }>(answer: T): T {
  if (!answer.payUrl?.startsWith("http")) throw new PurchaseRefusal(translate("pay.unavailable"));
  return answer;
}

export type OrderOutcome = "waiting" | "paid" | "exception";

/**
 * Follows an order: at once, then every `everyMs` while the last status known is pending. A failed
 * fetch keeps the last status known, and before any answer the order counts as pending, so one lost
 * answer does not leave a paid order unnoticed. With `always`, it goes on whatever the status.
 */
export function useOrderOutcome(
  orderId: string | null,
  { everyMs = ORDER_POLL_MS, always = false, onPaid }: OrderFollowing,
): OrderOutcome {
  const [outcome, setOutcome] = useState<OrderOutcome>("waiting");
  const reported = useRef<string | null>(null);
  const latest = useRef(onPaid);
  const followed = useRef(orderId);
  useEffect(() => {
    latest.current = onPaid;
    followed.current = orderId;
  });

  const { data } = useQuery({
    queryKey: billingKeys.order(orderId ?? ""),
    queryFn: () => billingApi.order(orderId!),
    enabled: orderId !== null && outcome === "waiting",
    retry: false,
    staleTime: 0,
    gcTime: 0,
    refetchOnWindowFocus: false,
    // The user pays in the browser, so the window has lost its focus while the order is followed.
    refetchIntervalInBackground: true,
    refetchInterval: (query) => {
      const status = query.state.data?.status;
      if (status === "paid") return false;
      return always || status === undefined || status === "pending" ? everyMs : false;
    },
  });

  useEffect(() => {
    setOutcome("waiting");
  }, [orderId]);

  useEffect(() => {
    if (!orderId || data?.orderId !== orderId || data.status !== "paid") return;
    if (reported.current === orderId) return;
    reported.current = orderId;
    const next = data.exceptionState ? "exception" : "paid";
    // The result reads what the payment changed, so it waits until that has been read again.
    void new Promise((settle) => settle(latest.current?.(next))).finally(() => {
      if (followed.current === orderId) setOutcome(next);
    });
  }, [orderId, data]);

  return orderId ? outcome : "waiting";
}

interface OrderFollowing {
  everyMs?: number;
  always?: boolean;
  /**
   * Runs once, when the order is first seen paid. While the promise that it may give runs (the
   * refresh of what the payment changed), the order still counts as waiting.
   */
  onPaid?(outcome: Exclude<OrderOutcome, "waiting">): void | Promise<unknown>;
}

/**
 * A purchase from its create request to its payment: the placed order, how it stands, and a way
 * back to the form. The payment page opens in the system browser as soon as the order is placed.
 */
export function useOrderFlow<Variables, Answer extends PlacedOrder = PlacedOrder>(
  create: (variables: Variables) => Promise<Answer>,
  following: OrderFollowing = {},
) {
  const [placed, setPlaced] = useState<Answer | null>(null);
  const request = useMutation({
    mutationFn: async (variables: Variables) => payable(await create(variables)),
    onSuccess: (answer) => {
      setPlaced(answer);
      void openExternalUrl(answer.payUrl);
    },
  });
  const outcome = useOrderOutcome(placed?.orderId ?? null, following);
  return {
    request,
    placed,
    outcome,
    /** Leaves the order to the service: it can still be paid from the records. */
    reset() {
      setPlaced(null);
      request.reset();
    },
  };
}
