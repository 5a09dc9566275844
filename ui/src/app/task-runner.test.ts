import { describe, expect, it } from 'vitest';
import { poll } from './task-runner';

// Answers the given values one per read; an Error among them is thrown by that read.
function reader(values: (number | Error)[]) {
  let i = 0;
  const read = async () => {
    const v = values[Math.min(i++, values.length - 1)];
    if (v instanceof Error) throw v;
    return v;
  };
  return { read, reads: () => i };
}

describe('polling a server task', () => {
  it('ends at the answer that says it is the last, skipping a read that failed', async () => {
    const r = reader([10, new Error('busy'), 50, 100, 100]);
    const seen: number[] = [];
    await poll(
      r.read,
      (p) => {
        seen.push(p);
        return p === 100;
      },
      { interval: 0 },
    );
    expect(seen).toEqual([10, 50, 100]);
    expect(r.reads()).toBe(4);
  });

  it('fails with the last failure after as many failed reads in a row as allowed', async () => {
    const r = reader([10, new Error('a'), new Error('b'), new Error('gone')]);
    await expect(poll(r.read, () => false, { interval: 0, misses: 3 })).rejects.toThrow('gone');
  });

  it('stops when asked, without reading again', async () => {
    const r = reader([1]);
    let n = 0;
    await poll(r.read, () => void n++, { interval: 0, stop: () => n >= 2 });
    expect(n).toBe(2);
    expect(r.reads()).toBe(2);
  });
});
