import { cancelTask, taskProgress } from '../api/routes';
import { newTaskId, sleep } from '../api/client';
import type { Tasks } from './feedback';

// Runs one server operation under a fresh task id with a progress bar and a Cancel button; the
// bar follows the server's progress of that id. Cancelling aborts the request and tells the
// server, which stops at its next check and answers the cancellation.
export async function serverTask<T>(tasks: Tasks, label: string, run: (taskId: string, signal: AbortSignal) => Promise<T>, kind = 'mesh'): Promise<T> {
  const id = newTaskId(kind);
  const ctrl = new AbortController();
  const t = tasks.start(label, () => {
    ctrl.abort();
    void cancelTask(id);
  });
  let finished = false;
  void (async () => {
    while (!finished) {
      await sleep(250);
      try {
        const p = await taskProgress(id);
        if (!finished) t.set(Math.min(p, 100));
      } catch {
        // Only the bar would lag.
      }
    }
  })();
  t.set(0);
  try {
    return await run(id, ctrl.signal);
  } finally {
    finished = true;
    t.done();
  }
}
