import { describe, expect, it } from 'vitest';
import { configFromCatalogue, parseCatalogue, volumeOf, BUILT_IN_MACHINES } from './machines';
import { coerceField, normalizeProfile, PROFILE_FIELDS } from './resin';
import { adoptResin, defaultSettings, loadSettings, saveSettings, type StorageLike } from './settings';

const memory = (init: Record<string, string> = {}): StorageLike & { data: Record<string, string> } => ({
  data: { ...init },
  getItem(k) {
    return this.data[k] ?? null;
  },
  setItem(k, v) {
    this.data[k] = v;
  },
});

describe('machines', () => {
  it('builds a configuration whose build volume is the catalogue machine', () => {
    const mars = BUILT_IN_MACHINES.find((m) => m.name === 'mars')!;
    const v = volumeOf(configFromCatalogue(mars));
    expect(v.width).toBeCloseTo(68.04, 6);
    expect(v.depth).toBeCloseTo(120.96, 6);
    expect(v.height).toBe(150);
  });

  it('uses XYRes for Y when YRes is 0, and a default height without a Z drive', () => {
    expect(volumeOf({ ProjectorWidth: 1000, ProjectorHeight: 2000, XYRes: 50, YRes: 0 })).toEqual({ width: 50, depth: 100, height: 150 });
    expect(volumeOf({ ProjectorWidth: 1000, ProjectorHeight: 1000, XYRes: 50, YRes: 40 }).depth).toBe(40);
  });

  it('keeps good catalogue entries and drops broken ones', () => {
    const list = parseCatalogue([
      { name: 'mars', title: 'Elegoo Mars', extension: '.cbddlp', resolution: [1440, 2560], pixel: 47.25, height: 150 },
      { name: 'x', extension: 'ctb', resolution: [10, 10], pixel: 50 },
      { name: 'bad', resolution: [10], pixel: 50 },
      { name: 'bad2', resolution: [10, 10], pixel: 0 },
      null,
    ]);
    expect(list.map((m) => m.name)).toEqual(['mars', 'x']);
    expect(list[1]).toMatchObject({ title: 'x', extension: '.ctb', height: 150 });
    expect(parseCatalogue({ machines: [] })).toEqual([]);
  });
});

describe('resin profiles', () => {
  it('brings typed values into range', () => {
    const depth = PROFILE_FIELDS.find((f) => f.key === 'Depth')!;
    const bottom = PROFILE_FIELDS.find((f) => f.key === 'SupportLayerNumber')!;
    expect(coerceField(depth, 5)).toBe(10);
    expect(coerceField(depth, 1e6)).toBe(200);
    expect(coerceField(bottom, 3.6)).toBe(4);
    expect(coerceField(depth, NaN)).toBeNull();
  });

  it('repairs a received profile but keeps the fields it does not edit', () => {
    const p = normalizeProfile({ ProfileID: 7, Title: 'Grey', Depth: 'x', CureTime: -1, Shield: 'keep', FillColor: '#fff', BlankColor: '#fff' });
    expect(p.ProfileID).toBe(7);
    expect(p.Depth).toBe(50);
    expect(p.CureTime).toBe(0.1);
    expect(p.Shield).toBe('keep');
    expect([p.FillColor, p.BlankColor]).toEqual(['#ffffff', '#000000']);
  });
});

describe('settings', () => {
  it('round-trips through storage', () => {
    const store = memory();
    const s = { ...defaultSettings(), printer: 'network:abc', theme: 'light' as const, profileId: 2 };
    saveSettings(store, s);
    expect(loadSettings(store)).toEqual(s);
  });

  it('falls back field by field on damaged storage', () => {
    expect(loadSettings(memory({ 'stiltwork.settings': '{oops' }))).toEqual(defaultSettings());
    const s = loadSettings(
      memory({
        'stiltwork.settings': JSON.stringify({ printer: 'somewhere', theme: 'pink', profiles: [{ ProfileID: 3 }, { ProfileID: 3 }], profileId: 9 }),
      }),
    );
    expect(s.printer).toBe('preset:mars');
    expect(s.theme).toBe('system');
    expect(s.profiles.map((p) => p.ProfileID)).toEqual([3, 4]);
    expect(s.profileId).toBe(3);
  });
});

describe('resin from a plate file', () => {
  const base = defaultSettings(); // profiles 1 "Standard resin" and 2 "Fast mono resin"
  const standard = base.profiles[0];
  it.each([
    ['the same values under another number choose the profile there', { ...standard, ProfileID: 9 }, 2, 1, 'Standard resin'],
    ['the same values under another name choose that profile', { ...standard, ProfileID: 9, Title: 'Grey' }, 2, 1, 'Standard resin'],
    ['new values join the list and are chosen', { ...standard, ProfileID: 1, Title: 'Tough', CureTime: 7 }, 3, 3, 'Tough'],
    ['new values under a taken name get a name of their own', { ...standard, CureTime: 7 }, 3, 3, 'Standard resin (2)'],
  ])('%s', (_n, resin, count, chosen, title) => {
    const s = adoptResin({ ...base, profileId: 2 }, resin);
    expect(s.profiles).toHaveLength(count);
    expect(s.profileId).toBe(chosen);
    expect(s.profiles.find((p) => p.ProfileID === chosen)!.Title).toBe(title);
    // Opening the same plate again changes nothing more.
    expect(adoptResin(s, resin).profiles).toHaveLength(count);
  });
});
