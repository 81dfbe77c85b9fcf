import { labFlag, setLabFlag } from "@/features/more/labFlags";
import { petCommands } from "./commands";

export const PET_FLAG = "pet";

/** Takes the back end's word for whether the pet is on; keeps the flag when it cannot be had. */
export async function syncPetEnabledFlag(): Promise<void> {
  try {
    setLabFlag(PET_FLAG, await petCommands.desktopStatus());
  } catch {
    // The flag stays as it was.
  }
}

/** Shows the change at once, and puts the flag back when the back end refuses it. */
export async function setPetEnabled(enabled: boolean): Promise<void> {
  setLabFlag(PET_FLAG, enabled);
  try {
    setLabFlag(PET_FLAG, await petCommands.setDesktopEnabled(enabled));
  } catch (error) {
    setLabFlag(PET_FLAG, !enabled);
    throw error;
  }
}

export const petFlag = () => labFlag(PET_FLAG);
