import { ChevronDown, ChevronUp, Search, X } from "lucide-react";
import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import { Button, Checkbox, IconButton, ModalDialog, Notice, Spinner, TextArea } from "@/controls";
import type { ConfigEditorFile } from "../commands";
import { clampMatch, findMatches, type Match, stepMatch } from "./search";
import { useI18n } from "./texts";
import type { useConfigEditor } from "./useConfigEditor";

interface ConfigEditorDialogProps {
  data: ConfigEditorFile | null;
  loading: boolean;
  busy: boolean;
  error: string | null;
  onChange(content: string): void;
  onClose(): void;
  onSave(): void;
}

/** Scrolls `area` so that `match` stands in its middle, measured on a copy of its layout. */
function scrollToMiddle(area: HTMLTextAreaElement, match: Match) {
  const style = getComputedStyle(area);
  const mirror = document.createElement("div");
  for (const key of [
    "width",
    "paddingTop",
    "paddingRight",
    "paddingBottom",
    "paddingLeft",
    "font",
    "letterSpacing",
    "lineHeight",
    "tabSize",
    "whiteSpace",
    "overflowWrap",
    "wordBreak",
  ] as const) {
    mirror.style[key] = style[key];
  }
  Object.assign(mirror.style, { position: "fixed", visibility: "hidden", top: "0", left: "0" });
  if (style.whiteSpace === "normal") mirror.style.whiteSpace = "pre-wrap";
  const marker = document.createElement("span");
  marker.textContent = area.value.slice(match.start, match.end);
  mirror.append(area.value.slice(0, match.start), marker, area.value.slice(match.end));
  document.body.append(mirror);
  area.scrollTop = Math.max(0, marker.offsetTop - area.clientHeight / 2);
  mirror.remove();
}

/** The dialog of `editor`, while it is open. */
export function OpenConfigEditor({ editor }: { editor: ReturnType<typeof useConfigEditor> }) {
  if (!editor.state.open) return null;
  return (
    <ConfigEditorDialog
      data={editor.state.file}
      loading={editor.state.loading}
      busy={editor.state.saving}
      error={editor.state.error}
      onChange={editor.change}
      onClose={editor.close}
      onSave={() => void editor.save()}
    />
  );
}

