import { Check, CircleAlert, TriangleAlert } from "lucide-react";
import { Suspense, useLayoutEffect, useRef, useState } from "react";
import {
  Button,
  FeaturePage,
  ModalDialog,
  Skeleton,
  Spinner,
  UnsavedChangesDialog,
} from "@/controls";
import { closeAllDialogs } from "@/frame/dialogs";
import {
  navigation,
  useCurrentView,
  useFeatureNavigation,
  useScrollToTopRequests,
  type ViewId,
} from "@/frame/navigation";
import { toast, useToast } from "@/frame/toast";
import type { FeatureTable } from "./featureTable";
import { Sidebar } from "./Sidebar";
import { useI18n } from "./texts";

/** The main window's screen for a signed-in user. */
export function AppShell({ features }: { features: FeatureTable }) {
  const { views, sidebar, header, whileSignedIn } = features;

  useLayoutEffect(() => {
    navigation.reset(Object.keys(views) as ViewId[]);
    return () => {
      navigation.reset([]);
      closeAllDialogs();
      toast.clear();
    };
  }, [views]);

  return (
    <div className="flex h-full">
      <Sidebar {...sidebar} />
      <div className="shell-backdrop flex min-w-0 flex-1 flex-col">
        {header && <Header {...header} />}
        <ViewArea views={views} />
      </div>
      {whileSignedIn}
      <NavigationPrompt />
      <ToastLine />
    </div>
  );
}

/**
 * Its right margin is a page's plus the scroll bar's width, so that their edges line up. The
 * notices below it take the page's width, so that they stand in line with its cards.
 */
function Header({ start, end, notices }: NonNullable<FeatureTable["header"]>) {
  return (
    <>
      <header className="flex h-16 shrink-0 items-center justify-between gap-4 border-b pl-8 pr-[42px]">
        <div className="flex min-w-0 items-center gap-2">{start}</div>
        <div className="flex shrink-0 items-center gap-2">{end}</div>
      </header>
      <div className="pr-2.5">
        <div className="mx-auto max-w-4xl space-y-2 px-8 pt-4 empty:hidden">{notices}</div>
      </div>
    </>
  );
}

/** Shows the current view, scrolled to where the user left it. */
function ViewArea({ views }: Pick<FeatureTable, "views">) {
  const view = useCurrentView();
  const area = useRef<HTMLElement>(null);
  const [offsets] = useState(() => new Map<ViewId, number>());
  const topRequests = useScrollToTopRequests();
  const handledTopRequests = useRef(topRequests);

  useLayoutEffect(() => {
    if (handledTopRequests.current !== topRequests) {
      handledTopRequests.current = topRequests;
      offsets.delete(view);
    }
    if (area.current) area.current.scrollTop = offsets.get(view) ?? 0;
  }, [offsets, view, topRequests]);

  const View = views[view];
  return (
    <main
      ref={area}
      onScroll={(event) => offsets.set(view, event.currentTarget.scrollTop)}
      className="relative flex-1 overflow-y-scroll"
    >
      <Suspense fallback={<ViewPlaceholder />}>{View && <View />}</Suspense>
    </main>
  );
}

function ViewPlaceholder() {
  return (
    <div aria-busy>
      <FeaturePage>
        <Skeleton className="h-40 rounded-xl" />
        <Skeleton className="h-64 rounded-xl" />
      </FeaturePage>
    </div>
  );
}

function NavigationPrompt() {
  const { t } = useI18n();
  const prompt = useFeatureNavigation((state) => state.prompt);
  const stay = () => navigation.dismissPrompt();
  if (!prompt) return null;
  if (prompt.kind === "unsaved") {
    return <UnsavedChangesDialog onKeep={stay} onDiscard={() => navigation.discardAndLeave()} />;
  }
  return (
    <ModalDialog
      title={t("feature.busyTitle")}
      description={t("feature.busyBody")}
      actions={<Button onClick={stay}>{t("common.close")}</Button>}
      onClose={stay}
    />
  );
}

const TOAST_MARKS = {
  done: <Check className="text-success" />,
  pending: <Spinner className="text-muted-foreground" />,
  warning: <TriangleAlert className="text-warning" />,
  failed: <CircleAlert className="text-destructive" />,
};

function ToastLine() {
  const shown = useToast();
  return (
    <div
      aria-live="polite"
      className="pointer-events-none fixed inset-x-8 top-4 z-[60] flex justify-center"
    >
      {shown && (
        <p
          key={shown.text}
          className="floating flex max-w-xl animate-rise items-center gap-2 px-4 py-2"
        >
          {TOAST_MARKS[shown.kind]}
          {shown.text}
        </p>
      )}
    </div>
  );
}
