import { openStoreFile } from "@/frame/bridge";
import { perUserKey } from "./current";

const openSettings = () => openStoreFile("settings.json", { autoSave: true });

/**
 * A value in "settings.json" that each user has for themselves. The back end keeps keys of its own
 * in that file. What was stored under the bare name goes to the first user who reads it.
 */
export function userSetting(name: string) {
  const currentKey = (user?: string | null) =>
    user ? `${name}.${user}` : (perUserKey(name)() ?? name);
  return {
    /** `user` names whose value it is, where that is not the signed-in user. */
    async read(user?: string | null): Promise<unknown> {
      const key = currentKey(user);
      const settings = await openSettings();
      const own = await settings.get(key);
      if (own != null || key === name) return own;

      const inherited = await settings.get(name);
      if (inherited == null) return undefined;
      await settings.set(key, inherited);
      await settings.delete(name);
      await settings.save();
      return inherited;
    },

    async write(value: unknown, user?: string | null): Promise<void> {
      const key = currentKey(user);
      await (await openSettings()).set(key, value);
    },
  };
}
