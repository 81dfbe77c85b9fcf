/** The command line that runs a program and kills it at the `when`th call of `systemCall`. */
export function killedAt(systemCall: string, when: number): string[] {
  const inject = `inject=${systemCall}:signal=KILL:when=${when}`;
  return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", `trace=${systemCall}`, "-e", inject];
}

/**
 * Runs `attempt` once for every call of `systemCall` that it makes, killed at that call, until it
 * gets through; `attempt` is given the command line to run the program under and answers whether
 * it got through. `afterKill` looks at what each kill left. Answers how often it was killed.
 */
export async function killAtEachStep(
  systemCall: string,
  attempt: (wrapper: string[]) => Promise<boolean>,
  afterKill: (step: string) => Promise<void>,
): Promise<number> {
  for (let kills = 0; ; ++kills) {
    if (await attempt(killedAt(systemCall, kills + 1))) return kills;
    await afterKill(`${systemCall} ${kills + 1}`);
  }
}
