import { describe, expect, it } from 'vitest';
import { explain, messageOf } from './client';

describe('server failures in plain words', () => {
  it('reads the message of the JSON error form and of plain text answers', () => {
    expect(messageOf('{"message":"could not slice STL file: boom"}')).toBe('could not slice STL file: boom');
    expect(messageOf('URL format is wrong')).toBe('URL format is wrong');
    expect(messageOf('  ')).toBe('');
  });

  it.each([
    [500, 'request canceled', 'Slicing was cancelled.', true],
    [500, 'operation canceled', 'Slicing was cancelled.', true],
    [500, 'could not slice STL file: Boundary not exists.', 'Slicing failed: could not slice STL file: Boundary not exists..', false],
    [0, '', 'Slicing failed: the Stiltwork server does not answer.', false],
    [404, 'Not Found', 'Slicing is not available.', false],
  ])('status %i "%s"', (status, message, title, cancelled) => {
    const e = explain(status, message, 'Slicing');
    expect(e.message).toBe(title);
    expect(e.cancelled).toBe(cancelled);
    if (!cancelled) expect(e.advice.length).toBeGreaterThan(10);
  });
});
