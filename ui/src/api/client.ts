// HTTP plumbing shared by every call to the Stiltwork server: failures become ApiError with a
// plain-words explanation and a next step, task ids are fresh per operation (a cancelled id
// stays cancelled on the server for an hour), and uploads report their progress.

export const API = '/api/editor/v1';

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly advice: string,
    readonly cancelled = false,
  ) {
    super(message);
  }
}

// What the server says of a failure: its text, and what kind of failure it is.
export interface ErrorBody {
  message: string;
  // Machine-readable: "canceled", "bad_input", "too_large", "out_of_memory", "io", "internal";
  // "" when the answer has none (plain text, or a server from before codes).
  code: string;
}

// The server answers failures as {"message": text, "code": kind}, the code in the header
// X-Error-Code as well; a few answer plain text with the header alone.
export async function errorFrom(res: Response, action: string): Promise<ApiError> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    // The body is optional.
  }
  const body = errorBody(text);
  return explain(res.status, body.message, action, body.code || (res.headers.get('X-Error-Code') ?? ''));
}

export function errorBody(body: string): ErrorBody {
  const t = body.trim();
  if (!t) return { message: '', code: '' };
  try {
    const v = JSON.parse(t);
    if (v && typeof v === 'object' && typeof v.message === 'string') return { message: v.message, code: typeof v.code === 'string' ? v.code : '' };
  } catch {
    // Plain text answer.
  }
  return { message: t.length > 300 ? `${t.slice(0, 300)}…` : t, code: '' };
}

export function messageOf(body: string): string {
  return errorBody(body).message;
}

// The failure in plain words with a next step. The kind of failure comes from the answer's
// code; only an answer without one (plain text, an older server) is judged by its text.
export function explain(status: number, message: string, action: string, code = ''): ApiError {
  const lower = message.toLowerCase();
  if (code === 'canceled' || (!code && (lower.includes('request canceled') || lower.includes('operation canceled')))) {
    return new ApiError(`${action} was cancelled.`, status, 'Start it again when you are ready.', true);
  }
  if (status === 404) {
    return new ApiError(
      `${action} is not available.`,
      status,
      message && message !== 'Not Found' ? message : 'This server does not offer it yet, or the file it needs is gone. Slice again or update Stiltwork.',
    );
  }
  if (status === 0) {
    return new ApiError(
      `${action} failed: the Stiltwork server does not answer.`,
      0,
      'Check that Stiltwork is still running, then try again. If you closed its window, start it again.',
    );
  }
  const detail = message ? `: ${message}` : '';
  return new ApiError(`${action} failed${detail}.`, status, code ? adviceForCode(code, action) : adviceFor(lower));
}

// What the user can do about a failure of a kind, in what they were doing (the editor's own
// words for the action: "Opening head.stl", "Hollowing head", "Slicing", …).
export function adviceForCode(code: string, action: string): string {
  switch (code) {
    case 'bad_input':
      return adviceForInput(action);
    case 'too_large':
      return 'It is larger than Stiltwork takes at once: use fewer copies or models, a coarser precision, or a simpler model, then try again.';
    case 'out_of_memory':
      return 'The computer ran out of memory: close other programs, or work on fewer models or copies at once, then try again.';
    case 'io':
      return 'Stiltwork could not read or write a file it needs: check that the disk has room and its working folder can be written, then try again.';
    default:
      return 'Try again. If it keeps failing, restart Stiltwork.';
  }
}

function adviceForInput(action: string): string {
  const a = action.toLowerCase();
  if (a.startsWith('opening') || a.includes('loading') || a.includes('storing'))
    return 'Check that the file is a complete STL, OBJ or 3MF model; re-export it from your modelling program and open it again.';
  if (a.startsWith('hollow') || a.startsWith('drill'))
    return 'A model with holes in its surface has no inside to hollow: repair it under Health first. Otherwise choose a thinner wall or a finer precision.';
  if (a.includes('support')) return 'Check the support settings under Advanced, or repair the model under Health, then generate the supports again.';
  if (a.startsWith('slic')) return 'Check that every model lies inside the build volume and the resin profile has a layer height, then slice again.';
  if (a.includes('printer') || a.startsWith('sending')) return "Check the printer's address and settings, then try again.";
  if (a.includes('print file') || a.includes('convert') || a.includes('download'))
    return 'Slice the plate again, then download once more; or choose another format.';
  return 'Check the model and the settings of this step, then try again.';
}

function adviceFor(lower: string): string {
  if (lower.includes('cannot hollow'))
    return 'A model with holes in its surface has no inside to hollow: repair it under Health first. Otherwise choose a thinner wall or a finer precision.';
  if (lower.includes('cut short')) return 'The file is incomplete: download or copy it again, then open it.';
  if (lower.includes('cannot open') || lower.includes('holds no triangles'))
    return 'Check that the file is a complete STL, OBJ or 3MF model; re-export it from your modelling program and open it again.';
  if (lower.includes('upload') || lower.includes('parse') || lower.includes('mesh'))
    return 'Check that the file is a complete STL, OBJ or 3MF model; re-export it from your modelling program and open it again.';
  if (lower.includes('slice')) return 'Check that every model lies inside the build volume and the resin profile has a layer height, then slice again.';
  if (lower.includes('printer') || lower.includes('upload file') || lower.includes('dial') || lower.includes('connect'))
    return 'Check that the printer is switched on and on the same network, then try again.';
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
      else {
        const body = errorBody(xhr.responseText);
        reject(explain(xhr.status, body.message, action, body.code));
      }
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
