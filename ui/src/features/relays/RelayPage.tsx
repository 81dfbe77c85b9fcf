import {
  closestCenter,
  DndContext,
  type DragEndEvent,
  type Modifier,
  PointerSensor,
  useSensor,
  useSensors,
} from "@dnd-kit/core";
import {
  arrayMove,
  SortableContext,
  useSortable,
  verticalListSortingStrategy,
} from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { useQueryClient } from "@tanstack/react-query";
import {
  Bot,
  Activity,
  Download,
  ExternalLink,
  GripVertical,
  KeyRound,
  Pencil,
  Plus,
  Server,
  ShieldCheck,
  Trash2,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  Badge,
  Button,
  ConfirmDialog,
  EmptyState,
  FeatureHeader,
  FeaturePage,
  HoverCard,
  IconButton,
  ModalDialog,
  Notice,
  ReadFailedNotice,
  Skeleton,
  Tooltip,
} from "@/controls";
import { QuotaLine } from "@/features/accounts/Quota";
import { markRestartNeeded } from "@/features/codex/restartNotice";
import { openExternalUrl } from "@/frame/externalUrl";
import { useFeatureDraft } from "@/frame/navigation";
import { operationGuard } from "@/frame/operations";
import { reportFailure } from "@/frame/service";
import { forgetRelayAndResync } from "./catalogSync";
import { useDefaultModels } from "./defaultModels";
import { ApplyBar, InjectionPanel } from "./InjectionPanel";
import { countOf, type RelayCount } from "./injectionRules";
import { CcSwitchImportDialog } from "./CcSwitchImportDialog";
import { ccSwitchApi, customRelayApi, type RelaySummary } from "./commands";
import { type AccessMethod, RelayEditor } from "./RelayEditor";
import { RelayConsentDialog } from "./RelayConsentDialog";
import { RelayTestDialog } from "./RelayTestDialog";
import { useRelaySummary, RELAY_SUMMARY_KEY } from "./queries";
import { BUILT_IN, isRetired, type RelayService, relayLabel } from "./relay";
import {
  hasRelayConsent,
  readActiveRelay,
  readRelayMode,
  readRelaySource,
  recordRelayConsent,
  setActiveRelay,
  useRelaySetting,
  useSelection,
} from "./settings";
import { useI18n } from "./texts";

/** What the shell does when the user picks where requests go. */
export interface RelaySwitch {
  /** Whether the shell is starting or stopping the service. */
  useAdjusting(): boolean;
  /** Whether the service runs. */
  useActive(): boolean;
  chooseBuiltIn(): Promise<boolean>;
  chooseCustom(id: string, label: string): Promise<boolean>;
  /** The active relay was saved: a running service takes its new settings. */
  activeEdited(id: string, label: string): void;
}

type Editing = { relay: RelayService | null; method: AccessMethod };

/** A dragged row follows the pointer up and down only. */
const vertically: Modifier = ({ transform }) => ({ ...transform, x: 0 });

/** Lists the service and the user's relays: pick, add, edit, reorder and delete them. */
interface RelayPageProps {
  switcher: RelaySwitch;
  /** Absent where this build has no WorkBuddy page. */
  openWorkBuddy?: () => void;
  /** Lead to the plans and to the wallet's top-up; given only to whoever may buy for the space. */
  getPlan?: () => void;
  topUp?: () => void;
}

