import { sliceProgress, type SliceProgress } from '../api/routes';
import { ApiError, sleep } from '../api/client';

// Follows the slicing job until it ends: the server reports its state, so a finished job is
// shown at once and a failed one with its reason. Answers the adaptive layer heights, if any.
export async function followSlice(id: string, layerCount: number, t: { set(p: number | null, d?: string): void }, cancelled: () => boolean): Promise<number[] | null> {
  let heights: number[] | null = null;
  let misses = 0;
  for (;;) {
    if (cancelled()) return null;
    let p: SliceProgress;
    try {
      p = await sliceProgress(id);
      misses = 0;
    } catch (e) {
      // A busy or restarting server may miss an answer; ten seconds of silence is an error.
      if (++misses >= 40) throw e;
      await sleep(250);
      continue;
    }
    if (Array.isArray(p.thicknesses) && p.thicknesses.length === layerCount) heights = p.thicknesses.map(Number);
    const done = Number(p.layerID) || 0;
    const percent = Number(p.percentage) || 0;
    t.set(Math.min(99, 2 + percent * 0.97), `layer ${Math.min(done, layerCount).toLocaleString()} of ${layerCount.toLocaleString()}`);
    switch (p.state) {
      case 'done':
        return heights;
      case 'failed':
        throw new ApiError(`Slicing failed: ${p.error || 'the server gave no reason'}.`, 0, sliceFailureAdvice(p.error ?? ''));
      case 'cancelled':
        throw new ApiError('Slicing was cancelled.', 0, '', true);
      case 'none':
        throw new ApiError('The server no longer knows this slicing job.', 0, 'It was probably restarted; slice again.');
    }
    await sleep(250);
  }
}

// What the user can do about a slice job's error.
function sliceFailureAdvice(error: string): string {
  if (/renderer|canvas|divisible/i.test(error)) return "The printer's screen size does not suit its display mode; check the printer's configuration, then slice again.";
  if (/nothing to slice|empty|could not be read/i.test(error)) return 'The model has no usable triangles; open it again or repair it, then slice again.';
  return 'Check the printer and the resin settings, then slice again.';
}
