import { describe, expect, it } from 'vitest';
import { errorBody, explain, messageOf } from './client';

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
    [
      'cannot open part.stl: the file is cut short: its header announces 1000 triangles, which take 50084 bytes, but the file has only 584 bytes',
      /incomplete: download or copy it again/,
    ],
    ['cannot open junk.obj: the file holds no faces an OBJ model is made of', /complete STL, OBJ or 3MF model/],
    ['the model holds no triangles: there is no mesh to show or slice', /complete STL, OBJ or 3MF model/],
  ])('%s', (message, advice) => {
    const e = explain(500, message, 'Opening a model');
    expect(e.advice).toMatch(advice);
    expect(e.advice).not.toMatch(/restart/);
  });
});

describe('failures by their code', () => {
  it('reads the code of the JSON error form', () => {
    expect(errorBody('{"message":"the mesh is too large","code":"too_large"}')).toEqual({ message: 'the mesh is too large', code: 'too_large' });
    expect(errorBody('{"message":"boom"}')).toEqual({ message: 'boom', code: '' });
    expect(errorBody('plain text')).toEqual({ message: 'plain text', code: '' });
  });

  it.each([
    // The code decides, whatever the text says: a cancel in other words, and text that only looks like one.
    ['canceled', 'the job was stopped', 'Hollowing head', true, /again when you are ready/],
    ['internal', 'request canceled by a peer', 'Hollowing head', false, /restart Stiltwork/],
    ['bad_input', 'the mesh has open edges', 'Hollowing head', false, /repair it under Health/],
    ['bad_input', 'cannot open part.stl', 'Opening part.stl', false, /complete STL, OBJ or 3MF/],
    ['too_large', 'too many triangles', 'Slicing', false, /fewer copies or models/],
    ['out_of_memory', 'allocation failed', 'Arranging', false, /ran out of memory/],
    ['io', 'cannot write layer 3', 'Slicing', false, /disk has room/],
  ])('%s: "%s"', (code, message, action, cancelled, advice) => {
    const e = explain(500, message, action, code);
    expect(e.cancelled).toBe(cancelled);
    expect(e.advice).toMatch(advice);
  });
});
