// HTTP plumbing shared by every call to the Stiltwork server: failures become ApiError with a
// plain-words explanation and a next step chosen by the failure's code, task ids are fresh per
// operation (a cancelled id stays cancelled on the server for an hour), and uploads report their
// progress.

export const API = '/api/editor/v1';

// Why the server says an operation failed: "canceled", "bad_input", "too_large", "out_of_memory",
// "io" or "internal"; '' for an answer without one (the server did not answer, an older server).
export type ErrorCode = 'canceled' | 'bad_input' | 'too_large' | 'out_of_memory' | 'io' | 'internal' | '';

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly advice: string,
    readonly cancelled = false,
    readonly code: ErrorCode = '',
  ) {
    super(message);
  }
}

const CODES: readonly ErrorCode[] = ['canceled', 'bad_input', 'too_large', 'out_of_memory', 'io', 'internal'];

// The server answers failures as {"message": text, "code": code}, the code in the header
// X-Error-Code as well; a few answer plain text with the header alone.
export async function errorFrom(res: Response, action: string): Promise<ApiError> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    // The body is optional.
  }
  return explain(res.status, messageOf(text), action, codeOf(text, res.headers.get('X-Error-Code')));
}

export function codeOf(body: string, header: string | null): ErrorCode {
  let code: unknown = header ?? '';
  try {
    const v = JSON.parse(body.trim());
    if (v && typeof v === 'object' && typeof v.code === 'string') code = v.code;
  } catch {
    // Plain text answer: the header alone.
  }
  return CODES.includes(code as ErrorCode) ? (code as ErrorCode) : '';
}

export function messageOf(body: string): string {
  const t = body.trim();
  if (!t) return '';
  try {
    const v = JSON.parse(t);
    if (v && typeof v === 'object' && typeof v.message === 'string') return v.message;
  } catch {
    // Plain text answer.
  }
  return t.length > 300 ? `${t.slice(0, 300)}…` : t;
}

export function explain(status: number, message: string, action: string, code: ErrorCode = ''): ApiError {
  const lower = message.toLowerCase();
  // Answers without a code (the server does not answer, an older server) are read by their words.
  const cancelled = code ? code === 'canceled' : lower.includes('request canceled') || lower.includes('operation canceled');
  if (cancelled) {
    return new ApiError(`${action} was cancelled.`, status, ADVICE.canceled, true, 'canceled');
  }
  if (status === 404) {
    return new ApiError(`${action} is not available.`, status, message && message !== 'Not Found' ? message : 'This server does not offer it yet, or the file it needs is gone. Slice again or update Stiltwork.');
  }
  if (status === 0) {
    return new ApiError(`${action} failed: the Stiltwork server does not answer.`, 0, 'Check that Stiltwork is still running, then try again. If you closed its window, start it again.');
  }
  const detail = message ? `: ${message}` : '';
  return new ApiError(`${action} failed${detail}.`, status, code ? ADVICE[code] : adviceFor(lower), false, code);
}

// The next step for each code; the message itself names what is wrong.
const ADVICE: Record<Exclude<ErrorCode, ''>, string> = {
  canceled: 'Start it again when you are ready.',
  bad_input: 'Change what the message names (the model, a setting or its range), then try again. A model that cannot be read: re-export it from your modelling program and open it again.',
  too_large: 'This is more than Stiltwork works on at once: choose a lower precision, fewer copies, points or holes, or a smaller model.',
  out_of_memory: 'The computer has not enough free memory for this: close other programs or work on fewer or smaller models, then try again.',
  io: 'A file or a printer did not answer as expected: check that the printer is switched on and on the same network and that the disk has room, then try again.',
  internal: 'Try again. If it keeps failing, restart Stiltwork.',
};

// Advice for an answer without a code, by its words.
function adviceFor(lower: string): string {
  if (lower.includes('cannot hollow')) return 'A model with holes in its surface has no inside to hollow: repair it under Health first. Otherwise choose a thinner wall or a finer precision.';
  if (lower.includes('cut short')) return 'The file is incomplete: download or copy it again, then open it.';
  if (lower.includes('cannot open') || lower.includes('holds no triangles')) return 'Check that the file is a complete STL, OBJ or 3MF model; re-export it from your modelling program and open it again.';
  if (lower.includes('upload') || lower.includes('parse') || lower.includes('mesh')) return 'Check that the file is a complete STL, OBJ or 3MF model; re-export it from your modelling program and open it again.';
  if (lower.includes('slice')) return 'Check that every model lies inside the build volume and the resin profile has a layer height, then slice again.';
  if (lower.includes('printer') || lower.includes('upload file') || lower.includes('dial') || lower.includes('connect')) return 'Check that the printer is switched on and on the same network, then try again.';
  if (lower.includes('format') || lower.includes('convert')) return 'Slice the plate again, then download once more; or choose another format.';
  return 'Try again. If it keeps failing, restart Stiltwork.';
}

export async function call(method: string, path: string, action: string, init: RequestInit = {}): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(API + path, { method, ...init });
  } catch (e) {
    if ((e as Error).name === 'AbortError') throw new ApiError(`${action} was cancelled.`, 0, '', true);
    throw explain(0, '', action);
  }
  if (!res.ok) throw await errorFrom(res, action);
  return res;
}

export async function getJSON<T>(path: string, action: string, init?: RequestInit): Promise<T> {
  const res = await call('GET', path, action, init);
  return (await res.json()) as T;
}

export async function postForm(path: string, form: FormData, action: string, init?: RequestInit): Promise<Response> {
  return call('POST', path, action, { body: form, ...init });
}

export function jsonFile(value: unknown, name: string): File {
  return new File([JSON.stringify(value)], name, { type: 'application/json' });
}

export function binaryFile(data: ArrayBuffer, name: string): File {
  return new File([data], name, { type: 'application/binary' });
}

let counter = 0;
export function newTaskId(kind: string): string {
  counter += 1;
  return `${kind}-${Date.now().toString(36)}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

export interface UploadOptions {
  onProgress?: (loaded: number, total: number) => void;
  signal?: AbortSignal;
}

// POST with upload progress (fetch cannot report it). Answers the response text.
export function postWithProgress(path: string, form: FormData, action: string, opts: UploadOptions = {}): Promise<string> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', API + path);
    xhr.upload.onprogress = (e) => opts.onProgress?.(e.loaded, e.lengthComputable ? e.total : 0);
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) resolve(xhr.responseText);
      else reject(explain(xhr.status, messageOf(xhr.responseText), action, codeOf(xhr.responseText, xhr.getResponseHeader('X-Error-Code'))));
    };
    xhr.onerror = () => reject(explain(0, '', action));
    xhr.onabort = () => reject(new ApiError(`${action} was cancelled.`, 0, '', true));
    opts.signal?.addEventListener('abort', () => xhr.abort());
    xhr.send(form);
  });
}

// Reads a download while counting bytes, for a progress line on big print files.
export async function readWithProgress(res: Response, onBytes: (n: number, total: number) => void): Promise<Blob> {
  const total = Number(res.headers.get('Content-Length') ?? 0);
  if (!res.body) return res.blob();
  const reader = res.body.getReader();
  const chunks: BlobPart[] = [];
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    n += value.length;
    onBytes(n, total);
  }
  return new Blob(chunks, { type: res.headers.get('Content-Type') ?? 'application/octet-stream' });
}

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
