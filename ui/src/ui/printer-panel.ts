import { addOwnMachine, addPrinter, deleteOwnMachine, printerAt } from '../api/routes';
import { pixelText, printerChoices, printFormats } from '../state/machines';
import { tidy } from '../state/transform';
import { clampNote, coerceField, defaultProfile, nextProfileId, normalizeProfile, PROFILE_FIELDS, type ResinProfile } from '../state/resin';
import { button, clear, h } from './dom';
import type { Editor } from './editor';
import { ask } from './feedback';

// Printer choice (catalogue models and printers on the network) and the resin profile editor.
export class PrinterPanel {
  readonly el: HTMLElement;
  private readonly select = h('select', { id: 'printer-select', 'aria-label': 'Printer' });
  private readonly facts = h('p', { class: 'facts' });
  private readonly removeOwn: HTMLButtonElement;
  private busy = false;

  constructor(private readonly ed: Editor) {
    ed.on(['settings'], () => this.update());
    this.select.addEventListener('change', () => ed.updateSettings({ printer: this.select.value }));
    const find = button('Find', () => void this.find(), { icon: 'search', cls: 'ghost small', title: 'Look for printers on the network' });
    const add = button('Add…', () => void this.addByAddress(), { icon: 'plus', cls: 'ghost small', title: 'Add a network printer by its address' });
    const own = button('Own…', () => void this.addOwn(), {
      icon: 'plus',
      cls: 'ghost small',
      title: 'Add a printer of your own: its screen, pixel size, build height and print file',
    });
    this.removeOwn = button('Remove printer', () => void this.removeOwnPrinter(), {
      icon: 'trash',
      cls: 'ghost small',
      iconOnly: true,
      title: 'Remove this printer of your own',
    });
    this.el = h(
      'section',
      { class: 'panel printer' },
      h('header', {}, h('h2', {}, 'Printer'), h('div', { class: 'row tight' }, find, add, own)),
      h('div', { class: 'row' }, this.select, this.removeOwn),
      this.facts,
    );
  }

  update(): void {
    const s = this.ed.settings;
    clear(this.select);
    const presets = h('optgroup', { label: 'Printer models' });
    const mine = h('optgroup', { label: 'Your printers' });
    const own = new Set(this.ed.catalogue.filter((m) => m.own).map((m) => m.name));
    for (const m of printerChoices(this.ed.catalogue)) (own.has(m.name) ? mine : presets).append(h('option', { value: `preset:${m.name}` }, m.label));
    this.select.append(presets);
    if (own.size) this.select.append(mine);
    if (this.ed.printers.length) {
      const net = h('optgroup', { label: 'On the network' });
      for (const p of this.ed.printers) net.append(h('option', { value: `network:${p.UUID}` }, `${p.name || p.ip}  ${p.Online ? '' : '(offline)'}`.trim()));
      this.select.append(net);
    }
    this.select.value = s.printer;
    const pc = this.ed.printer;
    if (this.select.value !== pc.key) this.select.value = pc.key;
    const c = pc.config;
    const px = `${c.ProjectorWidth} × ${c.ProjectorHeight} px, ${pixelText(Number(c.XYRes), Number(c.YRes))}`;
    this.removeOwn.hidden = !own.has(pc.key.replace(/^preset:/, ''));
    this.facts.textContent = `${tidy(pc.volume.width, 1)} × ${tidy(pc.volume.depth, 1)} × ${tidy(pc.volume.height, 1)} mm · ${px}${pc.extension ? ` · ${pc.extension}` : ''}${pc.host ? ` · ${pc.host}` : ''}`;
  }

  private async find(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    const t = this.ed.tasks.start('Looking for printers on the network');
    t.set(null);
    try {
      await this.ed.refreshPrinters();
      const n = this.ed.printers.filter((p) => p.Online).length;
      this.ed.notices.info(n ? `Found ${n} printer${n > 1 ? 's' : ''} on the network.` : 'No printer answered on the network. You can add one by its address.');
    } catch (e) {
      this.ed.notices.error(e);
    } finally {
      t.done();
      this.busy = false;
    }
  }

