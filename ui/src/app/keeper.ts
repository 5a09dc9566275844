import { cacheAnswers, cachedAnswers, pruneAnswers } from '../state/meshcache';
import { answersApart, parsePlate, plateAnswers, serializePlate, type AnswerKeeping, type PlateState } from '../state/plate';
import { loadPlateText, savePlateText } from '../state/settings';
import type { Notices } from '../ui/feedback';

// The browser's copy of the plate, for the next session. Support answers are kept apart in
// IndexedDB (localStorage holds a few MB, and thousands of heads take more) and the text only
// names them; until an answer is stored there it goes into the text when that fits. When the
// browser has no room for the supports at all, the plate is kept without them (they are
// planned again) rather than not at all, and the user is told; a plate that cannot be kept
// even so is said too.
export class PlateKeeper {
  private toldNoRoom = { plate: false, supports: false };
  // Answer keys stored in IndexedDB, on their way there, and refused by it.
  private readonly answersKept = new Set<string>();
  private readonly answersKeeping = new Set<string>();
  private readonly answersRefused = new Set<string>();

  constructor(
    private readonly notices: Notices,
    private readonly current: () => PlateState,
  ) {}

  persist(): void {
    const plate = this.current();
    const fresh = [...plateAnswers(plate)].filter(([k]) => !this.answersKept.has(k) && !this.answersKeeping.has(k));
    if (fresh.length) {
      for (const [k] of fresh) this.answersKeeping.add(k);
      void cacheAnswers(fresh).then((ok) => {
        for (const [k] of fresh) {
          this.answersKeeping.delete(k);
          if (ok) this.answersKept.add(k);
          else this.answersRefused.add(k);
        }
        this.persist();
      });
    }
    const kept = (k: string) => (this.answersKept.has(k) ? 'apart' : 'inline') as AnswerKeeping;
    if (savePlateText(localStorage, serializePlate(plate, kept))) return;
    const saved = savePlateText(
      localStorage,
      serializePlate(plate, (k) => (this.answersKept.has(k) ? 'apart' : 'none')),
    );
    // Answers still on their way to IndexedDB are kept at the next save; only refused ones are lost.
    const lost = plate.objects.some((o) => o.supports && this.answersRefused.has(o.supports.key));
    if (!saved && !this.toldNoRoom.plate) {
      this.toldNoRoom.plate = true;
      this.notices.warn('The browser has no room to remember this plate for the next session; save it (Ctrl+S) to keep it.', 10_000);
    } else if (saved && lost && !this.toldNoRoom.supports) {
      this.toldNoRoom.supports = true;
      this.notices.warn('The browser has no room to remember the supports of this plate for the next session; save the plate (Ctrl+S) to keep them.', 10_000);
    }
  }

  // The plate of the last session as the browser kept it, its support answers fetched back.
  async load(): Promise<PlateState> {
    const text = loadPlateText(localStorage);
    const named = answersApart(text);
    const apart = await cachedAnswers(named);
    for (const k of Object.keys(apart)) this.answersKept.add(k);
    const saved = parsePlate(text, apart);
    if (named.length > Object.keys(apart).length)
      this.notices.warn('The supports of some models of your last session were no longer in the browser; generate them again.', 10_000);
    void pruneAnswers(new Set(saved.objects.flatMap((o) => (o.supports ? [o.supports.key] : []))));
    return saved;
  }
}
