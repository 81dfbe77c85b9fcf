// The service's announcement HTML, cut down to what an announcement needs before it is shown.
// The page may call every back-end command, so nothing of the HTML may run, load a frame or style
// the rest of the window: only these elements and attributes pass.

import DOMPurify from "dompurify";

export const ANNOUNCEMENT_ACTIONS = [
  "check-update",
  "open-billing",
  "open-usage",
  "open-connection",
] as const;
export type AnnouncementAction = (typeof ANNOUNCEMENT_ACTIONS)[number];

const ELEMENTS = [
  ...["p", "h2", "h3", "ul", "ol", "li", "blockquote", "pre", "code", "br", "hr"],
  ...["strong", "b", "em", "i", "u", "s", "span", "a", "img", "button"],
];
const ATTRIBUTES = ["href", "src", "alt", "title", "data-announcement-action"];

const purifier = DOMPurify();
purifier.addHook("uponSanitizeAttribute", (_node, data) => {
  if (
    data.attrName === "data-announcement-action" &&
    !(ANNOUNCEMENT_ACTIONS as readonly string[]).includes(data.attrValue)
  ) {
    data.keepAttr = false;
  }
});

// A control that names its form belongs to it wherever it stands, and goes with it.
purifier.addHook("uponSanitizeElement", (node) => {
  if (node instanceof Element && node.hasAttribute("form")) node.remove();
});

/** Safe to put into the page as it is. */
export function sanitizeAnnouncementHtml(html: string): string {
  return purifier.sanitize(html, {
    ALLOWED_TAGS: ELEMENTS,
    ALLOWED_ATTR: ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
    // A form that is dropped takes its controls and their labels along.
    ADD_FORBID_CONTENTS: ["form"],
    // Its value is checked by the hook above, not as an address.
    ADD_URI_SAFE_ATTR: ["data-announcement-action"],
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
  });
}

export function actionOf(element: Element): AnnouncementAction | null {
  const value = element.getAttribute("data-announcement-action");
  return (ANNOUNCEMENT_ACTIONS as readonly string[]).includes(value ?? "")
    ? (value as AnnouncementAction)
    : null;
}