  // Screen, pixel size, build height and format of a printer the catalogue does not know, started
  // from the chosen printer's figures; the server keeps it with its catalogue.
  private async addOwn(): Promise<void> {
    const pc = this.ed.printer;
    const c = pc.config;
    const formats = printFormats(this.ed.catalogue);
    const ext = pc.extension.replace(/^\./, '');
    const v = await ask(
      'Add a printer of your own',
      [
        { name: 'title', label: 'Name', placeholder: 'Workshop printer' },
        { name: 'width', label: 'Screen width (pixels)', type: 'number', step: '1', value: String(c.ProjectorWidth) },
        { name: 'height', label: 'Screen height (pixels)', type: 'number', step: '1', value: String(c.ProjectorHeight) },
        { name: 'pixel', label: 'Pixel width (µm)', type: 'number', value: String(tidy(Number(c.XYRes), 4)) },
        { name: 'pixelY', label: 'Pixel height (µm)', type: 'number', value: String(tidy(Number(c.YRes) || Number(c.XYRes), 4)) },
        { name: 'buildHeight', label: 'Build height (mm)', type: 'number', value: String(tidy(pc.volume.height, 2)) },
        {
          name: 'format',
          label: 'Print file format',
          choices: formats.map((f) => ({ value: f.ext, label: `.${f.ext} — ${f.title}` })),
          value: formats.some((f) => f.ext === ext) ? ext : 'ctb',
        },
      ],
      'Add printer',
      'The figures are on the printer\'s data sheet: the screen in pixels, the size of one pixel across and down, and how high it builds. The printer is kept with the editor and listed under "Your printers".',
    );
    if (!v) return;
    try {
      const m = await addOwnMachine({
        title: v.title,
        extension: `.${v.format}`,
        resolution: [Math.round(Number(v.width)), Math.round(Number(v.height))],
        pixel: Number(v.pixel),
        pixelY: Number(v.pixelY),
        height: Number(v.buildHeight),
      });
      await this.ed.refreshCatalogue();
      this.ed.updateSettings({ printer: `preset:${m.name}` });
      this.ed.notices.info(`Added ${m.title}: ${m.resolution.join(' × ')} px of ${pixelText(m.pixel, m.pixelY ?? m.pixel)}, ${m.extension} files.`);
    } catch (e) {
      this.ed.notices.error(e);
    }
  }

  private async removeOwnPrinter(): Promise<void> {
    const name = this.ed.printer.key.replace(/^preset:/, '');
    const m = this.ed.catalogue.find((x) => x.name === name && x.own);
    if (!m) return;
    try {
      await deleteOwnMachine(m.name);
      await this.ed.refreshCatalogue();
      this.ed.notices.info(`Removed ${m.title}.`);
    } catch (e) {
      this.ed.notices.error(e);
    }
  }

  private async addByAddress(): Promise<void> {
    const v = await ask(
      'Add a network printer',
      [{ name: 'host', label: 'Address and port', placeholder: '192.168.1.20:80' }],
      'Add',
      'The printer must run the Vatrix printer host and be on the same network.',
    );
    if (!v) return;
    let host = v.host.replace(/^https?:\/\//, '').replace(/\/.*$/, '');
    if (!host) return;
    if (!/:\d+$/.test(host)) host += ':80';
    const t = this.ed.tasks.start(`Contacting ${host}`);
    t.set(null);
    try {
      let p;
      try {
        p = await printerAt(host);
      } catch (e) {
        const again = await ask(
          'The printer does not answer',
          [{ name: 'name', label: 'Name for it', value: host }],
          'Add anyway',
          `${(e as Error).message} You can add it anyway and slice for it once it is reachable.`,
        );
        if (!again) return;
        const [ip, port] = host.split(':');
        p = await addPrinter({ name: again.name || host, ip, port, UUID: host, Type: 1, Online: false, Config: null, profiles_array: [] });
      }
      await this.ed.refreshPrinters();
      if (p?.UUID) this.ed.updateSettings({ printer: `network:${p.UUID}` });
    } catch (e) {
      this.ed.notices.error(e);
    } finally {
      t.done();
    }
  }
}

export class ResinPanel {
  readonly el: HTMLElement;
  private readonly select = h('select', { 'aria-label': 'Resin profile' });
  private readonly title = h('input', { 'aria-label': 'Profile name', class: 'title-input' });
  private readonly fields = new Map<string, HTMLInputElement | HTMLSelectElement>();
  private readonly importBtn: HTMLButtonElement;
  private readonly deleteBtn = button('Delete the profile', () => this.remove(), { icon: 'trash', cls: 'ghost small', iconOnly: true });
  private readonly summary = h('summary', {});

