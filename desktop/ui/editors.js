// Editor toolkit: fields, the interface field, the profile editor, the fixed
// tables, the pre-checks and the workload key. The editors only present and
// change plain JSON drafts; the native side validates and decides.
(function (root) {
  'use strict';

  const RECIPES = [
    ['tone', 'Reference tone · 937.5 Hz'],
    ['channel-id', 'Channel identification'],
    ['silence', 'Silence → tone'],
    ['missing-channel', 'Missing last channel → tone'],
    ['imbalance', '24 dB imbalance → tone'],
    ['phase-inversion', 'Alternating phase inversion → tone'],
    ['near-full-scale', 'Near full scale → tone'],
    ['loudness-high', 'Loudness high → reference'],
    ['loudness-low', 'Loudness low → reference'],
    ['true-peak', 'Intersample peak → reference'],
    ['repeated-audio', 'Repeated programme → fresh pattern'],
  ];

  // [value, label, channel count]; the empty choice is stored as null.
  const LAYOUTS = [
    [null, 'Automatic mono/stereo; undeclared otherwise', 0],
    ['mono', 'Mono', 1],
    ['stereo_left_right', 'Stereo L/R', 2],
    ['lcr', 'L/C/R', 3],
    ['quad', 'Quad', 4],
    ['surround50', '5.0', 5],
    ['surround51', '5.1', 6],
    ['surround71', '7.1', 8],
  ];

  const FAULT_KINDS = ['burst-loss', 'interruption', 'duplicate', 'delay', 'reorder', 'sequence-offset', 'timestamp-offset'];

  const PACKET_TIMES = [
    [48, '1 ms · 48 frames'],
    [24, '0.5 ms · 24 frames'],
    [12, '0.25 ms · 12 frames'],
    [6, '0.125 ms · 6 frames'],
  ];

  const MAX_FAULTS = 64;
  const MAX_ITEMS = 8;

  const MSG = {
    shape: 'Unsupported profile draft shape; load a valid profile before Start.',
    noLeg: 'Enable at least one transmit leg.',
    destination: 'Set a destination IPv4 for each enabled leg, or explicitly choose a local loopback self-check.',
    usable: 'Choose a usable unicast or multicast destination.',
    modeMatch: 'Destination address must match Unicast or Multicast mode.',
    port: 'Destination UDP port must be 1–65535.',
    nic: 'Select a transmit NIC and a valid local IPv4 address.',
    addressOnly: 'Address-only binding requires usable unicast source and destination IPv4 addresses; multicast needs a named NIC.',
    paired: 'Loopback source and destination must be paired; external source and destination must both be non-loopback.',
    logicalLoopback: 'Logical loopback requires loopback source and destination addresses.',
    authorize: 'Explicitly authorize this bounded external test before Start.',
    encoding: 'Select a supported encoding, 1–8 channels and packet time.',
    am824: 'AM824 PCM requires 1 ms packets and 2, 4 or 6 channels.',
    payloadType: 'RTP payload type must be 96–127.',
    duration: 'Duration must be 1–60000 ms and level −90 to 0 dBFS.',
    layout: 'Declared channel layout must match the channel count.',
    stereo: 'This channel alarm recipe requires stereo.',
    loudness: 'This loudness/peak recipe supports mono or stereo only.',
    legacy: 'Legacy fault windows must fit the duration; every-N controls must be zero or at least 2.',
    workloadItems: 'Add 1–8 workload items.',
    workloadShape: 'Unsupported workload draft shape.',
    workloadItem: 'Unsupported workload draft item or duplicate ID.',
    workloadTest: 'Unsupported workload draft profile or replay shape.',
  };

  // ---- small helpers ----

  function clone(value) {
    if (typeof structuredClone === 'function') return structuredClone(value);
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function intIn(v, lo, hi) {
    return Number.isInteger(v) && v >= lo && v <= hi;
  }

  function charCount(s) {
    return Array.from(s).length;
  }

  // Dotted IPv4 as the page reads it: four parts, no leading zeros, each <= 255.
  function parseIPv4(text) {
    if (typeof text !== 'string') return null;
    const parts = text.split('.');
    if (parts.length !== 4) return null;
    const octets = [];
    for (const p of parts) {
      if (!/^(0|[1-9][0-9]{0,2})$/.test(p)) return null;
      const n = Number(p);
      if (n > 255) return null;
      octets.push(n);
    }
    return octets;
  }

  function isDottedIPv4(text) {
    return parseIPv4(text) !== null;
  }

  // ---- shapes and pre-checks ----

  function legShapeOk(leg) {
    return isObject(leg) &&
      typeof leg.enabled === 'boolean' &&
      isObject(leg.interface) && typeof leg.interface.id === 'string' && typeof leg.interface.local_ip === 'string' &&
      typeof leg.destination_ip === 'string' &&
      (leg.destination_mode === 'unicast' || leg.destination_mode === 'multicast') &&
      finite(leg.port) && finite(leg.drop_every) && finite(leg.duplicate_every) &&
      finite(leg.fault_start_ms) && finite(leg.fault_end_ms);
  }

  function faultShapeOk(f) {
    return isObject(f) && FAULT_KINDS.includes(f.kind) &&
      finite(f.leg) && finite(f.start_packet) && finite(f.end_packet) && finite(f.value);
  }

  function profileShapeOk(p) {
    if (!isObject(p)) return false;
    if (typeof p.name !== 'string' || typeof p.format !== 'string' || typeof p.recipe !== 'string') return false;
    for (const k of ['channels', 'frames', 'duration_ms', 'level_dbfs', 'seed', 'ssrc', 'sequence', 'timestamp', 'payload_type']) {
      if (!finite(p[k])) return false;
    }
    if (p.allow_external !== undefined && typeof p.allow_external !== 'boolean') return false;
    if (p.channel_layout !== undefined && p.channel_layout !== null && typeof p.channel_layout !== 'string') return false;
    if (!Array.isArray(p.legs) || p.legs.length !== 2 || !p.legs.every(legShapeOk)) return false;
    if (p.faults !== undefined) {
      if (!Array.isArray(p.faults) || p.faults.length > MAX_FAULTS || !p.faults.every(faultShapeOk)) return false;
    }
    return true;
  }

  function legProblem(p, leg) {
    const dest = parseIPv4(leg.destination_ip);
    if (!dest) return MSG.destination;
    if (dest[0] === 0 || dest[0] >= 240) return MSG.usable;
    const multicastAddress = dest[0] >= 224;
    const multicastMode = leg.destination_mode === 'multicast';
    if (multicastAddress !== multicastMode) return MSG.modeMatch;
    if (!intIn(leg.port, 1, 65535)) return MSG.port;
    const src = parseIPv4(leg.interface.local_ip);
    if (leg.interface.id === '' || !src) return MSG.nic;
    const id = leg.interface.id;
    const addressOnly = id === 'source-address' || id === 'loopback';
    if (addressOnly) {
      if (src[0] === 0 || src[0] >= 224 || multicastAddress || multicastMode) return MSG.addressOnly;
      if ((src[0] === 127) !== (dest[0] === 127)) return MSG.paired;
    }
    if (id === 'loopback' && (src[0] !== 127 || dest[0] !== 127)) return MSG.logicalLoopback;
    if (dest[0] !== 127 && p.allow_external !== true) return MSG.authorize;
    return '';
  }

  function layoutChannels(value) {
    for (const l of LAYOUTS) if (l[0] === value) return l[2];
    return null;
  }

  // The first failing pre-check message of a profile draft, or ''.
  function targetProblem(p) {
    if (!profileShapeOk(p)) return MSG.shape;
    if (!p.legs.some(function (l) { return l.enabled; })) return MSG.noLeg;
    for (const leg of p.legs) {
      if (!leg.enabled) continue;
      const problem = legProblem(p, leg);
      if (problem) return problem;
    }
    if (!['L16', 'L24', 'AM824'].includes(p.format) || !intIn(p.channels, 1, 8) || ![6, 12, 24, 48].includes(p.frames)) {
      return MSG.encoding;
    }
    if (p.format === 'AM824' && (p.frames !== 48 || ![2, 4, 6].includes(p.channels))) return MSG.am824;
    if (!intIn(p.payload_type, 96, 127)) return MSG.payloadType;
    if (!intIn(p.duration_ms, 1, 60000) || p.level_dbfs < -90 || p.level_dbfs > 0) return MSG.duration;
    if (typeof p.channel_layout === 'string' && p.channel_layout !== '') {
      const count = layoutChannels(p.channel_layout);
      if (count !== null && count !== p.channels) return MSG.layout;
    }
    if (['missing-channel', 'imbalance', 'phase-inversion'].includes(p.recipe) && p.channels !== 2) return MSG.stereo;
    if (['loudness-high', 'loudness-low', 'true-peak'].includes(p.recipe) && p.channels > 2) return MSG.loudness;
    for (const leg of p.legs) {
      if (leg.fault_start_ms > leg.fault_end_ms || leg.fault_end_ms > p.duration_ms ||
          leg.drop_every === 1 || leg.duplicate_every === 1) {
        return MSG.legacy;
      }
    }
    return '';
  }

  function replayShapeOk(t) {
    return isObject(t.interface) && typeof t.interface.id === 'string' && typeof t.interface.local_ip === 'string' &&
      finite(t.domain) && finite(t.duration_ms) && typeof t.scenario === 'string' && typeof t.test_mode === 'string';
  }

  function workloadShapeProblem(w) {
    if (!isObject(w) || typeof w.name !== 'string' || charCount(w.name) > 128 ||
        !['manual', 'concurrent', 'sequence', 'scheduled'].includes(w.mode) ||
        !Array.isArray(w.items) || w.items.length > MAX_ITEMS) {
      return MSG.workloadShape;
    }
    const ids = new Set();
    for (const item of w.items) {
      if (!isObject(item) || typeof item.id !== 'string' || item.id.trim() === '' || charCount(item.id) > 64 ||
          ids.has(item.id) || !finite(item.start_ms) || !isObject(item.test)) {
        return MSG.workloadItem;
      }
      ids.add(item.id);
    }
    for (const item of w.items) {
      const t = item.test;
      const ok = (t.kind === 'media' && profileShapeOk(t.profile)) || (t.kind === 'ptp-replay' && replayShapeOk(t));
      if (!ok) return MSG.workloadTest;
    }
    return '';
  }

  // Pre-check of the whole workload draft.
  function workloadProblem(w) {
    if (w === null || w === undefined) return MSG.workloadItems;
    const shape = workloadShapeProblem(w);
    if (shape) return shape;
    if (w.items.length === 0) return MSG.workloadItems;
    for (const item of w.items) {
      if (item.test.kind !== 'media') continue;
      const problem = targetProblem(item.test.profile);
      if (problem) return item.id + ': ' + problem;
    }
    return '';
  }

  function sortedKeys(value) {
    if (Array.isArray(value)) return value.map(sortedKeys);
    if (isObject(value)) {
      const out = {};
      for (const k of Object.keys(value).sort()) out[k] = sortedKeys(value[k]);
      return out;
    }
    return value;
  }

  // The identity that tells whether a draft equals the applied workload.
  function workloadKey(w) {
    const copy = clone(w);
    if (isObject(copy) && Array.isArray(copy.items)) {
      for (const item of copy.items) {
        if (!isObject(item) || !isObject(item.test) || item.test.kind !== 'media' || !isObject(item.test.profile)) continue;
        const p = item.test.profile;
        if (p.faults === undefined) p.faults = [];
        if (p.allow_external === undefined) p.allow_external = false;
        if (p.channel_layout === undefined) p.channel_layout = null;
      }
    }
    return JSON.stringify(sortedKeys(copy));
  }

  // ---- fault presets ----

  function presetBase(p) {
    p.duration_ms = 5000;
    for (const leg of p.legs) {
      leg.drop_every = 0;
      leg.duplicate_every = 0;
    }
    return 48 / p.frames;
  }

  function applyInterruptionPreset(p) {
    const perMs = presetBase(p);
    p.faults = [{ leg: 0, start_packet: Math.trunc(1000 * perMs), end_packet: Math.trunc(3000 * perMs), kind: 'interruption', value: 0 }];
    return p;
  }

  function applyFaultSequencePreset(p) {
    const perMs = presetBase(p);
    const kinds = ['burst-loss', 'delay', 'reorder', 'sequence-offset', 'timestamp-offset'];
    const values = { delay: 10, 'sequence-offset': 7, 'timestamp-offset': 480 };
    p.faults = kinds.map(function (kind, i) {
      return {
        leg: 0,
        start_packet: Math.trunc((300 + 700 * i) * perMs),
        end_packet: Math.trunc((500 + 700 * i) * perMs),
        kind: kind,
        value: values[kind] || 0,
      };
    });
    return p;
  }

  function setLoopbackSelfCheck(p) {
    for (const leg of p.legs) {
      leg.interface = { id: 'loopback', local_ip: '127.0.0.1' };
      leg.destination_ip = '127.0.0.1';
      leg.destination_mode = 'unicast';
    }
    p.allow_external = false;
    return p;
  }

  // ---- DOM building blocks ----

  let nextFieldId = 0;

  function el(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null && text !== '') node.textContent = String(text);
    if (className) node.className = className;
    return node;
  }

  function button(text, handler, accessibleName) {
    const b = el('button', text);
    b.type = 'button';
    if (accessibleName) b.setAttribute('aria-label', accessibleName);
    if (handler) b.addEventListener('click', handler);
    return b;
  }

  // A labelled input or select. Options: choices ([value, label] pairs),
  // type, min, max, step, key (data-key for tests and styling), disabled
  // (values of choices to disable).
  function field(parent, label, value, onChange, options) {
    const opts = options || {};
    nextFieldId += 1;
    const id = 'tv-field-' + nextFieldId;
    const wrap = el('div', null, opts.type === 'checkbox' ? 'field field-check' : 'field');
    const lab = el('label', label);
    lab.htmlFor = id;
    let input;
    if (opts.choices) {
      input = document.createElement('select');
      let selected = -1;
      opts.choices.forEach(function (choice, i) {
        const o = el('option', choice[1]);
        o.value = String(i);
        if (choice[0] === value) selected = i;
        if (opts.disabled && opts.disabled.includes(choice[0])) o.disabled = true;
        input.appendChild(o);
      });
      input.selectedIndex = selected;
      input.addEventListener('change', function () {
        const i = input.selectedIndex;
        if (i >= 0) onChange(opts.choices[i][0]);
      });
    } else {
      input = document.createElement('input');
      input.type = opts.type || 'text';
      if (opts.min !== undefined) input.min = String(opts.min);
      if (opts.max !== undefined) input.max = String(opts.max);
      if (opts.step !== undefined) input.step = String(opts.step);
      if (input.type === 'checkbox') {
        input.checked = value === true;
        input.addEventListener('change', function () { onChange(input.checked); });
      } else if (input.type === 'number') {
        input.value = finite(value) ? String(value) : '';
        input.addEventListener('input', function () {
          onChange(input.value === '' ? NaN : Number(input.value));
        });
      } else {
        input.value = value === undefined || value === null ? '' : String(value);
        input.addEventListener('input', function () { onChange(input.value); });
      }
    }
    input.id = id;
    if (opts.key) input.dataset.key = opts.key;
    if (input.type === 'checkbox') {
      wrap.appendChild(input);
      wrap.appendChild(lab);
    } else {
      wrap.appendChild(lab);
      wrap.appendChild(input);
    }
    parent.appendChild(wrap);
    return input;
  }

  function selectionText(s) {
    return JSON.stringify({ id: s.id, local_ip: s.local_ip });
  }

  // The transmit interface select: inventory entries plus, when the current
  // selection is not among them, that selection marked unavailable.
  function nicField(parent, label, selection, inventory, onChange, options) {
    const opts = options || {};
    nextFieldId += 1;
    const id = 'tv-field-' + nextFieldId;
    const wrap = el('div', null, 'field');
    const lab = el('label', label);
    lab.htmlFor = id;
    const select = document.createElement('select');
    select.id = id;
    if (opts.key) select.dataset.key = opts.key;
    const sel = isObject(selection) ? selection : { id: '', local_ip: '' };
    const current = selectionText(sel);
    let found = false;
    for (const entry of Array.isArray(inventory) ? inventory : []) {
      if (!isObject(entry)) continue;
      const value = selectionText({ id: String(entry.id), local_ip: String(entry.local_ip) });
      let text = String(entry.name) + ' · ' + String(entry.local_ip) + ' · ' + (entry.available ? 'up' : 'down');
      const unsupported = !entry.loopback && !entry.physical_binding_supported;
      if (unsupported) text += ' · binding unsupported';
      const o = el('option', text);
      o.value = value;
      if (unsupported || !entry.available) o.disabled = true;
      if (value === current) found = true;
      select.appendChild(o);
    }
    if (!found) {
      const o = el('option', (sel.id || 'Unselected') + ' · ' + sel.local_ip + ' · unavailable; refresh/reselect');
      o.value = current;
      select.insertBefore(o, select.firstChild);
    }
    select.value = current;
    select.addEventListener('change', function () {
      try {
        const v = JSON.parse(select.value);
        onChange({ id: v.id, local_ip: v.local_ip });
      } catch (_) {
        // Values are our own JSON; nothing else can be chosen.
      }
    });
    wrap.appendChild(lab);
    wrap.appendChild(select);
    parent.appendChild(wrap);
    return select;
  }

  // Keyboard focus falls to the page body when the focused control is
  // disabled, rebuilt or hidden in a closed dialog. Gives it to the first
  // candidate (an element, or a function finding one, such as the rebuilt
  // control) that is in the page and enabled. With ifLost, focus the operator
  // has put elsewhere meanwhile is kept. True once focus is settled.
  function returnFocus(candidates, ifLost) {
    const active = document.activeElement;
    if (ifLost && active && active !== document.body && active.isConnected && !active.disabled &&
        !(active.closest && active.closest('dialog:not([open])'))) {
      return true;
    }
    for (const candidate of candidates) {
      const target = typeof candidate === 'function' ? candidate() : candidate;
      if (target && target.isConnected && !target.disabled && typeof target.focus === 'function') {
        target.focus();
        if (document.activeElement === target) return true;
      }
    }
    return false;
  }

  // ---- the profile editor ----

  function guidanceText(info, durationMs) {
    if (!info) {
      return 'Native recipe duration guidance is loading. Shortening a recipe can omit its stimulus or recovery window.';
    }
    const recommended = Number(info.recommended_duration_ms);
    // An emptied duration field reads as not-a-number: it covers nothing.
    const known = typeof durationMs === 'number' && Number.isFinite(durationMs);
    const head = !known || durationMs < recommended
      ? 'Duration warning: this draft is shorter than the recommended stimulus and recovery window.'
      : 'Configured duration covers the recommended stimulus and recovery window.';
    return head + ' Recommended ' + recommended / 1000 + 's; configured ' + (known ? durationMs / 1000 + 's' : '\u2014') +
      '. Generated duration and receiver response still need separate evidence.';
  }

  // Whether the editor can show a draft. A draft emptied by an edit (a blank
  // number) must stay editable; the pre-check reports it.
  function renderable(p) {
    return isObject(p) && Array.isArray(p.legs) && p.legs.length === 2 &&
      p.legs.every(function (l) { return isObject(l) && isObject(l.interface); }) &&
      (p.faults === undefined || (Array.isArray(p.faults) && p.faults.every(isObject)));
  }

  function profileEditor(container, initial, callbacks) {
    const cb = callbacks || {};
    const kind = cb.id || 'single';
    let draft = clone(initial);
    let info = null;
    let disabled = false;
    let durationRevision = 0;
    let guidanceLine = null;
    const root = el('fieldset', null, 'profile-form');
    root.dataset.editor = kind;
    container.replaceChildren(root);

    function inventory() {
      return typeof cb.inventory === 'function' ? cb.inventory() : [];
    }

    function before() {
      if (typeof cb.beforeChange === 'function') cb.beforeChange();
    }

    function changed() {
      if (typeof cb.changed === 'function') cb.changed(clone(draft));
    }

    // Every edit: tell before-change, change the draft, report, and re-render
    // when the layout depends on the change.
    function edit(mutator, rerender) {
      before();
      mutator(draft);
      if (rerender) render();
      else updateGuidance();
      changed();
    }

    function updateGuidance() {
      if (guidanceLine) guidanceLine.textContent = guidanceText(info, isObject(draft) ? draft.duration_ms : NaN);
    }

    function numberField(parent, label, get, set, opts, rerender) {
      return field(parent, label, get(), function (v) { edit(function () { set(v); }, rerender); }, opts);
    }

    function renderLeg(parent, index) {
      const leg = draft.legs[index];
      const name = index === 0 ? 'A' : 'B';
      const card = el('div', null, 'leg-card');
      card.dataset.leg = name;
      field(card, 'Leg ' + name + ' enabled', leg.enabled, function (v) {
        edit(function () { leg.enabled = v; }, false);
      }, { type: 'checkbox', key: 'leg-' + name + '-enabled' });
      const addressMode = leg.interface.id === 'source-address';
      field(card, 'Source binding', addressMode ? 'address' : 'nic', function (v) {
        edit(function () {
          // Keep the address; never pick an adapter silently.
          leg.interface = { id: v === 'address' ? 'source-address' : '', local_ip: leg.interface.local_ip };
        }, true);
      }, { choices: [['nic', 'Named NIC / loopback'], ['address', 'Explicit source IPv4 · no NIC guarantee']], key: 'leg-' + name + '-binding' });
      if (addressMode) {
        field(card, 'Source IPv4', leg.interface.local_ip, function (v) {
          edit(function () { leg.interface.local_ip = v; }, false);
        }, { key: 'leg-' + name + '-source' });
      } else {
        nicField(card, 'Transmit NIC / local IPv4', leg.interface, inventory(), function (sel) {
          edit(function () { leg.interface = sel; }, false);
        }, { key: 'leg-' + name + '-nic' });
      }
      field(card, 'Destination mode', leg.destination_mode, function (v) {
        edit(function () { leg.destination_mode = v; }, false);
      }, { choices: [['unicast', 'Unicast'], ['multicast', 'Multicast']], key: 'leg-' + name + '-mode' });
      field(card, 'Destination IPv4', leg.destination_ip, function (v) {
        edit(function () { leg.destination_ip = v; }, false);
      }, { key: 'leg-' + name + '-destination' });
      numberField(card, 'Destination UDP port', function () { return leg.port; }, function (v) { leg.port = v; },
        { type: 'number', min: 1, max: 65535, step: 1, key: 'leg-' + name + '-port' });
      const adv = el('details', null, 'advanced');
      adv.appendChild(el('summary', 'Advanced per-leg impairments'));
      const grid = el('div', null, 'field-grid');
      const legacy = [
        ['drop_every', 'Drop every N packets'],
        ['duplicate_every', 'Duplicate every N packets'],
        ['fault_start_ms', 'Fault start · media ms'],
        ['fault_end_ms', 'Fault end · media ms'],
      ];
      for (const pair of legacy) {
        const k = pair[0];
        numberField(grid, pair[1], function () { return leg[k]; }, function (v) { leg[k] = v; },
          { type: 'number', min: 0, step: 1, key: 'leg-' + name + '-' + k });
      }
      adv.appendChild(grid);
      card.appendChild(adv);
      parent.appendChild(card);
    }

    function renderNetwork() {
      const fs = el('fieldset', null, 'group');
      fs.appendChild(el('legend', '1 · Network target'));
      fs.appendChild(el('p', 'Each enabled leg sends to its own destination from the selected NIC. Loopback stays on this host; any other destination needs explicit authorization.', 'note'));
      const row = el('div', null, 'button-row');
      row.appendChild(button('Refresh interfaces', function () {
        if (typeof cb.refreshInterfaces === 'function') cb.refreshInterfaces();
      }));
      row.appendChild(button('Use local loopback self-check', function () {
        edit(setLoopbackSelfCheck, true);
      }));
      fs.appendChild(row);
      const legs = el('div', null, 'leg-grid');
      renderLeg(legs, 0);
      renderLeg(legs, 1);
      fs.appendChild(legs);
      field(fs, 'Authorize this bounded external test', draft.allow_external === true, function (v) {
        edit(function () { draft.allow_external = v; }, false);
      }, { type: 'checkbox', key: 'allow-external' });
      root.appendChild(fs);
    }

    function renderSignal() {
      const fs = el('fieldset', null, 'group');
      fs.appendChild(el('legend', '2 · Signal & duration'));
      const grid = el('div', null, 'field-grid');
      field(grid, 'Profile name', draft.name, function (v) {
        edit(function () { draft.name = v; }, false);
      }, { key: 'name' });
      field(grid, 'Signal recipe', draft.recipe, function (v) {
        edit(function () { draft.recipe = v; }, false);
        if (typeof cb.recipeChanged === 'function') cb.recipeChanged(v);
      }, { choices: RECIPES, key: 'recipe' });
      field(grid, 'Encoding', draft.format, function (v) {
        edit(function () {
          draft.format = v;
          if (v === 'AM824') {
            draft.frames = 48;
            if (![2, 4, 6].includes(draft.channels)) draft.channels = 2;
          }
        }, true);
      }, { choices: [['L24', 'L24'], ['L16', 'L16'], ['AM824', 'AM824']], key: 'format' });
      const am824 = draft.format === 'AM824';
      numberField(grid, 'Channels', function () { return draft.channels; }, function (v) { draft.channels = v; },
        am824 ? { type: 'number', min: 2, max: 6, step: 2, key: 'channels' } : { type: 'number', min: 1, max: 8, step: 1, key: 'channels' });
      field(grid, 'Packet time · 48 kHz', draft.frames, function (v) {
        edit(function () { draft.frames = v; }, false);
      }, { choices: am824 ? PACKET_TIMES.slice(0, 1) : PACKET_TIMES, key: 'frames' });
      field(grid, 'Duration · ms', draft.duration_ms, function (v) {
        durationRevision += 1;
        edit(function () { draft.duration_ms = v; }, false);
      }, { type: 'number', min: 1, max: 60000, step: 1, key: 'duration' });
      numberField(grid, 'Level · dBFS peak', function () { return draft.level_dbfs; }, function (v) { draft.level_dbfs = v; },
        { type: 'number', min: -90, max: 0, step: 0.1, key: 'level' });
      fs.appendChild(grid);
      guidanceLine = el('p', null, 'guidance');
      guidanceLine.dataset.key = 'guidance';
      fs.appendChild(guidanceLine);
      updateGuidance();
      field(fs, 'Declared channel layout', draft.channel_layout === undefined ? null : draft.channel_layout, function (v) {
        edit(function () { draft.channel_layout = v; }, false);
      }, { choices: LAYOUTS.map(function (l) { return [l[0], l[1]]; }), key: 'layout' });
      const adv = el('details', null, 'advanced');
      adv.appendChild(el('summary', 'Advanced RTP identity & deterministic seed'));
      const g2 = el('div', null, 'field-grid');
      const identity = [
        ['ssrc', 'SSRC', 0, 4294967295],
        ['payload_type', 'Payload type', 96, 127],
        ['sequence', 'Initial sequence', 0, 65535],
        ['timestamp', 'Initial timestamp', 0, 4294967295],
        ['seed', 'Seed', 0, 4294967295],
      ];
      for (const f of identity) {
        const k = f[0];
        numberField(g2, f[1], function () { return draft[k]; }, function (v) { draft[k] = v; },
          { type: 'number', min: f[2], max: f[3], step: 1, key: k });
      }
      adv.appendChild(g2);
      fs.appendChild(adv);
      root.appendChild(fs);
    }

    function renderFaults() {
      const det = el('details', null, 'group faults');
      det.appendChild(el('summary', '3 · Optional scheduled impairments'));
      if (!Array.isArray(draft.faults)) draft.faults = [];
      const row = el('div', null, 'button-row');
      row.appendChild(button('A interruption (requires B enabled)', function () {
        edit(applyInterruptionPreset, true);
      }));
      row.appendChild(button('Fault sequence', function () {
        edit(applyFaultSequencePreset, true);
      }));
      det.appendChild(row);
      draft.faults.forEach(function (fault, i) {
        const line = el('div', null, 'fault-row');
        line.dataset.fault = String(i);
        field(line, 'Leg', fault.leg, function (v) {
          edit(function () { fault.leg = v; }, false);
        }, { choices: [[0, 'A'], [1, 'B']], key: 'fault-leg' });
        field(line, 'Fault', fault.kind, function (v) {
          edit(function () { fault.kind = v; }, false);
        }, { choices: FAULT_KINDS.map(function (k) { return [k, k]; }), key: 'fault-kind' });
        const nums = [['start_packet', 'First packet'], ['end_packet', 'End packet (exclusive)'], ['value', 'Value']];
        for (const n of nums) {
          const k = n[0];
          numberField(line, n[1], function () { return fault[k]; }, function (v) { fault[k] = v; },
            { type: 'number', step: 1, key: 'fault-' + k });
        }
        line.appendChild(button('Remove fault', function () {
          edit(function () { draft.faults.splice(i, 1); }, true);
        }));
        det.appendChild(line);
      });
      const add = button('Add fault', function () {
        if (draft.faults.length >= MAX_FAULTS) return;
        edit(function () {
          draft.faults.push({ leg: 0, start_packet: 0, end_packet: 1, kind: 'burst-loss', value: 0 });
        }, true);
      });
      add.disabled = draft.faults.length >= MAX_FAULTS;
      det.appendChild(add);
      root.appendChild(det);
      det.open = draft.faults.length > 0;
    }

    function render() {
      const openDetails = Array.from(root.querySelectorAll('details')).map(function (d) { return d.open; });
      root.replaceChildren();
      guidanceLine = null;
      if (!renderable(draft)) {
        root.appendChild(el('p', MSG.shape, 'error-text'));
      } else {
        renderNetwork();
        renderSignal();
        renderFaults();
        // Keep open sections open across re-renders.
        Array.from(root.querySelectorAll('details')).forEach(function (d, i) {
          if (openDetails[i]) d.open = true;
        });
      }
      root.disabled = disabled;
    }

    render();

    return {
      read: function () { return clone(draft); },
      guidance: function (next) {
        info = next ? clone(next) : null;
        updateGuidance();
      },
      write: function (profile) {
        before();
        draft = clone(profile);
        info = null;
        render();
      },
      refresh: render,
      disable: function (flag) {
        disabled = !!flag;
        root.disabled = disabled;
      },
      setDuration: function (ms) {
        before();
        if (isObject(draft)) draft.duration_ms = ms;
        // Update the one input in place so focus elsewhere survives.
        const input = root.querySelector('[data-key="duration"]');
        if (input) input.value = finite(ms) ? String(ms) : '';
        updateGuidance();
        changed();
      },
      durationRevision: function () { return durationRevision; },
    };
  }

  root.TestEditors = Object.freeze({
    el: el,
    button: button,
    field: field,
    nicField: nicField,
    profileEditor: profileEditor,
    targetProblem: targetProblem,
    workloadShapeProblem: workloadShapeProblem,
    workloadProblem: workloadProblem,
    workloadKey: workloadKey,
    clone: clone,
    isDottedIPv4: isDottedIPv4,
    profileShapeOk: profileShapeOk,
    applyInterruptionPreset: applyInterruptionPreset,
    applyFaultSequencePreset: applyFaultSequencePreset,
    setLoopbackSelfCheck: setLoopbackSelfCheck,
    guidanceText: guidanceText,
    returnFocus: returnFocus,
    RECIPES: RECIPES,
    LAYOUTS: LAYOUTS,
    FAULT_KINDS: FAULT_KINDS,
    MAX_ITEMS: MAX_ITEMS,
    MESSAGES: MSG,
  });
})(typeof window !== 'undefined' ? window : globalThis);
