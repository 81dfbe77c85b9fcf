import { useMemo } from "react";
import { type Lang, type LanguageChoice, storedLang, useLanguage } from "./language";
import { sharedTexts } from "./shared";

export { I18nProvider, type Lang, LANGUAGES } from "./language";

type Dictionary = Record<string, string>;
type Value = string | number | boolean;

/** The names of a text's "{name}" placeholders. */
type Placeholder<Text> = Text extends `${string}{${infer Name}}${infer Rest}`
  ? Name | Placeholder<Rest>
  : never;

type Variables<Text> = [Placeholder<Text>] extends [never]
  ? []
  : [variables: Record<Placeholder<Text>, Value>];

/** Gives the text of a key. It takes exactly the variables that the text names. */
export type Translate<D> = <Key extends keyof D & string>(
  key: Key,
  ...variables: Variables<D[Key]>
) => string;

export interface Texts<D> {
  /** For code outside components; looks the text up in the stored language. */
  translate: Translate<D>;
  useI18n(): LanguageChoice & { t: Translate<D> };
}

/** Fills in one pass, so that braces inside a value are never taken for a placeholder. */
function fill(text: string, variables: Record<string, Value>): string {
  return text.replace(/\{(\w+)\}/g, (placeholder, name: string) =>
    Object.hasOwn(variables, name) ? String(variables[name]) : placeholder,
  );
}

/**
 * Declares the texts of one feature, in its `texts.ts`:
 *
 *     export const { translate, useI18n } = defineTexts({ "login.failed": "登录失败:{error}" });
 *
 * The lookups know these texts and the shared ones; any other key, and a missing or misspelt
 * variable, is a compile error.
 */
export function defineTexts<const Own extends Dictionary>(
  zh: Own,
): Texts<Own & typeof sharedTexts> {
  const dictionaries: Record<Lang, Dictionary> = { zh: { ...sharedTexts, ...zh } };
  const lookUp = (lang: Lang, key: string, variables = {}) =>
    fill(dictionaries[lang][key] ?? key, variables);

  return {
    translate: (key, ...[variables]) => lookUp(storedLang(), key, variables),
    useI18n() {
      const choice = useLanguage();
      return useMemo(
        () => ({ ...choice, t: (key, ...[variables]) => lookUp(choice.lang, key, variables) }),
        [choice],
      );
    },
  };
}

/** The lookups for code that needs only the shared texts. */
export const { translate, useI18n } = defineTexts({});