export function RelayPage({ switcher, openWorkBuddy, getPlan, topUp }: RelayPageProps) {
  const { t } = useI18n();
  const client = useQueryClient();
  const summary = useRelaySummary();
  const adjusting = switcher.useAdjusting();
  const serviceActive = switcher.useActive();
  const selection = useSelection();
  const defaults = useDefaultModels();
  const source = useRelaySetting(readRelaySource);
  const mode = useRelaySetting(readRelayMode);
  const activeId = useRelaySetting(() => readActiveRelay().id);
  const activeLabel = useRelaySetting(() => readActiveRelay().label);
  const [acting, setActing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [order, setOrder] = useState<string[] | null>(null);
  const [choosingMethod, setChoosingMethod] = useState(false);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [deleting, setDeleting] = useState<RelayService | null>(null);
  const [consenting, setConsenting] = useState<RelayService | null>(null);
  /** A relay picked up by keyboard, and where it would go. */
  const [lifted, setLifted] = useState<{ id: string; before: string[] } | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const [testing, setTesting] = useState<RelayService | null>(null);
  const [importing, setImporting] = useState(false);
  const [ccSwitchInstalled, setCcSwitchInstalled] = useState(false);
  /** Whether the injection panel or its apply bar runs an action. */
  const [panelRunning, setPanelRunning] = useState(false);
  const [barRunning, setBarRunning] = useState(false);

  useEffect(() => {
    let current = true;
    ccSwitchApi.scan().then(
      (scan) => current && setCcSwitchInstalled(scan.installed),
      () => {},
    );
    return () => void (current = false);
  }, []);

  // A read that fails while the rows of an earlier one are shown is the page's error: those rows
  // may no longer be what is stored. Failures from before this opening of the page do not count.
  const opened = useRef(Date.now());
  const { error: readFailure, errorUpdatedAt, data: loaded } = summary;
  useEffect(() => {
    if (loaded && errorUpdatedAt >= opened.current) setError(reportFailure(readFailure));
    // Only a new failure sets it; the page's own actions clear it as they go.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [errorUpdatedAt]);

  const relays = useMemo(() => summary.data?.services ?? [], [summary.data]);
  const busy = summary.isFetching || acting || adjusting || !summary.data;
  const locked = busy || panelRunning || barRunning;
  const exclusive = mode === "exclusive";
  const currentId = !exclusive ? null : source === BUILT_IN ? BUILT_IN : activeId;
  useFeatureDraft(false, acting || adjusting || panelRunning || barRunning);

  useEffect(() => {
    if (source !== "custom" || !activeId) return;
    const relay = relays.find(({ id }) => id === activeId);
    if (relay && relayLabel(relay) !== activeLabel) {
      setActiveRelay({ id: relay.id, label: relayLabel(relay) });
    }
  }, [relays, source, activeId, activeLabel]);

  const take = (next: RelaySummary) => client.setQueryData(RELAY_SUMMARY_KEY, next);
  async function act(path: string, run: () => Promise<unknown>) {
    setError(null);
    setActing(true);
    try {
      await run();
    } catch (failure) {
      setError(reportFailure(failure, { path }));
    } finally {
      setActing(false);
    }
  }

  function select(relay: RelayService | null) {
    if (locked || (relay?.id ?? BUILT_IN) === currentId) return;
    if (!relay) return void act("customRelay.use", switcher.chooseBuiltIn);
    if (!hasRelayConsent(relay.id, relay.baseUrl)) return setConsenting(relay);
    void act("customRelay.use", () => switcher.chooseCustom(relay.id, relayLabel(relay)));
  }

  function openEditor(relay: RelayService | null, method: AccessMethod) {
    setChoosingMethod(false);
    setError(null);
    setDeleting(null);
    setEditing({ relay, method });
  }

  const ids = order ?? relays.map(({ id }) => id);
  const rows = ids.flatMap((id) => relays.filter((relay) => relay.id === id));
  async function store(next: string[]) {
    setOrder(next);
    await act("customRelay.reorder", async () => {
      try {
        take(await customRelayApi.reorder(next));
      } catch (failure) {
        // The stored order is shown again; a failure of this read is not the one to tell.
        await customRelayApi.read().then(take, () => {});
        throw failure;
      }
    });
    setOrder(null);
  }

  function drop({ active: dragged, over }: DragEndEvent) {
    if (locked || !over || dragged.id === over.id) return;
    void store(arrayMove(ids, ids.indexOf(String(dragged.id)), ids.indexOf(String(over.id))));
  }

  /** Space picks a relay up and puts it down, the arrows move it, Escape puts it back. */
  function onHandleKey(id: string, event: React.KeyboardEvent) {
    if (locked) return;
    const title = titleOf(id);
    if (event.key === " " || event.key === "Enter") {
      event.preventDefault();
      if (!lifted) {
        setLifted({ id, before: ids });
        setAnnouncement(t("customRelay.dragStarted", { name: title }));
        return;
      }
      const changed = ids.join() !== lifted.before.join();
      setLifted(null);
      setAnnouncement(t("customRelay.dragPlaced"));
      if (changed) void store(ids);
      else setOrder(null);
    } else if (lifted && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      const from = ids.indexOf(lifted.id);
      const to = Math.min(ids.length - 1, Math.max(0, from + (event.key === "ArrowUp" ? -1 : 1)));
      setOrder(arrayMove(ids, from, to));
      setAnnouncement(t("customRelay.dragPosition", { n: to + 1 }));
    } else if (lifted && event.key === "Escape") {
      event.preventDefault();
      setLifted(null);
      setOrder(null);
      setAnnouncement(t("customRelay.dragCancelled"));
    }
  }

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 6 } }));
  const titleOf = (id: string | number) => {
    const relay = relays.find((candidate) => candidate.id === id);
    return relay ? relayLabel(relay) : "";
  };

  return (
    <FeaturePage>
      <FeatureHeader
        title={t("nav.customRelay")}
        back={false}
        actions={
          <>
            {openWorkBuddy && (
              <Button variant="outline" icon={Bot} disabled={busy} onClick={openWorkBuddy}>
                {t("workbuddy.entry")}
              </Button>
            )}
            <Button icon={Plus} disabled={busy} onClick={() => setChoosingMethod(true)}>
              {t("customRelay.addService")}
            </Button>
            {ccSwitchInstalled && (
              <Button
                variant="outline"
                icon={Download}
                disabled={busy}
                onClick={() => setImporting(true)}
              >
                {t("customRelay.importAction")}
              </Button>
            )}
            <HoverCard content={<p className="max-w-xs text-xs">{t("customRelay.privacyNote")}</p>}>
              <button
                type="button"
                aria-label={t("customRelay.privacyNote")}
                className="text-muted-foreground"
              >
                <ShieldCheck />
              </button>
            </HoverCard>
          </>
        }
      />
      {summary.isError && !summary.data && (
        <ReadFailedNotice
          message={reportFailure(summary.error)}
          onRetry={() => summary.refetch()}
        />
      )}
      {!summary.data && summary.isPending && <Skeleton className="h-40" />}
      {summary.data && (
        <InjectionPanel
          relays={relays}
          busy={busy}
          serviceActive={serviceActive}
          chooseBuiltIn={switcher.chooseBuiltIn}
          getPlan={getPlan}
          topUp={topUp}
          onRunning={setPanelRunning}
        />
      )}
      {summary.data && (
        <section className="space-y-3">
          <div>
            <h2 className="font-medium">
              {t("customRelay.title")}{" "}
              <span className="text-xs text-muted-foreground">
                {t("customRelay.count", { n: relays.length + 1 })}
              </span>
            </h2>
            <p className="text-xs text-muted-foreground">
              {exclusive ? t("customRelay.subtitle") : t("customRelay.subtitleInject")}
            </p>
          </div>
          <ul className="space-y-2">
            <RelayRow
              title="Pelmora"
              subtitle={t("customRelay.officialRoute")}
              icon={<Server />}
              current={currentId === BUILT_IN}
              selectable={exclusive}
              locked={locked}
              onSelect={() => select(null)}
            />
            <DndContext
              sensors={sensors}
              collisionDetection={closestCenter}
              modifiers={[vertically]}
              onDragEnd={drop}
            >
              <SortableContext items={ids} strategy={verticalListSortingStrategy}>
                {rows.map((relay) => (
                  <SortableRelayRow
                    key={relay.id}
                    relay={relay}
                    current={currentId === relay.id}
                    selectable={exclusive}
                    locked={locked}
                    onSelect={() => select(relay)}
                    onEdit={() => openEditor(relay, relay.oauth?.provider ?? "api_key")}
                    onDelete={() => setDeleting(relay)}
                    onTest={() => setTesting(relay)}
                    onHandleKey={(event) => onHandleKey(relay.id, event)}
                    lifted={lifted?.id === relay.id}
                    picked={exclusive ? null : countOf(relay, selection, defaults.models)}
                  />
                ))}
              </SortableContext>
            </DndContext>
          </ul>
          {!exclusive && (
            <ApplyBar
              relays={relays}
              busy={busy}
              serviceActive={serviceActive}
              onRunning={setBarRunning}
            />
          )}
          <p id="relay-drag-help" className="sr-only">
            {t("customRelay.dragInstructions")}
          </p>
          <p aria-live="assertive" className="sr-only">
            {announcement}
          </p>
          {relays.length === 0 && (
            <EmptyState
              icon={KeyRound}
              title={t("customRelay.addService")}
              description={t("customRelay.subtitle")}
            />
          )}
          {error && !editing && !deleting && <Notice>{error}</Notice>}
        </section>
      )}

      {choosingMethod && (
        <ModalDialog title={t("customRelay.addService")} onClose={() => setChoosingMethod(false)}>
          <p className="text-sm text-muted-foreground">{t("oauth.chooseMethod")}</p>
          <div className="grid grid-cols-2 gap-2 pt-3">
            {(["chatgpt", "api_key"] as const).map((method, index) => (
              <Button
                key={method}
                variant="outline"
                size="large"
                data-autofocus={index === 0 ? true : undefined}
                onClick={() => openEditor(null, method)}
              >
                {method === "chatgpt" ? (
                  <>
                    ChatGPT <Badge>OAuth</Badge>
                  </>
                ) : (
                  "API Key"
                )}
              </Button>
            ))}
          </div>
        </ModalDialog>
      )}
      {editing && (
        <RelayEditor
          relay={editing.relay}
          method={editing.method}
          busy={busy}
          serviceActive={serviceActive}
          onClose={() => setEditing(null)}
          onSaved={({ id, summary: next, label }) => {
            take(next);
            setEditing(null);
            if (source === "custom" && activeId === id) switcher.activeEdited(id, label);
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          destructive
          title={relayLabel(deleting)}
          confirmLabel={t("customRelay.confirmDelete")}
          cancelLabel={t("common.cancel")}
          confirmDisabled={locked || currentId === deleting.id}
          busy={acting}
          error={error}
          onClose={() => !locked && setDeleting(null)}
          onConfirm={() =>
            !locked &&
            currentId !== deleting.id &&
            act("customRelay.remove", async () => {
              const token = operationGuard.capture();
              take(await customRelayApi.remove(deleting.id));
              setDeleting(null);
              if (editing?.relay?.id === deleting.id) setEditing(null);
              await forgetRelayAndResync(deleting, token);
              markRestartNeeded();
            })
          }
        >
          <p className="font-mono text-xs text-muted-foreground">{deleting.baseUrl}</p>
          <p>{t("feature.relayDeleteBody")}</p>
          {currentId === deleting.id && (
            <Notice tone="warning">{t("customRelay.deleteActiveBlocked")}</Notice>
          )}
        </ConfirmDialog>
      )}
      {testing && <RelayTestDialog relay={testing} onClose={() => setTesting(null)} />}
      {importing && <CcSwitchImportDialog onImported={take} onClose={() => setImporting(false)} />}
      {consenting && (
        <RelayConsentDialog
          name={relayLabel(consenting)}
          baseUrl={consenting.baseUrl}
          onClose={() => setConsenting(null)}
          onConfirm={() => {
            const relay = consenting;
            recordRelayConsent(relay.id, relay.baseUrl);
            setConsenting(null);
            void act("customRelay.use", () => switcher.chooseCustom(relay.id, relayLabel(relay)));
          }}
        />
      )}
    </FeaturePage>
  );
}

interface RowProps {
  title: string;
  subtitle: React.ReactNode;
  icon: React.ReactNode;
  current: boolean;
  selectable: boolean;
  locked: boolean;
  retired?: boolean;
  onSelect(): void;
  handle?: React.ReactNode;
  tools?: React.ReactNode;
}

function RelayRow(
  props: RowProps & { style?: React.CSSProperties; rowRef?: (node: HTMLElement | null) => void },
) {
  const { t } = useI18n();
  return (
    <li
      ref={props.rowRef}
      style={props.style}
      className="flex items-center gap-3 rounded-lg border bg-card p-3"
    >
      {/* A row without a handle keeps its place, so that every row's icon lines up. */}
      {props.handle ?? <span aria-hidden className="w-4 shrink-0" />}
      <span className="text-muted-foreground">{props.icon}</span>
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium" title={props.title}>
          {props.title}
        </p>
        <div
          className="truncate text-xs text-muted-foreground"
          title={typeof props.subtitle === "string" ? props.subtitle : undefined}
        >
          {props.subtitle}
        </div>
      </div>
      {props.retired ? (
        <span className="text-xs text-muted-foreground">{t("oauth.retiredLabel")}</span>
      ) : (
        props.selectable &&
        (props.current ? (
          <Badge tone="success">{t("customRelay.currentRoute")}</Badge>
        ) : (
          <Button variant="outline" size="small" disabled={props.locked} onClick={props.onSelect}>
            {t("customRelay.select")}
          </Button>
        ))
      )}
      {props.tools}
    </li>
  );
}

function SortableRelayRow({
  relay,
  onEdit,
  onDelete,
  onTest,
  onHandleKey,
  lifted,
  picked,
  ...row
}: Omit<RowProps, "title" | "subtitle" | "icon"> & {
  relay: RelayService;
  lifted: boolean;
  /** In inject mode, how many of its models go into the menu. */
  picked: RelayCount | null;
  onTest(): void;
  onEdit(): void;
  onDelete(): void;
  onHandleKey(event: React.KeyboardEvent): void;
}) {
  const { t } = useI18n();
  const sortable = useSortable({ id: relay.id, disabled: row.locked });
  const title = relayLabel(relay);
  const account = relay.oauth?.provider === "chatgpt";
  return (
    <RelayRow
      {...row}
      rowRef={sortable.setNodeRef}
      style={{
        transform: CSS.Translate.toString(sortable.transform),
        transition: sortable.transition,
      }}
      title={title}
      retired={isRetired(relay)}
      icon={relay.oauth ? <KeyRound /> : <Server />}
      subtitle={
        account ? (
          <QuotaLine serviceId={relay.id} disabled={row.locked} />
        ) : relay.oauth ? (
          t("oauth.loginMethod")
        ) : (
          `${t("customRelay.customRoute")} · ${relay.baseUrl}`
        )
      }
      handle={
        <button
          type="button"
          className="cursor-grab text-muted-foreground disabled:cursor-default"
          aria-label={`${t("customRelay.dragSort")}：${title}`}
          aria-describedby="relay-drag-help"
          aria-pressed={lifted}
          disabled={row.locked}
          {...sortable.listeners}
          onKeyDown={onHandleKey}
        >
          <GripVertical />
        </button>
      }
      tools={
        <span className="flex items-center gap-1">
          {picked && (
            <span className="text-xs text-muted-foreground tabular-nums">
              {picked.exact
                ? picked.count > 0
                  ? t("catalogInject.pickedCount", { n: picked.count })
                  : t("catalogInject.pickNone")
                : t("catalogInject.pickedUnknown", { n: picked.count })}
            </span>
          )}
          {relay.websiteUrl && (
            <IconButton
              icon={ExternalLink}
              label={t("customRelay.openWebsite")}
              disabled={row.locked}
              onClick={() => void openExternalUrl(relay.websiteUrl)}
            />
          )}
          {!isRetired(relay) && (
            <IconButton
              icon={Activity}
              label={t("customRelay.testAction")}
              disabled={row.locked}
              onClick={onTest}
            />
          )}
          <IconButton
            icon={Pencil}
            label={t("customRelay.edit")}
            disabled={row.locked}
            onClick={onEdit}
          />
          <Tooltip
            text={row.current ? t("customRelay.deleteActiveBlocked") : t("customRelay.delete")}
          >
            <span>
              <IconButton
                icon={Trash2}
                label={t("customRelay.delete")}
                disabled={row.locked || row.current}
                onClick={onDelete}
              />
            </span>
          </Tooltip>
        </span>
      }
    />
  );
}
