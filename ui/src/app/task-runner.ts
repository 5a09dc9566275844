import { cancelTask, taskProgress } from '../api/routes';
import { newTaskId, sleep } from '../api/client';
import type { TaskHandle, Tasks } from '../ui/feedback';

// Every long operation on the server runs under a task id the editor chooses: the server
// reports its progress under that id and stops at its next check once the id is cancelled.
// This is the one place that polls such a task and cancels it.

export interface RunningTask {
  readonly id: string;
  // Aborted by the task's Cancel button: requests made for the task should take it.
  readonly signal: AbortSignal;
  readonly cancelled: boolean;
  // The bar and its detail line (percent 0 to 100, null for "busy").
  set(percent: number | null, detail?: string): void;
}

export interface RunOptions {
  // The prefix of the task id (the server's log shows it).
  kind?: string;
  // How the server's progress (0 to 100) shows on the bar; null leaves the bar as it is.
  // Without it the bar shows the progress as it comes.
  progress?: (percent: number) => { percent: number; detail?: string } | null;
  // Without a Cancel button (the operation cannot be stopped halfway).
  noCancel?: boolean;
  // An id made before (a task whose progress is followed under that id).
  id?: string;
}

export interface PollOptions {
  interval?: number; // ms between answers
  stop?: () => boolean; // asked before every read: true ends the polling
  // Consecutive failed reads that end the polling with the last failure; without it a failed
  // read is skipped (only the progress it carried would lag).
  misses?: number;
}

// Reads `read` until `each` says the answer is the last one (true) or `stop()` says so.
export async function poll<P>(read: () => Promise<P>, each: (p: P) => boolean | void, opts: PollOptions = {}): Promise<void> {
  const interval = opts.interval ?? 250;
  const stop = opts.stop ?? (() => false);
  let misses = 0;
  for (;;) {
    if (stop()) return;
    let p: P;
    try {
      p = await read();
      misses = 0;
    } catch (e) {
      if (opts.misses && ++misses >= opts.misses) throw e;
      await sleep(interval);
      continue;
    }
    if (stop()) return;
    if (each(p) === true) return;
    await sleep(interval);
  }
}

// Follows the server's progress of a task id (0 to 100) while `stop()` is false.
export function followProgress(id: string, each: (percent: number) => void, stop: () => boolean, interval = 250): Promise<void> {
  return poll(
    () => taskProgress(id),
    (p) => void each(Math.min(p, 100)),
    { stop, interval },
  );
}

// Runs one server operation under a fresh task id with a progress bar and a Cancel button; the
// bar follows the server's progress of that id. Cancelling aborts the request and tells the
// server, which stops at its next check and answers the cancellation.
export async function runTask<T>(tasks: Tasks, label: string, work: (task: RunningTask) => Promise<T>, opts: RunOptions = {}): Promise<T> {
  const id = opts.id ?? newTaskId(opts.kind ?? 'mesh');
  const ctrl = new AbortController();
  let cancelled = false;
  const handle: TaskHandle = tasks.start(
    label,
    opts.noCancel
      ? undefined
      : () => {
          cancelled = true;
          ctrl.abort();
          void cancelTask(id);
        },
  );
  let finished = false;
  const show = opts.progress ?? ((p: number): { percent: number; detail?: string } => ({ percent: p }));
  void followProgress(
    id,
    (p) => {
      const s = show(p);
      if (s) handle.set(s.percent, s.detail);
    },
    () => finished,
  );
  handle.set(0);
  const task: RunningTask = {
    id,
    signal: ctrl.signal,
    get cancelled() {
      return cancelled;
    },
    set: (percent, detail) => handle.set(percent, detail),
  };
  try {
    return await work(task);
  } finally {
    finished = true;
    handle.done();
  }
}
