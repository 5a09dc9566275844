// Resin profiles in the printer host's profile.json form. The editor shows a handful of the
// fields; the rest keep their values and travel with the profile unchanged.
export type ResinProfile = Record<string, unknown> & {
  ProfileID: number;
  Title: string;
};

export interface ProfileField {
  key: string;
  label: string;
  unit: string;
  min: number;
  max: number;
  step: number;
  integer?: boolean;
  help: string;
  group: 'Layers' | 'Exposure' | 'Motion' | 'Image' | 'Cost';
  choices?: { value: number; label: string }[];
}

export const PROFILE_FIELDS: ProfileField[] = [
  {
    key: 'Depth',
    label: 'Layer height',
    unit: 'µm',
    min: 10,
    max: 200,
    step: 5,
    group: 'Layers',
    help: 'Thickness of one layer. Thinner layers show less stepping but print slower.',
  },
  {
    key: 'SupportLayerNumber',
    label: 'Bottom layers',
    unit: '',
    min: 0,
    max: 50,
    step: 1,
    integer: true,
    group: 'Layers',
    help: 'Number of first layers exposed longer so the print sticks to the build plate.',
  },
  { key: 'CureTime', label: 'Exposure', unit: 's', min: 0.1, max: 120, step: 0.1, group: 'Exposure', help: 'Light time of a normal layer.' },
  { key: 'SupportCureTime', label: 'Bottom exposure', unit: 's', min: 0.1, max: 300, step: 0.5, group: 'Exposure', help: 'Light time of each bottom layer.' },
  {
    key: 'WaitBeforePrint',
    label: 'Light-off delay',
    unit: 's',
    min: 0,
    max: 60,
    step: 0.5,
    group: 'Exposure',
    help: 'Rest before each exposure so the resin settles.',
  },
  {
    key: 'WaitHeight',
    label: 'Lift height',
    unit: 'mm',
    min: 0,
    max: 30,
    step: 0.5,
    group: 'Motion',
    help: 'How far the plate rises after each layer to peel it off the film.',
  },
  {
    key: 'SupportWaitHeight',
    label: 'Bottom lift height',
    unit: 'mm',
    min: 0,
    max: 30,
    step: 0.5,
    group: 'Motion',
    help: 'Lift height after each bottom layer.',
  },
  { key: 'LiftSpeed', label: 'Lift speed', unit: 'mm/min', min: 1, max: 1000, step: 5, integer: true, group: 'Motion', help: 'Speed of the lift.' },
  {
    key: 'RetractSpeed',
    label: 'Retract speed',
    unit: 'mm/min',
    min: 1,
    max: 1000,
    step: 5,
    integer: true,
    group: 'Motion',
    help: 'Speed back down into the resin.',
  },
  {
    key: 'AntiAlias',
    label: 'Edges',
    unit: '',
    min: 0,
    max: 1,
    step: 1,
    integer: true,
    group: 'Image',
    help: 'Smooth edges use grey pixels along outlines; sharp edges are pure black and white.',
    choices: [
      { value: 0, label: 'Smooth (grey pixels)' },
      { value: 1, label: 'Sharp (black and white)' },
    ],
  },
  {
    key: 'AntiAlias3D',
    label: 'Smooth between layers',
    unit: '',
    min: 0,
    max: 1,
    step: 1,
    integer: true,
    group: 'Image',
    help: 'Blends outlines with the neighbouring layers to soften layer lines.',
    choices: [
      { value: 0, label: 'Off' },
      { value: 1, label: 'On' },
    ],
  },
  {
    key: 'ResinPrice',
    label: 'Resin price',
    unit: 'per litre',
    min: 0,
    max: 100000,
    step: 1,
    group: 'Cost',
    help: 'What a litre of this resin costs; the slice summary estimates the cost of a print from it (0: no estimate).',
  },
];

export function defaultProfile(id = 1, title = 'Standard resin'): ResinProfile {
  return {
    ProfileID: id,
    ResinID: 0,
    Title: title,
    Desc: '',
    Color: '#4f7fc1',
    Depth: 50,
    SupportDepth: 50,
    CureTime: 2.5,
    SupportCureTime: 30,
    SupportLayerNumber: 5,
    TransitionalLayer: 0,
    WaitBeforePrint: 1,
    WaitAfterPrint: 0,
    TopWait: 0,
    SupportWaitBeforePrint: 1,
    SupportWaitAfterPrint: 0,
    SupportTopWait: 0,
    WaitHeight: 6,
    SupportWaitHeight: 8,
    LiftSpeed: 60,
    RetractSpeed: 150,
    ZStepWait: 0,
    AntiAlias: 0,
    AntiAlias3D: 0,
    AntiAliasThreshold: 0,
    FillColor: '#ffffff',
    BlankColor: '#000000',
    XYRes: 0,
    YRes: 0,
    ZResPerc: 0,
    XYResPerc: 0,
    AdaptSlicing: 0,
    IgnoreMask: 1,
    ResinPrice: 0,
  };
}

// Brings one typed value into the field's range; returns null for text that is no number.
export function coerceField(f: ProfileField, value: number): number | null {
  if (!Number.isFinite(value)) return null;
  let v = Math.min(f.max, Math.max(f.min, value));
  if (f.integer) v = Math.round(v);
  return v;
}

// What to tell the user when a typed value was brought into the field's range; "" when it was
// taken as typed (or only rounded to a whole number where the field counts).
export function clampNote(f: ProfileField, typed: number, taken: number): string {
  if (!Number.isFinite(typed) || (typed >= f.min && typed <= f.max)) return '';
  const unit = f.unit && f.unit !== 'per litre' ? ` ${f.unit}` : '';
  return `${f.label} must be between ${f.min} and ${f.max}${unit}: ${typed}${unit} was changed to ${taken}${unit}.`;
}

// Makes a stored or received profile safe to edit and slice with: unknown keys are kept, the
// edited fields are numbers inside their ranges (defaults where missing or broken).
export function normalizeProfile(raw: unknown, fallbackId = 1): ResinProfile {
  const base = defaultProfile(fallbackId);
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return base;
  const p: ResinProfile = { ...base, ...(raw as Record<string, unknown>) } as ResinProfile;
  if (!Number.isInteger(p.ProfileID) || p.ProfileID <= 0) p.ProfileID = fallbackId;
  if (typeof p.Title !== 'string' || !p.Title.trim()) p.Title = base.Title;
  for (const f of PROFILE_FIELDS) {
    const v = typeof p[f.key] === 'number' ? coerceField(f, p[f.key] as number) : null;
    p[f.key] = v ?? base[f.key];
  }
  p.SupportDepth = p.Depth;
  if (p.FillColor === p.BlankColor) {
    p.FillColor = '#ffffff';
    p.BlankColor = '#000000';
  }
  return p;
}

export function nextProfileId(list: ResinProfile[]): number {
  return list.reduce((m, p) => Math.max(m, p.ProfileID), 0) + 1;
}
