// A copy of every model's raw packed mesh in the browser (IndexedDB), keyed by its mesh id. The
// server's object store is emptied when the server starts again; with this copy a reload puts
// the plate back by storing the meshes again under their old ids.
const DB = 'stiltwork';
const STORE = 'meshes';

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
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

function run<T>(mode: IDBTransactionMode, fn: (s: IDBObjectStore) => IDBRequest): Promise<T> {
  return database().then(
    (d) =>
      new Promise<T>((resolve, reject) => {
        const tx = d.transaction(STORE, mode);
        const req = fn(tx.objectStore(STORE));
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
    if (stale.length) await run('readwrite', (s) => {
      let last: IDBRequest = s.delete(stale[0]);
      for (const k of stale.slice(1)) last = s.delete(k);
      return last;
    });
  } catch {
    // As above.
  }
}