  constructor(private readonly ed: Editor) {
    ed.on(['settings'], () => this.update());
    this.select.addEventListener('change', () => ed.updateSettings({ profileId: Number(this.select.value) }));
    this.title.addEventListener('change', () => this.edit({ Title: this.title.value.trim() || 'Resin' }));
    this.importBtn = button('From printer', () => this.importFromPrinter(), {
      cls: 'ghost small',
      title: 'Copy the resin profiles of the chosen network printer',
    });
    const body = h('div', { class: 'profile-fields' });
    let group = '';
    for (const f of PROFILE_FIELDS) {
      if (f.group !== group) {
        group = f.group;
        body.append(h('h3', {}, group));
      }
      const id = `resin-${f.key}`;
      let input: HTMLInputElement | HTMLSelectElement;
      if (f.choices) {
        input = h('select', { id });
        for (const c of f.choices) input.append(h('option', { value: c.value }, c.label));
      } else {
        input = h('input', { id, type: 'number', min: f.min, max: f.max, step: f.step, inputmode: 'decimal' });
      }
      input.addEventListener('change', () => {
        const typed = Number(input.value);
        const v = coerceField(f, typed);
        if (v === null) return this.update();
        // A value out of range is brought into it, and the user is told so.
        const note = clampNote(f, typed, v);
        if (note) this.ed.notices.info(note, 8000);
        this.edit({ [f.key]: v, ...(f.key === 'Depth' ? { SupportDepth: v } : {}) });
      });
      body.append(h('div', { class: 'field', title: f.help }, h('label', { for: id }, f.label), input, h('span', { class: 'unit' }, f.unit)));
      this.fields.set(f.key, input);
    }
    this.el = h(
      'section',
      { class: 'panel resin' },
      h(
        'header',
        {},
        h('h2', {}, 'Resin'),
        h(
          'div',
          { class: 'row tight' },
          this.importBtn,
          button('New', () => this.add(), { icon: 'plus', cls: 'ghost small', title: 'New profile from this one' }),
          this.deleteBtn,
        ),
      ),
      h('div', { class: 'row' }, this.select),
      h(
        'details',
        { class: 'more' },
        this.summary,
        h(
          'div',
          { class: 'more-body' },
          h('div', { class: 'field wide' }, h('label', {}, 'Name'), this.title),
          body,
          button('Reset values to defaults', () => this.resetValues(), { cls: 'link small' }),
        ),
      ),
    );
  }

  update(): void {
    const s = this.ed.settings;
    clear(this.select);
    for (const p of s.profiles) this.select.append(h('option', { value: p.ProfileID }, p.Title));
    this.select.value = String(this.ed.profile.ProfileID);
    const p = this.ed.profile;
    if (document.activeElement !== this.title) this.title.value = p.Title;
    for (const [key, input] of this.fields) if (document.activeElement !== input) input.value = String(p[key]);
    // The button says which profile goes: an icon alone reads as deleting the printer or a model.
    const what = `Delete the profile "${p.Title}"`;
    this.deleteBtn.title = what;
    this.deleteBtn.setAttribute('aria-label', what);
    this.summary.textContent = `${p.Depth} µm layers · ${p.CureTime} s exposure · ${p.SupportLayerNumber} bottom layers at ${p.SupportCureTime} s`;
    const net = this.ed.printers.find((x) => `network:${x.UUID}` === this.ed.printer.key);
    this.importBtn.hidden = !(net && Array.isArray(net.profiles_array) && net.profiles_array.length);
  }

  private edit(change: Partial<ResinProfile>): void {
    const id = this.ed.profile.ProfileID;
    const profiles = this.ed.settings.profiles.map((p) => (p.ProfileID === id ? normalizeProfile({ ...p, ...change }, id) : p));
    this.ed.updateSettings({ profiles });
  }

  private add(): void {
    const list = this.ed.settings.profiles;
    const id = nextProfileId(list);
    const copy = normalizeProfile({ ...this.ed.profile, ProfileID: id, Title: `${this.ed.profile.Title} copy`, HostProfileID: undefined }, id);
    this.ed.updateSettings({ profiles: [...list, copy], profileId: id });
  }

  private remove(): void {
    const list = this.ed.settings.profiles;
    if (list.length <= 1) {
      this.ed.notices.info('The last profile cannot be deleted.');
      return;
    }
    const rest = list.filter((p) => p.ProfileID !== this.ed.profile.ProfileID);
    this.ed.updateSettings({ profiles: rest, profileId: rest[0].ProfileID });
  }

  private resetValues(): void {
    const p = this.ed.profile;
    const d = defaultProfile(p.ProfileID, p.Title);
    const change: Record<string, unknown> = {};
    for (const f of PROFILE_FIELDS) change[f.key] = d[f.key];
    change.SupportDepth = d.Depth;
    this.edit(change as Partial<ResinProfile>);
  }

  // The printer's own profiles become local ones; they remember the number the printer knows
  // them by, which sending a plate to that printer needs.
  private importFromPrinter(): void {
    const net = this.ed.printers.find((x) => `network:${x.UUID}` === this.ed.printer.key);
    if (!net?.profiles_array?.length) return;
    let list = [...this.ed.settings.profiles];
    let first = 0;
    for (const raw of net.profiles_array) {
      const hostId = Number((raw as { ProfileID?: unknown }).ProfileID) || 0;
      const existing = list.find((p) => p.HostProfileID === hostId && p.HostUUID === net.UUID);
      const id = existing?.ProfileID ?? nextProfileId(list);
      const title = `${String((raw as { Title?: unknown }).Title ?? 'Resin')} (${net.name || net.ip})`;
      const p = normalizeProfile({ ...raw, ProfileID: id, Title: title, HostProfileID: hostId, HostUUID: net.UUID }, id);
      list = existing ? list.map((x) => (x.ProfileID === id ? p : x)) : [...list, p];
      first ||= id;
    }
    this.ed.updateSettings({ profiles: list, profileId: first });
    this.ed.notices.info(`Copied ${net.profiles_array.length} resin profile${net.profiles_array.length > 1 ? 's' : ''} from ${net.name || net.ip}.`);
  }
}
