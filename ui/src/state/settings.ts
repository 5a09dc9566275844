import { defaultProfile, normalizeProfile, type ResinProfile } from './resin';

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// What the editor remembers between sessions (localStorage). The printer is either a catalogue
// machine ("preset:mars") or a printer found on the network ("network:UUID").
export interface Settings {
  printer: string;
  profiles: ResinProfile[];
  profileId: number;
  theme: 'dark' | 'light' | 'system';
  recentFiles: string[];
  exportFormat: string;
  keepProportions: boolean; // scaling, typed or with the gizmo's axis handles, keeps the model's proportions
}

const KEY = 'stiltwork.settings';
const PLATE_KEY = 'stiltwork.plate';

export function defaultSettings(): Settings {
  return {
    printer: 'preset:mars',
    profiles: [defaultProfile(1, 'Standard resin'), { ...defaultProfile(2, 'Fast mono resin'), CureTime: 2, SupportCureTime: 25 }],
    profileId: 1,
    theme: 'system',
    recentFiles: [],
    exportFormat: '',
    keepProportions: true,
  };
}

export function loadSettings(store: StorageLike): Settings {
  const base = defaultSettings();
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(store.getItem(KEY) ?? 'null') ?? {};
  } catch {
    return base;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return base;
  const out: Settings = { ...base };
  if (typeof raw.printer === 'string' && /^(preset|network):./.test(raw.printer)) out.printer = raw.printer;
  if (Array.isArray(raw.profiles) && raw.profiles.length > 0) {
    const seen = new Set<number>();
    const list: ResinProfile[] = [];
    raw.profiles.forEach((p, i) => {
      const n = normalizeProfile(p, i + 1);
      while (seen.has(n.ProfileID)) n.ProfileID += 1;
      seen.add(n.ProfileID);
      list.push(n);
    });
    out.profiles = list;
  }
  out.profileId = out.profiles.some((p) => p.ProfileID === raw.profileId) ? (raw.profileId as number) : out.profiles[0].ProfileID;
  if (raw.theme === 'dark' || raw.theme === 'light' || raw.theme === 'system') out.theme = raw.theme;
  if (Array.isArray(raw.recentFiles)) out.recentFiles = raw.recentFiles.filter((f): f is string => typeof f === 'string').slice(0, 10);
  if (typeof raw.exportFormat === 'string') out.exportFormat = raw.exportFormat;
  if (typeof raw.keepProportions === 'boolean') out.keepProportions = raw.keepProportions;
  return out;
}

export function saveSettings(store: StorageLike, s: Settings): void {
  try {
    store.setItem(KEY, JSON.stringify(s));
  } catch {
    // A full or disabled storage only costs the remembered settings.
  }
}

export function loadPlateText(store: StorageLike): string | null {
  try {
    return store.getItem(PLATE_KEY);
  } catch {
    return null;
  }
}

// False when the storage refused the text (full).
export function savePlateText(store: StorageLike, text: string): boolean {
  try {
    store.setItem(PLATE_KEY, text);
    return true;
  } catch {
    // As above.
    return false;
  }
}

export function currentProfile(s: Settings): ResinProfile {
  return s.profiles.find((p) => p.ProfileID === s.profileId) ?? s.profiles[0];
}

// Makes a resin profile from a plate file the chosen one. A profile with the same values is
// chosen as it is (the one of the same name first), so opening the same plate again does not
// pile up copies; otherwise the profile joins the list under its own number, and under a new
// name when its name is taken by a profile with other values.
export function adoptResin(s: Settings, resin: ResinProfile): Settings {
  const values = (p: ResinProfile) =>
    JSON.stringify(
      Object.entries(p)
        .filter(([k]) => k !== 'ProfileID' && k !== 'Title')
        .sort(([a], [b]) => (a < b ? -1 : 1)),
    );
  const alike = s.profiles.filter((p) => values(p) === values(resin));
  const same = alike.find((p) => p.Title === resin.Title) ?? alike[0];
  if (same) return { ...s, profileId: same.ProfileID };
  const id = Math.max(0, ...s.profiles.map((p) => p.ProfileID)) + 1;
  const titles = new Set(s.profiles.map((p) => p.Title));
  let title = resin.Title;
  for (let n = 2; titles.has(title); n++) title = `${resin.Title} (${n})`;
  return { ...s, profiles: [...s.profiles, { ...resin, ProfileID: id, Title: title }], profileId: id };
}
