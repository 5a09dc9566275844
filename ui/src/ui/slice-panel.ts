import { cancelTask, convertPlate, downloadPackage, layerUrl, sendToPrinter, taskDetails } from '../api/routes';
import { newTaskId, readWithProgress } from '../api/client';
import { documentPrint } from '../api/document';
import { poll } from '../app/task-runner';
import { formatsFor, printFormats } from '../state/machines';
import { tidy } from '../state/transform';
import { button, formatBytes, h, icon, saveBlob } from './dom';
import type { Editor, SliceResult } from './editor';
import { ask } from './feedback';

// Slicing and everything that comes out of a sliced plate: the summary with the 3D picture and
// the print time, print files in any format, the plate package, and sending to a printer.
export class SlicePanel {
  readonly el: HTMLElement;
  private readonly sliceBtn: HTMLButtonElement;
  private readonly hint = h('p', { class: 'hint' });
  private readonly summary = h('div', { class: 'summary' });
  private readonly output = h('div', { class: 'output' });
  private readonly picture = h('img', { class: 'plate-picture', alt: '3D picture of the sliced plate' });
  private readonly stats = h('dl', { class: 'stats' });
  private readonly stale = h('p', { class: 'warn-text' }, icon('warn'), 'The plate or settings changed since slicing. Slice again before printing.');
  private readonly nativeBtn: HTMLButtonElement;
  private readonly sendBtn: HTMLButtonElement;
  private readonly formatSelect = h('select', { 'aria-label': 'Print file format' });
  private shownPath = '';
  private formatsKey = '';
  private pictureTries = 0;

  constructor(private readonly ed: Editor) {
    // The button, hint and output follow the plate (what lies outside), the settings and the result.
    ed.on(['plate', 'meshes', 'settings', 'slice', 'work'], () => this.update());
    this.sliceBtn = button('Slice', () => ed.startSlice(), { icon: 'slice', cls: 'primary big', title: 'Slice the plate (Ctrl+Enter)' });
    this.formatSelect.addEventListener('change', () => ed.updateSettings({ exportFormat: this.formatSelect.value }));
    this.nativeBtn = button('Download', () => void this.download(this.nativeExt()), { icon: 'download', cls: 'primary' });
    this.sendBtn = button('Send to printer', () => void this.send(), { icon: 'send', cls: 'primary' });
    this.picture.addEventListener('error', () => this.retryPicture());
    this.picture.addEventListener('load', () => this.picture.classList.add('ready'));
    this.summary.append(
      h('div', { class: 'picture-frame' }, this.picture),
      this.stats,
      this.stale,
      button('Inspect layers', () => ed.showLayers(true), { icon: 'layers', cls: 'ghost', title: 'Layer viewer (V)' }),
    );
    this.output.append(
      h('h3', {}, 'Output'),
      this.sendBtn,
      this.nativeBtn,
      h(
        'div',
        { class: 'row' },
        this.formatSelect,
        button('Download', () => void this.download(this.formatSelect.value), { icon: 'download', cls: 'ghost' }),
      ),
      button('Download plate package (.zip)', () => void this.downloadPackage(), { icon: 'download', cls: 'ghost' }),
    );
    this.el = h('section', { class: 'panel slice' }, h('header', {}, h('h2', {}, 'Slice')), this.sliceBtn, this.hint, this.summary, this.output);
  }

  update(): void {
    const ed = this.ed;
    const n = ed.plate.objects.length;
    const outside = ed.outsideIds().size;
    this.sliceBtn.disabled = ed.slicing || n === 0;
    this.hint.textContent =
      n === 0
        ? 'Open a model to slice it.'
        : outside
          ? `${outside} model${outside > 1 ? 's are' : ' is'} outside the build volume (shown in orange). Move or scale ${outside > 1 ? 'them' : 'it'} first.`
          : ed.slicing
            ? 'Slicing…'
            : `Slices for ${ed.printer.title} with ${ed.profile.Title}.`;
    this.hint.classList.toggle('warn-text', outside > 0);
    const s = ed.slice;
    this.summary.hidden = !s;
    this.output.hidden = !s;
    if (!s) return;
    if (s.path !== this.shownPath) {
      this.shownPath = s.path;
      this.pictureTries = 0;
      this.picture.classList.remove('ready');
      this.picture.src = layerUrl(s.path, '3d');
    }
    this.renderStats(s);
    this.stale.hidden = !ed.sliceStale;
    const ext = this.nativeExt();
    this.nativeBtn.hidden = !ext;
    this.nativeBtn.querySelector('span')!.textContent = `Download .${ext} for ${s.printer.title}`;
    this.sendBtn.hidden = !s.printer.host;
    this.sendBtn.querySelector('span')!.textContent = `Send to ${s.printer.title}`;
    this.fillFormats(s);
    this.formatSelect.value = ed.settings.exportFormat || ext || 'ctb';
    if (!this.formatSelect.value) this.formatSelect.value = ext || 'ctb';
    for (const b of this.output.querySelectorAll('button')) (b as HTMLButtonElement).disabled = ed.sliceStale || ed.slicing;
  }

