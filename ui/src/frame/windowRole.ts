/** Every window loads the same page; the query parameter "window" says what it is for. */
export type WindowRole = "main" | "pet" | "pet-tasks";

const CLASSES: Record<WindowRole, string[]> = {
  main: [],
  pet: ["desktop-pet-window"],
  "pet-tasks": ["desktop-pet-window", "desktop-pet-task-window"],
};

export function readWindowRole(): WindowRole {
  const role = new URLSearchParams(location.search).get("window");
  return role === "pet" || role === "pet-tasks" ? role : "main";
}

/** Tells the style sheet which window this is. */
export function markWindowRole(role: WindowRole): void {
  document.documentElement.classList.add(...CLASSES[role]);
  document.body.classList.add(...CLASSES[role]);
}
