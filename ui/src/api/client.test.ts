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

describe('advice for files that cannot be opened', () => {
  it.each([
    ['cannot open part.stl: the file is cut short: its header announces 1000 triangles, which take 50084 bytes, but the file has only 584 bytes', /incomplete: download or copy it again/],
    ['cannot open junk.obj: the file holds no faces an OBJ model is made of', /complete STL, OBJ or 3MF model/],
    ['the model holds no triangles: there is no mesh to show or slice', /complete STL, OBJ or 3MF model/],
  ])('%s', (message, advice) => {
    const e = explain(500, message, 'Opening a model');
    expect(e.advice).toMatch(advice);
    expect(e.advice).not.toMatch(/restart/);
  });
});
