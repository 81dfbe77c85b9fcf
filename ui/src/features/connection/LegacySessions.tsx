import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Button, ModalDialog } from "@/controls";
import { reportFailure } from "@/frame/service";
import { CodexConfigApi } from "@/features/codex/commands";
import { CheckRow } from "./CheckRow";

const LEGACY_KEY = ["codex-legacy-threads"];

type Adoption = { ok: true; count: number } | { ok: false; reason: string };

function AdoptDialog({
  active,
  archived,
  running,
  onCancel,
  onConfirm,
}: {
  active: number;
  archived: number;
  running: boolean;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <ModalDialog
      title="将历史会话接入 Pelmora"
      description="这些会话是您使用此前的账号或线路时创建的，接入后即可在当前工具中继续使用。"
      width="medium"
      dismissDisabled={running}
      onClose={onCancel}
      actions={
        <>
          <Button variant="outline" disabled={running} onClick={onCancel}>
            取消
          </Button>
          <Button busy={running} disabled={running} onClick={onConfirm}>
            {running ? "正在接入…" : "接入 Pelmora"}
          </Button>
        </>
      }
    >
      <div className="space-y-3 text-sm">
        <section>
          <h3 className="mb-1 text-xs font-medium text-muted-foreground">将会改动</h3>
          <ul className="list-disc space-y-0.5 pl-5">
            <li>{`${active} 条会话改由 Pelmora 承载，之后可正常打开`}</li>
            <li>其中使用了 Pelmora 未提供的模型的会话，将改用当前默认模型</li>
          </ul>
        </section>
        <section>
          <h3 className="mb-1 text-xs font-medium text-muted-foreground">不会改动</h3>
          <ul className="list-disc space-y-0.5 pl-5">
            <li>会话内容一个字都不会变动</li>
            {archived > 0 && <li>{`已归档的 ${archived} 条会话保持原样`}</li>}
            <li>本机配置与其余会话不受影响</li>
          </ul>
        </section>
        <p className="text-xs text-muted-foreground">
          接入后这些会话将消耗 Pelmora 算力，而不再使用您此前的账号。操作前会自动备份整个会话库。
        </p>
      </div>
    </ModalDialog>
  );
}

/** Sessions that still point at an earlier account or route, and cannot be opened until adopted. */
export function LegacySessionsRow() {
  const queryClient = useQueryClient();
  const count = useQuery({ queryKey: LEGACY_KEY, queryFn: CodexConfigApi.legacyThreadCount });
  const [adoption, setAdoption] = useState<Adoption | null>(null);
  const [dialog, setDialog] = useState(false);
  const [running, setRunning] = useState(false);
  const active = count.data?.active ?? 0;

  async function adopt() {
    setRunning(true);
    try {
      const answer = await CodexConfigApi.adoptLegacyThreads();
      setAdoption(
        answer.skipped
          ? { ok: false, reason: answer.skipped }
          : { ok: true, count: answer.migrated },
      );
    } catch (failure) {
      setAdoption({ ok: false, reason: reportFailure(failure, { path: "adoptLegacyThreads" }) });
    } finally {
      setRunning(false);
      setDialog(false);
      void queryClient.invalidateQueries({ queryKey: LEGACY_KEY });
    }
  }

  const action = (
    <Button variant="outline" size="small" disabled={running} onClick={() => setDialog(true)}>
      接入 Pelmora
    </Button>
  );
  let row = null;
  if (adoption?.ok) {
    row = (
      <CheckRow
        state="ok"
        label="历史会话"
        hint={`已接入 ${adoption.count} 条会话，现在可以直接打开这些会话。`}
      />
    );
  } else if (adoption) {
    row = (
      <CheckRow
        state="warn"
        label="历史会话"
        hint={`接入未完成：${adoption.reason}`}
        actions={action}
      />
    );
  } else if (active > 0) {
    row = (
      <CheckRow
        state="warn"
        label="历史会话"
        hint={`有 ${active} 条会话仍指向此前的账号或线路，当前无法打开。`}
        actions={action}
      />
    );
  }
  return (
    <>
      {row}
      {dialog && (
        <AdoptDialog
          active={active}
          archived={count.data?.archived ?? 0}
          running={running}
          onCancel={() => setDialog(false)}
          onConfirm={() => void adopt()}
        />
      )}
    </>
  );
}
