// SDP panel: views, copies and saves the native side's SDP descriptions.
// Copy and Save use the SDP string the command answered (CR LF line ends);
// the text area only displays it, and its value would turn CR LF into LF.
(function (root) {
  'use strict';

  const DIGITS = /^[0-9]+$/;
  const CHANGED = 'Selection changed. View SDP again before copying or saving.';

  // The description checks shared by View and Save; answers a message or ''.
  function descriptionProblem(d, scope, leg) {
    if (!d || typeof d !== 'object' || d.scope !== scope || d.leg !== leg) return 'mismatch';
    for (const k of ['sdp', 'session_id', 'session_version', 'session_name', 'filename', 'clock', 'warning']) {
      if (typeof d[k] !== 'string') return 'mismatch';
    }
    if (d.sdp.length < 1 || d.sdp.length > 65536) return 'mismatch';
    if (!DIGITS.test(d.session_id) || !DIGITS.test(d.session_version)) return 'mismatch';
    return '';
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // options: document, container, invoke(command, args), context() → {
  //   editorExists, draft(), singleDraftRevision, singleRunRevision,
  //   workloadRevision, workloadRunRevision, itemRunRevision(id),
  //   appliedMediaItems: [{id, name}], busy }, onChange(), clipboard.
  function createTestSdpPanel(options) {
    const doc = options.document;
    const invoke = options.invoke;
    const context = options.context;
    const onChange = options.onChange || function () {};
    const clipboard = options.clipboard || null;
    let closed = false;
    let epoch = 0;
    let key = null;
    let viewing = false;
    let saving = false;
    let copying = false;
    let shown = null; // {description, selection, profile}
    let itemsKey = '';

    function el(tag, cls, text, parent) {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined && text !== null) e.textContent = text;
      if (parent) parent.appendChild(e);
      return e;
    }
    function select(parent, label, id, choices) {
      const wrap = el('label', 'field', null, parent);
      el('span', null, label, wrap);
      const s = el('select', null, null, wrap);
      s.id = id;
      setChoices(s, choices);
      return { wrap, s };
    }
    function setChoices(s, choices) {
      const keep = s.value;
      s.replaceChildren();
      for (const [value, label] of choices) {
        const o = el('option', null, label, s);
        o.value = value;
      }
      if (choices.some(([v]) => v === keep)) s.value = keep;
    }

    const details = el('details', 'card sdp', null, options.container);
    el('summary', null, 'SDP · view, copy or save native transport metadata', details);
    el('p', 'note', 'Descriptions come from the native side for a configured draft, the last started single test or an applied workload item. Viewing or saving one does not transmit anything.', details);
    const row = el('div', 'field-grid wide-fields', null, details);
    const target = select(row, 'Describe', 'sdp-target', [['single', 'Single test'], ['workload', 'Applied workload item']]);
    const item = select(row, 'Applied media item', 'sdp-item', [['', 'Choose an applied media item']]);
    const scope = select(row, 'Profile snapshot', 'sdp-scope', []);
    const leg = select(row, 'SDP transmit leg', 'sdp-leg', [['0', 'Leg A'], ['1', 'Leg B']]);
    const actions = el('div', 'button-row', null, details);
    const viewBtn = el('button', 'primary', 'View SDP', actions);
    const copyBtn = el('button', null, 'Copy viewed SDP', actions);
    const saveBtn = el('button', null, 'Save viewed SDP', actions);
    for (const b of [viewBtn, copyBtn, saveBtn]) b.type = 'button';
    viewBtn.id = 'sdp-view';
    copyBtn.id = 'sdp-copy';
    saveBtn.id = 'sdp-save';
    const contextLine = el('p', 'line', 'No description loaded for this selection.', details);
    contextLine.id = 'sdp-context';
    const areaLabel = el('label', 'field wide', null, details);
    el('span', null, 'Native SDP text', areaLabel);
    const area = el('textarea', 'mono', null, areaLabel);
    area.id = 'sdp-text';
    area.readOnly = true;
    area.rows = 12;
    const status = el('p', 'line', 'Choose a source and leg, then View SDP. Native validation rejects invalid targets and disabled legs.', details);
    status.id = 'sdp-status';
    status.setAttribute('aria-live', 'polite');

    function setScopeChoices() {
      const single = target.s.value === 'single';
      setChoices(scope.s, single
        ? [['configured', 'Configured single-test draft'], ['last_run', 'Last started single test']]
        : [['configured', 'Applied native item · configured'], ['last_run', 'Last run of applied item']]);
      item.wrap.hidden = single;
    }
    setScopeChoices();

    function selection(ctx) {
      const t = target.s.value;
      const sc = scope.s.value;
      const lg = Number(leg.s.value);
      const id = item.s.value;
      const applied = (ctx.appliedMediaItems || []).some((m) => m.id === id);
      let revision;
      if (t === 'single') revision = sc === 'configured' ? ctx.singleDraftRevision : ctx.singleRunRevision;
      else if (sc === 'configured') revision = [ctx.workloadRevision];
      else revision = [ctx.workloadRevision, ctx.workloadRunRevision, ctx.itemRunRevision ? ctx.itemRunRevision(id) : 0];
      return { target: t, scope: sc, leg: lg, id: t === 'workload' ? id : null, applied, key: JSON.stringify([t, sc, lg, t === 'workload' ? id : null, t === 'workload' ? applied : null, revision]) };
    }

    function clearView(statusText) {
      shown = null;
      area.value = '';
      contextLine.textContent = 'No description loaded for this selection.';
      if (statusText !== undefined) status.textContent = statusText;
    }

    function refresh() {
      if (closed) return;
      const ctx = context();
      const items = ctx.appliedMediaItems || [];
      const ik = JSON.stringify(items);
      if (ik !== itemsKey) {
        itemsKey = ik;
        setChoices(item.s, [['', 'Choose an applied media item']].concat(items.map((m) => [m.id, m.id + ' · ' + m.name])));
      }
      const sel = selection(ctx);
      if (sel.key !== key) {
        const had = shown !== null || viewing || saving;
        key = sel.key;
        epoch++;
        if (had) clearView(CHANGED);
      }
      const inFlight = viewing || saving;
      viewBtn.disabled = inFlight || !!ctx.busy ||
        (sel.target === 'workload' && !sel.applied) ||
        (sel.target === 'single' && sel.scope === 'configured' && !ctx.editorExists);
      copyBtn.disabled = !shown || copying || viewing;
      saveBtn.disabled = !shown || inFlight || !!ctx.busy;
    }

    function changed() { refresh(); onChange(); }

    function labelFor(sel) {
      if (sel.target === 'single') {
        return sel.scope === 'configured' ? 'Configured draft — not a run' : 'Last started single test — immutable run profile';
      }
      return 'Applied workload item ' + sel.id + ' — ' +
        (sel.scope === 'configured' ? 'configured native profile, not a run' : 'retained actual Run, immutable profile');
    }

    async function view() {
      if (closed || viewBtn.disabled) return;
      const ctx = context();
      const sel = selection(ctx);
      const mine = epoch;
      let profile = null;
      status.textContent = 'Reading the selected native SDP…';
      viewing = true;
      changed();
      try {
        let d;
        if (sel.target === 'single') {
          if (sel.scope === 'configured') {
            profile = ctx.draft();
            d = await invoke('describe_sdp', { profile, leg: sel.leg });
          } else {
            d = await invoke('describe_run_sdp', { leg: sel.leg });
          }
        } else {
          const answer = await invoke('describe_workload_sdp', { id: sel.id, leg: sel.leg, actualRun: sel.scope === 'last_run' });
          if (!answer || answer.item_id !== sel.id) throw new Error('Native SDP response did not match the selected applied item.');
          d = answer.description;
        }
        if (descriptionProblem(d, sel.scope, sel.leg)) throw new Error('Native SDP response did not match the selected scope and leg.');
        if (closed || mine !== epoch) return;
        shown = { description: d, selection: sel, profile };
        area.value = d.sdp;
        contextLine.textContent = labelFor(sel) + ' · leg ' + (sel.leg ? 'B' : 'A') + ' · ' + d.session_name +
          ' · session ' + d.session_id + ' / version ' + d.session_version + '. ' + d.clock + '. ' + d.warning;
        status.textContent = 'SDP ready. Copy or save describes this scope; it does not start transmission.';
      } catch (err) {
        if (closed || mine !== epoch) return;
        clearView(errorText(err));
      } finally {
        viewing = false;
        if (!closed) changed();
      }
    }

    async function copy() {
      if (closed || copyBtn.disabled || !shown) return;
      const text = shown.description.sdp;
      if (!clipboard || typeof clipboard.writeText !== 'function') {
        area.focus();
        area.select();
        status.textContent = 'Clipboard access is unavailable. SDP selected; use the system Copy command.';
        return;
      }
      copying = true;
      changed();
      try {
        await clipboard.writeText(text);
        if (!closed) status.textContent = 'Selected SDP copied. No transmission or receiver status is implied.';
      } catch (err) {
        if (!closed) status.textContent = 'SDP was not copied: ' + errorText(err);
      } finally {
        copying = false;
        if (!closed) changed();
      }
    }

    async function save() {
      if (closed || saveBtn.disabled || !shown) return;
      const viewed = shown;
      const sel = viewed.selection;
      const mine = epoch;
      status.textContent = 'Saving the selected SDP through the native app…';
      saving = true;
      changed();
      try {
        let answer;
        if (sel.target === 'workload') {
          answer = await invoke('export_workload_sdp', { id: sel.id, leg: sel.leg, actualRun: sel.scope === 'last_run' });
          if (!answer || answer.item_id !== sel.id) throw new Error('Native export did not match the selected applied item.');
        } else if (sel.scope === 'configured') {
          answer = await invoke('export_sdp', { profile: viewed.profile, leg: sel.leg, actualRun: false });
        } else {
          answer = await invoke('export_sdp', { leg: sel.leg, actualRun: true });
        }
        const d = answer && answer.description;
        if (descriptionProblem(d, sel.scope, sel.leg)) throw new Error('Native SDP response did not match the selected scope and leg.');
        if (typeof answer.path !== 'string' || !answer.path) throw new Error('Native export returned no saved path.');
        if (closed) return;
        const v = viewed.description;
        if (d.sdp !== v.sdp || d.session_id !== v.session_id || d.session_version !== v.session_version) {
          if (mine === epoch) clearView();
          status.textContent = 'Native selection changed before export. A different description was saved to ' + answer.path +
            '. View SDP again; this is not confirmation of the previously viewed description.';
        } else {
          status.textContent = 'Saved selected SDP to ' + answer.path + '. Native app-data file; no receiver discovery or playback is implied.';
        }
      } catch (err) {
        if (!closed) status.textContent = 'SDP save was not confirmed: ' + errorText(err);
      } finally {
        saving = false;
        if (!closed) changed();
      }
    }

    viewBtn.addEventListener('click', () => { view(); });
    copyBtn.addEventListener('click', () => { copy(); });
    saveBtn.addEventListener('click', () => { save(); });
    target.s.addEventListener('change', () => { setScopeChoices(); changed(); });
    for (const s of [item.s, scope.s, leg.s]) s.addEventListener('change', changed);

    refresh();
    return {
      refresh,
      isBusy() { return viewing || saving; },
      openWorkload(id, legIndex) {
        if (closed) return;
        target.s.value = 'workload';
        setScopeChoices();
        refresh();
        item.s.value = id;
        scope.s.value = 'configured';
        leg.s.value = String(legIndex === 1 ? 1 : 0);
        details.open = true;
        changed();
        view();
      },
      close() { closed = true; },
    };
  }

  createTestSdpPanel.descriptionProblem = descriptionProblem;
  root.createTestSdpPanel = createTestSdpPanel;
})(typeof window !== 'undefined' ? window : globalThis);
