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

const open = (options: DialogOptions & { directory?: true; multiple?: true }) =>
  invoke<string[]>("plugin:dialog|open", { options });
const save = (options: DialogOptions) => invoke<string[]>("plugin:dialog|save", { options });
const first = (paths: string[]) => paths[0] ?? null;

/** The system's file dialogs. Cancelling answers `null`, or no paths. */
export const dialogs = {
  chooseFile: (options: DialogOptions = {}) => open(options).then(first),
  chooseFiles: (options: DialogOptions = {}) => open({ ...options, multiple: true }),
  chooseFolder: (options: Omit<DialogOptions, "filters"> = {}) =>
    open({ ...options, directory: true }).then(first),
  chooseSavePath: (options: DialogOptions = {}) => save(options).then(first),
};
