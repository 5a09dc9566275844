import { describe, expect, it } from 'vitest';
import { adoptSchema, CFG_FIELDS, DEFAULT_CFG, parseSchema, presetChoice } from './supports';

// Its own file: adopting a schema changes the module's defaults for the rest of the run.
describe('the server’s support schema', () => {
  it('keeps the entries the editor can use', () => {
    const fields = parseSchema([
      { key: 'Min_dist', kind: 'number', default: 2.5, min: 0.1, max: 100, unit: 'mm' },
      { key: 'tree', kind: 'boolean', default: false },
      { key: 'broken', kind: 'number', default: 1, min: 5, max: 2 },
      { key: 'odd', kind: 'boolean', default: 'yes' },
      null,
      'text',
    ]);
    expect(fields.map((f) => f.key)).toEqual(['Min_dist', 'tree']);
    expect(parseSchema({ fields: [] })).toEqual([]);
  });

  it('gives the defaults and the ranges the panel starts from', () => {
    adoptSchema(
      parseSchema([
        { key: 'Min_dist', kind: 'number', default: 2.5, min: 0.1, max: 100, unit: 'mm' },
        { key: 'head_penetration_mm', kind: 'number', default: 0.25, min: 0.1, max: 5, unit: 'mm' },
        { key: 'tree', kind: 'boolean', default: false },
        { key: 'bracing', kind: 'number', default: 3, min: 0, max: 5 }, // not the editor's kind: left
        { key: 'unknown_mm', kind: 'number', default: 1, min: 0, max: 2 },
      ]),
    );
    expect(DEFAULT_CFG.Min_dist).toBe(2.5);
    expect(DEFAULT_CFG.head_penetration_mm).toBe(0.25);
    expect(DEFAULT_CFG.tree).toBe(false);
    expect(DEFAULT_CFG.bracing).toBe(true);
    expect('unknown_mm' in DEFAULT_CFG).toBe(false);
    const spacing = CFG_FIELDS.find((f) => f.key === 'Min_dist')!;
    expect([spacing.min, spacing.max]).toEqual([0.1, 100]);
    const depth = CFG_FIELDS.find((f) => f.key === 'head_penetration_mm')!;
    expect([depth.min, depth.max]).toEqual([0.1, 5]); // the server takes no less than 0.1
    expect(presetChoice('medium').cfg.Min_dist).toBe(2.5);
    expect(presetChoice('light').cfg.Min_dist).toBe(3); // a preset's own value stays
  });
});
