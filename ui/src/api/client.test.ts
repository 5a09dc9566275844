import { describe, expect, it } from 'vitest';
import { codeOf, explain, messageOf } from './client';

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

describe('failures read by their code', () => {
  it('reads the code of the JSON error form, else of the header', () => {
    expect(codeOf('{"message":"request canceled","code":"canceled"}', null)).toBe('canceled');
    expect(codeOf('URL format is wrong', 'bad_input')).toBe('bad_input');
    expect(codeOf('{"message":"x","code":"no such code"}', 'io')).toBe('');
    expect(codeOf('{"message":"x"}', null)).toBe('');
  });

  it.each([
    // The code decides, whatever the words say.
    ['request canceled', 'canceled', 'Slicing was cancelled.', true, /Start it again/],
    ['stopped', 'canceled', 'Slicing was cancelled.', true, /Start it again/],
    ['no request canceled here', 'bad_input', 'Slicing failed: no request canceled here.', false, /Change what the message names/],
    ['at most 1000 holes can be drilled at once, not 1001', 'too_large', 'Slicing failed: at most 1000 holes can be drilled at once, not 1001.', false, /more than Stiltwork works on/],
    ['not enough memory for this request', 'out_of_memory', 'Slicing failed: not enough memory for this request.', false, /not enough free memory/],
    ['could not upload file onto printer: refused', 'io', 'Slicing failed: could not upload file onto printer: refused.', false, /printer is switched on/],
    ['Internal Server Error', 'internal', 'Slicing failed: Internal Server Error.', false, /restart Stiltwork/],
  ] as const)('"%s" with code %s', (message, code, title, cancelled, advice) => {
    const e = explain(500, message, 'Slicing', code);
    expect(e.message).toBe(title);
    expect(e.cancelled).toBe(cancelled);
    expect(e.code).toBe(code);
    expect(e.advice).toMatch(advice);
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
