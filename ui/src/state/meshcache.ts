// A copy of every model's raw packed mesh in the browser (IndexedDB), keyed by its mesh id. The
// server's object store is emptied when the server starts again; with this copy a reload puts
// the plate back by storing the meshes again under their old ids. Support answers (the planned
// structures, megabytes for thousands of heads, more than localStorage holds) are kept beside
// them by their key, so the plate's text in localStorage only names them.
const DB = 'stiltwork';
const STORE = 'meshes';
const ANSWERS = 'answers';

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB, 2);
    req.onupgradeneeded = () => {
      for (const name of [STORE, ANSWERS]) if (!req.result.objectStoreNames.contains(name)) req.result.createObjectStore(name);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

let db: Promise<IDBDatabase> | null = null;
function database(): Promise<IDBDatabase> {
  db ??= open().catch((e) => {
    db = null;
    throw e;
  });
  return db;
}

function run<T>(mode: IDBTransactionMode, fn: (s: IDBObjectStore) => IDBRequest, store = STORE): Promise<T> {
  return database().then(
    (d) =>
      new Promise<T>((resolve, reject) => {
        const tx = d.transaction(store, mode);
        const req = fn(tx.objectStore(store));
        tx.oncomplete = () => resolve(req.result as T);
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error);
      }),
  );
}

export async function cacheMesh(meshUUID: string, data: ArrayBuffer): Promise<void> {
  try {
    await run('readwrite', (s) => s.put(data, meshUUID));
  } catch {
    // Without the copy only the server-restart case is lost.
  }
}

export async function cachedMesh(meshUUID: string): Promise<ArrayBuffer | null> {
  try {
    const v = await run<unknown>('readonly', (s) => s.get(meshUUID));
    return v instanceof ArrayBuffer ? v : null;
  } catch {
    return null;
  }
}

// Drops the meshes that no object on the plate uses any more.
export async function pruneMeshes(keep: Set<string>): Promise<void> {
  try {
    const keys = await run<IDBValidKey[]>('readonly', (s) => s.getAllKeys());
    const stale = keys.filter((k) => typeof k === 'string' && !keep.has(k));
    if (stale.length)
      await run('readwrite', (s) => {
        let last: IDBRequest = s.delete(stale[0]);
        for (const k of stale.slice(1)) last = s.delete(k);
        return last;
      });
  } catch {
    // As above.
  }
}

// Stores support answers by key; false when the browser refused them (no room, no IndexedDB).
export async function cacheAnswers(entries: [string, unknown][]): Promise<boolean> {
  if (!entries.length) return true;
  try {
    await run(
      'readwrite',
      (s) => {
        let last: IDBRequest = s.put(entries[0][1], entries[0][0]);
        for (const [k, v] of entries.slice(1)) last = s.put(v, k);
        return last;
      },
      ANSWERS,
    );
    return true;
  } catch {
    return false;
  }
}

// The stored answers of these keys (missing ones are left out).
export async function cachedAnswers(keys: string[]): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {};
  try {
    await Promise.all(
      keys.map(async (k) => {
        const v = await run<unknown>('readonly', (s) => s.get(k), ANSWERS);
        if (v !== undefined) out[k] = v;
      }),
    );
  } catch {
    // What could be read is answered.
  }
  return out;
}

// Drops the answers that no object on the plate uses any more.
export async function pruneAnswers(keep: Set<string>): Promise<void> {
  try {
    const keys = await run<IDBValidKey[]>('readonly', (s) => s.getAllKeys(), ANSWERS);
    const stale = keys.filter((k) => typeof k === 'string' && !keep.has(k));
    if (stale.length)
      await run(
        'readwrite',
        (s) => {
          let last: IDBRequest = s.delete(stale[0]);
          for (const k of stale.slice(1)) last = s.delete(k);
          return last;
        },
        ANSWERS,
      );
  } catch {
    // A stale answer only takes room.
  }
}
