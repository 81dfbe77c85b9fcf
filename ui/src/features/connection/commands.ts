import { invoke } from "@/frame/bridge";

/** What `codex doctor` observed of the network environment that Codex runs in. */
export interface DoctorSummary {
  available: boolean;
  /** "app" for the desktop app's own Codex, "cli" for the terminal's. */
  source?: string | null;
  codexVersion?: string | null;
  schemaVersion?: string | null;
  /** [name, value] pairs. */
  details: [string, string][];
}

export const connectionApi = {
  doctorSummary: () => invoke<DoctorSummary>("codex_doctor_summary"),
};
