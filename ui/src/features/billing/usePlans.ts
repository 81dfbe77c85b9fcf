import { useQuery } from "@tanstack/react-query";
import { billingApi, billingKeys } from "./api";

export const usePlans = () =>
  useQuery({ queryKey: billingKeys.plans, queryFn: billingApi.subscriptionPlans });