/** The raw editor of Codex's config.toml, with a search that steps through its matches. */
export function ConfigEditorDialog({
  data,
  loading,
  busy,
  error,
  onChange,
  onClose,
  onSave,
}: ConfigEditorDialogProps) {
  const { t } = useI18n();
  const [acknowledged, setAcknowledged] = useState(false);
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const search = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const content = data?.content ?? "";
  const matches = useMemo(() => findMatches(content, query), [content, query]);

  // Escape in the search field clears it. The dialog hears Escape on the document before the
  // field does, so the window notes it first.
  const escapeInSearch = useRef(false);
  useEffect(() => {
    const note = (event: globalThis.KeyboardEvent) => {
      escapeInSearch.current = event.key === "Escape" && event.target === search.current;
    };
    window.addEventListener("keydown", note, true);
    return () => window.removeEventListener("keydown", note, true);
  }, []);
  const close = () => {
    if (escapeInSearch.current) {
      escapeInSearch.current = false;
      setQuery("");
      setIndex(0);
      return;
    }
    onClose();
  };

  useEffect(() => {
    const root = document.documentElement;
    const before = root.style.overflow;
    root.style.overflow = "hidden";
    return () => {
      root.style.overflow = before;
    };
  }, []);

  // The field exists only once the file is read.
  useEffect(() => {
    if (!loading) search.current?.focus();
  }, [loading]);

  const select = (at: number) => {
    const match = matches[at];
    const element = area.current;
    if (!match || !element) return;
    element.setSelectionRange(match.start, match.end);
    scrollToMiddle(element, match);
  };

  // Results follow the typing in the search field.
  useEffect(() => {
    const clamped = clampMatch(index, matches.length);
    if (clamped !== index) setIndex(clamped);
    if (document.activeElement !== area.current) select(clamped);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [matches]);

  const go = (step: 1 | -1, fromButton: boolean) => {
    if (matches.length === 0) return;
    const next = stepMatch(index, step, matches.length);
    setIndex(next);
    if (fromButton) area.current?.focus({ preventScroll: true });
    select(next);
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      go(event.shiftKey ? -1 : 1, false);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setQuery("");
      setIndex(0);
    }
  };

  // Ctrl+F anywhere in the dialog, its buttons as well, finds in the text instead of the page.
  useEffect(() => {
    const find = (event: globalThis.KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "f") return;
      const box = search.current?.closest("[role='dialog']");
      if (!box || !(event.target instanceof Node) || !box.contains(event.target)) return;
      event.preventDefault();
      search.current?.focus();
      search.current?.select();
    };
    window.addEventListener("keydown", find);
    return () => window.removeEventListener("keydown", find);
  }, []);

  const status = !query
    ? t("settings.codexConfig.editor.searchHint")
    : matches.length
      ? t("settings.codexConfig.editor.searchMatches", {
          current: Math.min(index + 1, matches.length),
          total: matches.length,
        })
      : t("settings.codexConfig.editor.searchNoResults");

  return (
    <ModalDialog
      title={t("settings.codexConfig.editor.title")}
      description={t("settings.codexConfig.editor.path", { path: data?.path ?? "—" })}
      width="full"
      dismissDisabled={busy}
      onClose={close}
      actions={
        <>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button busy={busy} disabled={!acknowledged || loading || busy || !data} onClick={onSave}>
            {t("settings.codexConfig.editor.save")}
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        <Notice tone="warning" title={t("settings.codexConfig.editor.warningTitle")}>
          <p>{t("settings.codexConfig.editor.warning")}</p>
          <p className="mt-1">{t("settings.codexConfig.editor.maskHint")}</p>
        </Notice>
        {loading ? (
          <div className="flex items-center gap-2 text-muted-foreground">
            <Spinner /> {t("common.loading")}
          </div>
        ) : (
          <>
            <div className="flex items-center gap-2">
              <div className="relative flex-1">
                <Search className="pointer-events-none absolute left-2.5 top-2.5 size-4 text-muted-foreground" />
                <input
                  ref={search}
                  data-autofocus
                  value={query}
                  aria-label={t("settings.codexConfig.editor.search")}
                  placeholder={t("settings.codexConfig.editor.searchPlaceholder")}
                  onChange={(event) => {
                    setQuery(event.target.value);
                    setIndex(0);
                  }}
                  onKeyDown={onSearchKey}
                  className="h-9 w-full rounded-md border border-input bg-field pl-8 pr-8 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
                />
                {query && (
                  <IconButton
                    icon={X}
                    label={t("settings.codexConfig.editor.searchClear")}
                    className="absolute right-1 top-1"
                    onClick={() => {
                      setQuery("");
                      setIndex(0);
                      search.current?.focus();
                    }}
                  />
                )}
              </div>
              <span
                className="min-w-16 text-xs tabular-nums text-muted-foreground"
                aria-live="polite"
              >
                {status}
              </span>
              <IconButton
                icon={ChevronUp}
                label={t("settings.codexConfig.editor.searchPrevious")}
                disabled={matches.length === 0}
                onClick={() => go(-1, true)}
              />
              <IconButton
                icon={ChevronDown}
                label={t("settings.codexConfig.editor.searchNext")}
                disabled={matches.length === 0}
                onClick={() => go(1, true)}
              />
            </div>
            <TextArea
              ref={area}
              value={content}
              aria-label={t("settings.codexConfig.editor.textarea")}
              onChange={(event) => onChange(event.target.value)}
              className="h-[34vh] resize-y whitespace-pre font-mono text-xs leading-5"
            />
          </>
        )}
        {error && <Notice tone="error">{error}</Notice>}
        <Checkbox checked={acknowledged} onChange={setAcknowledged} disabled={busy}>
          {t("settings.codexConfig.editor.ack")}
        </Checkbox>
      </div>
    </ModalDialog>
  );
}
