import { createContext, type ReactNode, useContext, useMemo, useState } from "react";
import { storedText } from "@/frame/storage";

/** The languages on offer, each with its own name for itself. */
export const LANGUAGES = { zh: "中文" } as const;
export type Lang = keyof typeof LANGUAGES;

const chosen = storedText("lang");
const isLang = (code: string): code is Lang => Object.hasOwn(LANGUAGES, code);

export function storedLang(): Lang {
  const code = chosen.read();
  return code !== null && isLang(code) ? code : "zh";
}

export interface LanguageChoice {
  lang: Lang;
  setLang(lang: Lang): void;
}

const LanguageContext = createContext<LanguageChoice | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [lang, setCurrent] = useState(storedLang);
  const choice = useMemo<LanguageChoice>(
    () => ({
      lang,
      setLang(next) {
        chosen.write(next);
        document.documentElement.lang = next;
        setCurrent(next);
      },
    }),
    [lang],
  );
  return <LanguageContext.Provider value={choice}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageChoice {
  const choice = useContext(LanguageContext);
  if (!choice) throw new Error("useI18n 必须在 I18nProvider 内使用");
  return choice;
}
