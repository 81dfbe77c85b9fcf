import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { GatewayApi } from "@/features/gateway/commands";
import {
  type PetPanelInput,
  type PetTaskTitle,
  petCommands,
  petEvents,
  type RolloutTaskEvent,
} from "./commands";
import { attentionMark, panelInput } from "./panelInput";
import {
  initialTracker,
  mapRollout,
  nextPetTaskExpiry,
  prunePetTasks,
  ProxyRequests,
  reducePetTask,
  removePetTask,
  shiftPetTasks,
  sortedPetTasks,
  TIMER_SLACK_MS,
  titlePetTask,
  type TrackerState,
} from "./tracker";

/** How far the system clock may step back before the tracker's times are moved with it. */
const CLOCK_STEP_MS = 1000;

/**
 * Tells how far the system clock was put back since the last call (0 when it was not), measured
 * against the monotonic clock.
 */
function clockStepBack(): () => number {
  let last = { wall: Date.now(), mono: performance.now() };
  return () => {
    const now = { wall: Date.now(), mono: performance.now() };
    // In whole milliseconds, as the tasks' times are (the monotonic clock gives fractions).
    const step = Math.round(now.wall - last.wall - (now.mono - last.mono));
    last = now;
    return step < -CLOCK_STEP_MS ? step : 0;
  };
}

/** Reloads all recent titles, one load at a time; asks made meanwhile share one more load. */
export function coalescedReload(load: () => Promise<void>): () => void {
  let running = false;
  let again = false;
  const run = () => {
    running = true;
    again = false;
    void load().finally(() => {
      running = false;
      if (again) run();
    });
  };
  return () => {
    if (running) again = true;
    else run();
  };
}

function submitPanel(input: string) {
  petCommands
    .updateTaskPanel(JSON.parse(input) as PetPanelInput)
    .catch((error) => console.error("Failed to update Desktop pet task panel", error));
}

/** The overlay's task tracker: follows both event streams and keeps the task panel filled. */
export function usePetTaskTracker() {
  const [tracker, setTracker] = useState<TrackerState>(initialTracker);
  const [titles, setTitles] = useState<ReadonlyMap<string, PetTaskTitle>>(new Map());
  const [expanded, setExpanded] = useState(true);
  const [now, setNow] = useState(() => Date.now());
  const titlesRef = useRef(titles);
  // The tasks' times and the events' own are on the system clock. When it is put back, the times
  // kept go back with it: the stale-event rule would otherwise turn away every event of a task
  // until the clock caught up with its last update, leaving a finished turn "working", and a
  // finished row or an outcome would stay on screen as much longer.
  const [stepBack] = useState(clockStepBack);
  const shifted = useRef(0);
  const followClock = useCallback(() => {
    const step = stepBack();
    if (!step) return;
    shifted.current += step;
    setNow((at) => at + step);
    setTracker((state) => shiftPetTasks(state, step));
  }, [stepBack]);

  useEffect(() => {
    let stopped = false;
    const apply = (change: (state: TrackerState) => TrackerState) => {
      if (stopped) return;
      followClock();
      setTracker(change);
    };
    const merge = (records: PetTaskTitle[]) => {
      if (stopped || !records.length) return;
      const next = new Map(titlesRef.current);
      for (const record of records) next.set(record.threadHash, record);
      titlesRef.current = next;
      setTitles(next);
    };
    const titleOf = (hash: string) => titlesRef.current.get(hash)?.title ?? null;
    const reloadTitles = coalescedReload(() =>
      petCommands
        .taskTitles(null)
        .then(merge)
        .catch((error) => console.error("Failed to refresh Desktop pet task titles", error)),
    );

    const onRollout = (event: RolloutTaskEvent) => {
      const cached = titleOf(event.threadHash);
      const mapped = mapRollout(event, Date.now(), cached);
      if (!mapped) return;
      apply((state) => reducePetTask(state, mapped));
      if (cached !== null) return;
      petCommands
        .taskTitles(event.threadId)
        .then((records) => {
          merge(records);
          const title = records.find((record) => record.threadHash === event.threadHash)?.title;
          // Only the title: a task that ended or went meanwhile stays as it is.
          if (title) apply((state) => titlePetTask(state, mapped.taskKey, title));
        })
        .catch((error) => console.error("Failed to resolve Desktop pet task title", error));
    };

    const requests = new ProxyRequests();
    const unsubscribe = [
      petEvents.onRollout(onRollout),
      GatewayApi.onRequestEvent((event) => {
        const mapped = requests.map(event, Date.now(), titleOf);
        if (!mapped) return;
        apply((state) => reducePetTask(state, mapped));
        if (mapped.threadHash && !titlesRef.current.has(mapped.threadHash)) reloadTitles();
      }),
      petEvents.onPanelExpanded((value) => !stopped && setExpanded(value)),
      petEvents.onTaskDismissed((key) => apply((state) => removePetTask(state, key))),
    ];
    (async () => {
      merge(await petCommands.taskTitles(null));
      try {
        for (const event of await petCommands.activeTasks()) onRollout(event);
      } catch (error) {
        console.error("Failed to restore active Desktop pet tasks", error);
      }
    })().catch((error) => console.error("Failed to initialize Desktop pet", error));
    return () => {
      stopped = true;
      for (const stop of unsubscribe) stop();
    };
  }, [followClock]);

  // Prunes when the next outcome or finished task runs out.
  useEffect(() => {
    const expiry = nextPetTaskExpiry(tracker);
    if (expiry === null) return;
    const timer = setTimeout(
      () => {
        followClock();
        const at = Date.now();
        setNow(at);
        setTracker((state) => prunePetTasks(state, at));
      },
      Math.max(expiry - Date.now(), 0) + TIMER_SLACK_MS,
    );
    return () => clearTimeout(timer);
  }, [tracker, followClock]);

  const tasks = useMemo(() => sortedPetTasks(tracker, Math.max(now, Date.now())), [tracker, now]);

  // The panel opens for the first task, and for every new failure or wait.
  const count = tasks.length;
  // A failure seen before the clock went back is no new one.
  const attention = attentionMark(tasks, shifted.current);
  const seen = useRef({ count: 0, attention: "" });
  useEffect(() => {
    const before = seen.current;
    seen.current = { count, attention };
    if ((before.count === 0 && count > 0) || (attention && attention !== before.attention)) {
      setExpanded(true);
    }
  }, [count, attention]);

  const input = useMemo(() => panelInput(tasks, titles, expanded), [tasks, titles, expanded]);
  const sent = JSON.stringify(input);
  const latest = useRef(sent);
  latest.current = sent;
  useEffect(() => {
    submitPanel(sent);
  }, [sent]);
  // The back end does not lay the panel out when it shows the pet again, so the tasks go to it once
  // more whenever the pet reappears: a pet switched back on would otherwise stand without its
  // panel until its tasks next changed.
  useEffect(() => {
    const onVisibility = () => !document.hidden && submitPanel(latest.current);
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);

  return { state: tracker.state, tasks };
}