  // The formats that suit the sliced plate's screen come first, under the printer's name; the
  // others follow for other printers with the same screen size as theirs.
  private fillFormats(s: SliceResult): void {
    const c = s.printer.config;
    const resolution: [number, number] = [Number(c.ProjectorWidth), Number(c.ProjectorHeight)];
    const key = `${s.printer.key}|${resolution.join('x')}`;
    if (key === this.formatsKey) return;
    this.formatsKey = key;
    const suits = formatsFor(this.ed.catalogue, resolution, s.printer.extension);
    const option = (f: { ext: string; title: string }) => h('option', { value: f.ext }, `.${f.ext} — ${f.title}`);
    const formats = printFormats(this.ed.catalogue);
    const fitting = formats.filter((f) => suits.has(f.ext));
    const others = formats.filter((f) => !suits.has(f.ext));
    this.formatSelect.replaceChildren(
      ...(fitting.length ? [h('optgroup', { label: `Read by printers with this screen (${resolution.join(' × ')} px)` }, ...fitting.map(option))] : []),
      h('optgroup', { label: fitting.length ? 'For other printers' : 'Print file formats' }, ...others.map(option)),
    );
  }

  private renderStats(s: SliceResult): void {
    const height = s.heights?.length ? s.heights[s.heights.length - 1] : (s.layerCount * s.thickness) / 1000;
    const rows: [string, string][] = [
      ['Layers', `${s.layerCount.toLocaleString()} × ${tidy(s.thickness, 1)} µm`],
      ['Height', `${tidy(height, 2)} mm`],
      ['Print time', s.estimate || '—'],
      [
        'Resin',
        s.volumeMl > 0
          ? `${tidy(s.volumeMl, s.volumeMl < 10 ? 2 : 1)} ml${s.cost > 0 ? ` · ${s.cost.toFixed(2)} at ${tidy(Number(s.profile.ResinPrice), 2)} per litre` : ''}`
          : '—',
      ],
      ['Printer', s.printer.title],
      ['Resin profile', s.profile.Title],
    ];
    this.stats.replaceChildren(...rows.flatMap(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]));
  }

  // The plate's picture is drawn while the layers are sliced; it may take a few seconds more.
  private retryPicture(): void {
    if (this.pictureTries++ > 15 || !this.ed.slice) return;
    const path = this.ed.slice.path;
    setTimeout(() => {
      if (this.ed.slice?.path === path) this.picture.src = `${layerUrl(path, '3d')}?t=${Date.now()}`;
    }, 2000);
  }

  private nativeExt(): string {
    return (this.ed.slice?.printer.extension ?? '').replace(/^\./, '');
  }

  private async download(ext: string): Promise<void> {
    const s = this.ed.slice;
    if (!s || !ext) return;
    const ctrl = new AbortController();
    const t = this.ed.tasks.start(`Making the .${ext} print file`, () => ctrl.abort());
    t.set(null, 'converting layers…');
    try {
      // Written from the layers the plate's document holds; an older slice converts its folder.
      const res = s.document ? await documentPrint(s.document, ext, ctrl.signal) : await convertPlate(s.path, ext, ctrl.signal);
      const blob = await readWithProgress(res, (n, total) => t.set(total ? (n / total) * 100 : null, formatBytes(n)));
      saveBlob(blob, `${s.name}.${ext}`);
      this.ed.notices.info(`Saved ${s.name}.${ext} (${formatBytes(blob.size)}) to your downloads.`);
    } catch (e) {
      this.ed.notices.error(e);
    } finally {
      t.done();
    }
  }

  private async downloadPackage(): Promise<void> {
    const s = this.ed.slice;
    if (!s) return;
    const t = this.ed.tasks.start('Packing the plate');
    t.set(null);
    try {
      const res = await downloadPackage(s.path);
      const blob = await readWithProgress(res, (n) => t.set(null, formatBytes(n)));
      saveBlob(blob, `${s.name}.zip`);
      this.ed.notices.info(`Saved ${s.name}.zip (${formatBytes(blob.size)}) to your downloads.`);
    } catch (e) {
      this.ed.notices.error(e);
    } finally {
      t.done();
    }
  }

  private async send(): Promise<void> {
    const s = this.ed.slice;
    if (!s?.printer.host) return;
    const v = await ask(`Send to ${s.printer.title}`, [{ name: 'name', label: 'Name on the printer', value: s.name }], 'Send');
    if (!v?.name) return;
    const id = newTaskId('send');
    let finished = false;
    const t = this.ed.tasks.start(`Sending ${v.name} to ${s.printer.title}`, () => void cancelTask(id));
    t.set(0);
    // Progress is a nicety; the send itself reports failures.
    void poll(
      () => taskDetails(id),
      (d) => void t.set(d.percent, d.text),
      { stop: () => finished, interval: 500 },
    );
    try {
      const profileId = Number(s.profile.HostProfileID ?? s.profile.ProfileID);
      await sendToPrinter(s.path, s.printer.host, profileId, v.name, id);
      this.ed.notices.info(`${v.name} is on ${s.printer.title}. Start the print on the printer.`);
    } catch (e) {
      this.ed.notices.error(e);
    } finally {
      finished = true;
      t.done();
    }
  }
}
