// The projects that the phone may see: other sessions, the projects that Codex knows on this
// computer, and other folders that the user chose.

import { FolderPlus, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button, Card, Switch } from "@/controls";
import { dialogs } from "@/frame/bridge";
import { type AllowedProject, type CodexProject, tessaryApi } from "./commands";
import { standbyFailureText } from "./failures";
import { SCRATCH_ID, SCRATCH_NAME } from "./projects";
import { projects } from "./standby";

/** A project's name, and its folder beneath; either may be cut short, and reads whole on hover. */
function ProjectName({ project }: { project: { name: string; path: string } }) {
  return (
    <div className="min-w-0">
      <div className="truncate" title={project.name}>
        {project.name}
      </div>
      <div className="truncate font-mono text-xs text-muted-foreground" title={project.path}>
        {project.path}
      </div>
    </div>
  );
}

/** A Codex project with the real folder that an allowed entry of it holds: Codex may name it
 * through a link or with a trailing separator, while an added folder is stored canonical. */
type CodexCandidate = CodexProject & { folder: string };

const withFolders = (found: CodexProject[]): Promise<CodexCandidate[]> =>
  Promise.all(
    found.map(async (project) => ({
      ...project,
      folder: await tessaryApi.canonicalDir(project.path).catch(() => project.path),
    })),
  );

/** The allowed entry of a Codex project, by the folder as Codex names it or as it really is. */
const entryOf = (folders: AllowedProject[], project: CodexCandidate) =>
  folders.find((p) => p.path === project.path || p.path === project.folder);

export function ProjectsCard({ onError }: { onError(message: string): void }) {
  const [allowed, setAllowed] = useState<AllowedProject[]>([]);
  const [codex, setCodex] = useState<CodexCandidate[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);

  const load = useCallback(async () => {
    setListError(null);
    const [list, found] = await Promise.allSettled([
      projects.listAllowedProjects(),
      tessaryApi.codexProjects().then(withFolders),
    ]);
    if (list.status === "fulfilled") setAllowed(list.value);
    else onError(standbyFailureText(list.reason));
    if (found.status === "fulfilled") setCodex(found.value);
    else {
      setCodex([]);
      setListError(standbyFailureText(found.reason));
    }
  }, [onError]);
  useEffect(() => void load(), [load]);

  async function run(key: string, work: () => Promise<AllowedProject[]>, inline = false) {
    setBusyKey(key);
    try {
      setAllowed(await work());
    } catch (error) {
      if (inline) setListError(standbyFailureText(error));
      else onError(standbyFailureText(error));
    } finally {
      setBusyKey(null);
    }
  }
  async function pick() {
    const path = await dialogs.chooseFolder({ title: "选择允许手机访问的项目文件夹" });
    if (path) await run("picker", () => projects.addAllowedProject(path));
  }

  const scratchOn = allowed.some((p) => p.id === SCRATCH_ID);
  const folders = allowed.filter((p) => p.id !== SCRATCH_ID);
  const codexPaths = new Set((codex ?? []).flatMap((p) => [p.path, p.folder]));
  const others = folders.filter((p) => !codexPaths.has(p.path));
  return (
    <Card
      title="手机可访问的项目"
      description={folders.length > 0 ? `${folders.length} 个` : undefined}
      actions={
        <div className="flex gap-2">
          <Button size="small" variant="ghost" title="刷新本机项目" onClick={() => void load()}>
            <RefreshCw /> 刷新
          </Button>
          <Button
            size="small"
            variant="outline"
            disabled={busyKey === "picker"}
            onClick={() => void pick()}
          >
            <FolderPlus /> 选择其他文件夹
          </Button>
        </div>
      }
    >
      <div className="space-y-4 text-sm">
        <div className="flex items-start justify-between gap-4">
          <div>
            <div className="font-medium">{SCRATCH_NAME}</div>
            <p className="text-xs text-muted-foreground">
              允许手机开不指定项目的会话，等同于在 ChatGPT
              里点「新对话」。这些会话的工作目录是任务程序
              自己的临时对话目录，不指向您的任何项目文件夹；开启后，您在电脑上开的那些无项目会话也会出现在手机上。
            </p>
          </div>
          <Switch
            aria-label={`允许手机开${SCRATCH_NAME}`}
            checked={scratchOn}
            disabled={busyKey === "scratch"}
            onChange={(on) => void run("scratch", () => projects.setScratchAllowed(on), true)}
          />
        </div>
        <div>
          <div className="font-medium">从本机项目中选择</div>
          <p className="text-xs text-muted-foreground">
            只有勾选的项目会出现在手机端。项目与上面的{SCRATCH_NAME}
            都没有开启时，手机将无法向这台电脑派发任务。
          </p>
          {listError && <p className="pt-1 text-xs text-destructive">{listError}</p>}
          {codex === null ? (
            <p className="pt-2 text-xs text-muted-foreground">正在读取本机项目</p>
          ) : codex.length === 0 ? (
            <p className="pt-2 text-xs text-muted-foreground">
              还没有发现本机项目。可以先在 ChatGPT 打开项目，或选择其他文件夹。
            </p>
          ) : (
            <ul className="divide-y pt-1">
              {codex.map((project) => {
                const entry = entryOf(folders, project);
                const key = `codex:${project.path}`;
                return (
                  <li key={project.path} className="flex items-center justify-between gap-4 py-2">
                    <ProjectName project={project} />
                    <Switch
                      aria-label={`允许手机访问 ${project.name}`}
                      checked={entry !== undefined}
                      disabled={busyKey === key}
                      onChange={(on) => {
                        if (on) void run(key, () => projects.addAllowedProject(project.path));
                        else if (entry)
                          void run(key, () => projects.removeAllowedProject(entry.id));
                      }}
                    />
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        {others.length > 0 && (
          <div>
            <div className="font-medium">其他已授权文件夹</div>
            <ul className="divide-y pt-1">
              {others.map((project) => (
                <li key={project.id} className="flex items-center justify-between gap-4 py-2">
                  <ProjectName project={project} />
                  <Button
                    size="small"
                    variant="ghost"
                    title="移除"
                    aria-label="移除"
                    disabled={busyKey === `custom:${project.id}`}
                    onClick={() =>
                      void run(`custom:${project.id}`, () =>
                        projects.removeAllowedProject(project.id),
                      )
                    }
                  >
                    <Trash2 />
                  </Button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </Card>
  );
}
