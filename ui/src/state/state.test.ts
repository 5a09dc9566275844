import { describe, expect, it } from 'vitest';
import { History } from './history';
import { addObject, duplicateOf, emptyPlate, parsePlate, removeObjects, replaceMesh, select, serializePlate, type PlateObject } from './plate';

const obj = (id: string): PlateObject => ({
  id,
  uuid: `u-${id}`,
  meshUUID: `u-${id}`,
  name: `Model ${id}`,
  pivot: [0, 0, 0],
  transform: { position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1] },
});

describe('undo and redo', () => {
  it('walks back and forth and drops the redo branch on a new change', () => {
    const h = new History(0);
    h.push(1);
    h.push(2);
    expect(h.undo()).toBe(1);
    expect(h.undo()).toBe(0);
    expect(h.undo()).toBeNull();
    expect(h.redo()).toBe(1);
    h.push(5);
    expect(h.canRedo).toBe(false);
    expect(h.undo()).toBe(1);
    expect(h.current).toBe(1);
  });

  it('makes one step of changes that share a merge key, and a new one after another key', () => {
    const h = new History('a');
    h.push('ab', 'x-field');
    h.push('abc', 'x-field');
    h.push('abcd', 'y-field');
    expect(h.undo()).toBe('abc');
    expect(h.undo()).toBe('a');
    expect(h.canUndo).toBe(false);
  });

  it('does not merge across an undo', () => {
    const h = new History(0);
    h.push(1, 'k');
    h.undo();
    h.push(2, 'k');
    h.push(3, 'k');
    expect(h.undo()).toBe(0);
  });

  it('forgets the oldest steps beyond its limit', () => {
    const h = new History(0, 3);
    for (let i = 1; i <= 5; i++) h.push(i);
    let steps = 0;
    while (h.undo() !== null) steps++;
    expect(steps).toBe(3);
    expect(h.current).toBe(2);
  });
});

describe('plate', () => {
  it('selects what was added and forgets removed objects in the selection', () => {
    let s = addObject(addObject(emptyPlate(), obj('a')), obj('b'));
    expect(s.selected).toEqual(['b']);
    s = select(s, ['a', 'b', 'ghost']);
    expect(s.selected).toEqual(['a', 'b']);
    s = removeObjects(s, ['a']);
    expect(s.objects.map((o) => o.id)).toEqual(['b']);
    expect(s.selected).toEqual(['b']);
  });

  it('names and places a duplicate beside its original and shares the mesh', () => {
    const d = duplicateOf({ ...obj('a'), name: 'Cube (2)' }, 'c', 'u-c', [25, -4]);
    expect(d.name).toBe('Cube (3)');
    expect(d.meshUUID).toBe('u-a');
    expect(d.transform.position).toEqual([25, -4, 0]);
    expect(duplicateOf(obj('a'), 'd', 'u-d', [1, 0]).name).toBe('Model a (2)');
  });

  it('gives a model another mesh without the steps of the old one, and undo brings both back', () => {
    const before = addObject(emptyPlate(), { ...obj('a'), steps: { repaired: true, oriented: true } });
    const h = new History(before);
    h.push(replaceMesh(before, 'a', 'u-hollowed', [1, 2, 3]));
    expect(h.current.objects[0]).toMatchObject({ meshUUID: 'u-hollowed', pivot: [1, 2, 3] });
    expect(h.current.objects[0].steps).toBeUndefined();
    h.undo();
    expect(h.current.objects[0]).toMatchObject({ meshUUID: 'u-a', steps: { repaired: true, oriented: true } });
  });

  it('restores a remembered plate and repairs what is broken in it', () => {
    const good = obj('a');
    expect(parsePlate(serializePlate(addObject(emptyPlate(), good))).objects).toEqual([good]);
    // The steps' record comes back; what it does not say, or says wrongly, is left out.
    const stepped = { ...obj('b'), steps: { repaired: true, oriented: true } };
    expect(parsePlate(serializePlate(addObject(emptyPlate(), stepped))).objects).toEqual([stepped]);
    const odd = parsePlate(
      JSON.stringify({
        objects: [
          { ...obj('c'), steps: { repaired: 'yes', oriented: true } },
          { ...obj('d'), steps: {} },
        ],
      }),
    ).objects;
    expect(odd.map((o) => o.steps)).toEqual([{ oriented: true }, undefined]);
    const text = JSON.stringify({
      objects: [
        { id: 'x' }, // no store id: cannot be loaded
        { id: 'y', uuid: 'u-y', transform: { position: [1, 2], scale: [0, 1, 1], rotation: [0, 'a', 0] } },
      ],
    });
    const s = parsePlate(text);
    expect(s.objects).toHaveLength(1);
    expect(s.objects[0].meshUUID).toBe('u-y');
    expect(s.objects[0].transform).toEqual({ position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1] });
    expect(parsePlate('{not json').objects).toEqual([]);
    expect(parsePlate(null).objects).toEqual([]);
  });
});
