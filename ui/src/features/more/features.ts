// What each further feature is called, and where it leads.

import {
  BookOpen,
  Bot,
  Gift,
  KeyRound,
  Languages,
  type LucideIcon,
  MessagesSquare,
  Puzzle,
  ScanText,
  SquareTerminal,
  Waypoints,
} from "lucide-react";
import { useMemo } from "react";
import { useApiKeyAccess } from "@/features/apikeys/ApiKeysView";
import { useCodexHost } from "@/features/codex/host";
import { useIsDistributor } from "@/features/distributor/api";
import { product } from "@/frame/bridge";
import { openExternalUrl } from "@/frame/externalUrl";
import { navigate, useFeatureNavigation, type ViewId } from "@/frame/navigation";
import { FEATURE_KEYS, type FeatureKey } from "./layout";
import type { PlainTextKey } from "./texts";

export const FEATURES: Record<
  FeatureKey,
  { icon: LucideIcon; title: PlainTextKey; desc: PlainTextKey }
> = {
  automation: {
    icon: SquareTerminal,
    title: "settings.lab.automation.title",
    desc: "settings.lab.automation.desc",
  },
  chattransfer: {
    icon: MessagesSquare,
    title: "settings.lab.chatHistory.title",
    desc: "settings.lab.chatHistory.desc",
  },
  skills: {
    icon: Puzzle,
    title: "settings.lab.skillHub.title",
    desc: "settings.lab.skillHub.desc",
  },
  contextwindow: {
    icon: ScanText,
    title: "settings.lab.contextWindow.title",
    desc: "settings.lab.contextWindow.desc",
  },
  workbuddy: { icon: Bot, title: "workbuddy.title", desc: "workbuddy.desc" },
  customrelay: {
    icon: Waypoints,
    title: "settings.lab.customRelay.title",
    desc: "settings.lab.customRelay.desc",
  },
  tutorial: { icon: BookOpen, title: "nav.tutorial", desc: "settings.lab.tutorial.desc" },
  distributor: { icon: Gift, title: "nav.distributor", desc: "settings.lab.distributor.desc" },
  apikeys: {
    icon: KeyRound,
    title: "settings.lab.apiKeys.title",
    desc: "settings.lab.apiKeys.desc",
  },
  localefix: {
    icon: Languages,
    title: "settings.lab.netProxy.title",
    desc: "settings.lab.netProxy.desc",
  },
};

/** The service website's tutorials. */
export const tutorialsUrl = () => new URL("/tutorials", product.service.siteOrigin).href;

/** The tutorials open in the browser; every other feature is a view. */
export function openFeature(key: FeatureKey, onOpen: (view: FeatureKey) => void): void {
  if (key === "tutorial") void openExternalUrl(tutorialsUrl());
  else onOpen(key);
}

/**
 * The features that this build and this user have, in the directory's order. A feature is there
 * once its view is; the ChatGPT language fix is for the desktop app only, and the API keys for
 * whoever the service gives them to, the promotion for distributors.
 */
export function useAvailableFeatures(): readonly FeatureKey[] {
  const views = useFeatureNavigation((state) => state.views);
  const host = useCodexHost((resolution) => resolution.host);
  const apiKeys = useApiKeyAccess();
  const distributor = useIsDistributor();
  return useMemo(
    () =>
      FEATURE_KEYS.filter(
        (key) =>
          key === "tutorial" ||
          ((views as readonly string[]).includes(key) &&
            !(key === "localefix" && host === "cli") &&
            (key !== "apikeys" || apiKeys) &&
            (key !== "distributor" || distributor)),
      ),
    [views, host, apiKeys, distributor],
  );
}

/** Whether `view` is one of the further features (whose pages count as the directory's). */
export const isFeatureView = (view: ViewId): view is ViewId & FeatureKey =>
  (FEATURE_KEYS as readonly string[]).includes(view);

/** Opens the view of an available feature: every one but the tutorials has its view. */
export const showFeature = (key: FeatureKey) => navigate(key as ViewId);
