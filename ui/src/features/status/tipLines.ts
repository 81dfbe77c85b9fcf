/** A tooltip of several lines, leaving out those that do not apply. */
export const tipLines = (...lines: (string | false | undefined)[]) =>
  lines.filter(Boolean).join("\n");
