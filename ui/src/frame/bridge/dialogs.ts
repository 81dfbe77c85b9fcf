import { invoke } from "./channel";

export interface FileFilter {
  name: string;
  /** Without the dot. */
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  /** The folder to start in, or the file name to suggest. */
  defaultPath?: string;
  filters?: FileFilter[];
}

async function chooseOne(options: DialogOptions & { directory?: true }): Promise<string | null> {
  const [path] = await invoke<string[]>("plugin:dialog|open", options);
  return path ?? null;
}

/** The system's file dialogs. Cancelling answers `null`, or no paths. */
export const dialogs = {
  chooseFile: (options: DialogOptions = {}) => chooseOne(options),
  chooseFolder: (options: Omit<DialogOptions, "filters"> = {}) =>
    chooseOne({ ...options, directory: true }),
  chooseFiles: (options: DialogOptions = {}) =>
    invoke<string[]>("plugin:dialog|open", { ...options, multiple: true }),
  chooseSavePath: (options: DialogOptions = {}) =>
    invoke<string | null>("plugin:dialog|save", options),
};
