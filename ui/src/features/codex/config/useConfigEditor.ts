import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { reportFailure } from "@/frame/service";
import { CodexConfigApi, type ConfigEditorFile } from "../commands";
import { markRestartNeeded } from "../restartNotice";

export interface ConfigEditorState {
  open: boolean;
  loading: boolean;
  saving: boolean;
  file: ConfigEditorFile | null;
  error: string | null;
}

const CLOSED: ConfigEditorState = {
  open: false,
  loading: false,
  saving: false,
  file: null,
  error: null,
};

/** Opening, editing and saving config.toml in the raw editor. */
export function useConfigEditor() {
  const queryClient = useQueryClient();
  const [state, setState] = useState<ConfigEditorState>(CLOSED);
  const patch = (change: Partial<ConfigEditorState>) =>
    setState((current) => ({ ...current, ...change }));

  async function open() {
    setState({ ...CLOSED, open: true, loading: true });
    try {
      const file = await CodexConfigApi.readConfigEditor();
      // A text area holds line feeds only, and the search counts in its text. The back end puts
      // a file's CR LF back when it saves.
      patch({ file: { ...file, content: file.content.replace(/\r\n/g, "\n") }, loading: false });
    } catch (error) {
      patch({ error: reportFailure(error, { path: "read_codex_config_editor" }), loading: false });
    }
  }

  async function save() {
    const file = state.file;
    if (!file || state.saving) return;
    patch({ saving: true, error: null });
    try {
      await CodexConfigApi.saveConfigEditor({
        expectedHash: file.expectedHash,
        content: file.content,
      });
      markRestartNeeded();
      setState(CLOSED);
      void queryClient.invalidateQueries({ queryKey: ["codex-config-snapshot"] });
    } catch (error) {
      patch({ error: reportFailure(error, { path: "save_codex_config_editor" }), saving: false });
    }
  }

  return {
    state,
    open,
    save,
    change: (content: string) =>
      setState((current) =>
        current.file ? { ...current, file: { ...current.file, content } } : current,
      ),
    close: () => setState(CLOSED),
  };
}
