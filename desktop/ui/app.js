// Page controller: wires the feed client, the editors and the panels, keeps
// the drafts and their revisions, and enables the controls from the latest
// accepted frame.
(function () {
  'use strict';

  const $ = function (id) { return document.getElementById(id); };
  const bridge = window.tonvikBridge;
  if (!bridge || typeof bridge.invoke !== 'function' || typeof bridge.Channel !== 'function') {
    // Opened outside the application: nothing can be sent or observed.
    $('message').textContent = 'Native bridge unavailable; this page only works inside the application window.';
    return;
  }
  const invoke = bridge.invoke;
  const Channel = bridge.Channel;
  const listen = bridge.listen;
  const E = window.TestEditors;

  const page = {
    latestState: null,
    active: false,
    commandBusy: 0,
    mode: 'single',
    resultScope: 'single',
    windowClosed: false,
    stateReady: false,
    inventory: [],
    // single-test draft
    singleDraft: null,
    singleEdited: false,
    singleDraftRevision: 0,
    singleRunRevision: 0,
    singleLoad: 0,
    // workload draft
    workloadDraft: null,
    workloadEdited: false,
    workloadDraftRevision: 0,
    workloadDescriptionRevision: 0,
    workloadRunRevision: 0,
    itemRunRevisions: new Map(),
    workloadLoad: 0,
    workloadRunRequested: false,
    appliedKey: null,
    appliedVerification: null,
    intentText: '',
  };

  let feed = null;
  let singleEditor = null;
  let results = null;
  const guidanceTokens = { single: 0, dialog: 0 };
  const dialog = { editor: null, opener: null, itemId: null, index: -1, revision: -1, copy: null };

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function setMessage(text) {
    if (page.windowClosed) return;
    $('message').textContent = text;
  }

  function send(command, args) {
    return args === undefined ? invoke(command) : invoke(command, args);
  }

  // Direct commands: not queued, do not retire the feed.
  function direct(command, args) {
    try {
      return Promise.resolve(send(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // State-changing commands through the queue, not counted (SAP).
  function queued(command, args, isCurrent) {
    if (feed) return feed.mutate(command, args, isCurrent);
    return direct(command, args);
  }

  // The counted command wrapper.
  async function command(name, args, isCurrent) {
    page.commandBusy += 1;
    const pending = queued(name, args, isCurrent);
    refreshControls();
    try {
      return await pending;
    } finally {
      page.commandBusy -= 1;
      refreshControls();
    }
  }

  // ---- panels (SDP, SAP, pooled) and the results view ----
  // Each factory gets the document, its container, the command paths it may
  // use, a fresh context reader and a change callback.

  function safeBool(f) {
    try {
      return !!f();
    } catch (_) {
      return false;
    }
  }

  function noop() {}
  function no() { return false; }

  let sdp = { refresh: noop, isBusy: no, openWorkload: noop, close: noop };
  let sap = { refresh: noop, isBusy: no, observe: noop, beforeDraftChange: noop, disableAll: noop, close: noop };
  let pool = { refresh: noop, isActive: no, isBusy: no, observe: noop, close: noop };

  // The results view owns the exports; null before it exists.
  function exportBusy() {
    return results ? results.exportBusy() : null;
  }

  function appliedMediaItems(applied) {
    const out = [];
    if (applied && applied.workload && Array.isArray(applied.workload.items)) {
      for (const item of applied.workload.items) {
        if (item && item.test && item.test.kind === 'media') {
          out.push({ id: item.id, name: item.test.profile ? item.test.profile.name : '' });
        }
      }
    }
    return out;
  }

  // Everything a panel may read; read fresh at every use.
  function panelContext(busy) {
    const state = page.latestState;
    const applied = state && state.workload ? state.workload : null;
    return {
      state: state,
      latestState: state,
      busy: busy,
      editorExists: singleEditor !== null,
      draft: function () { return page.singleDraft ? E.clone(page.singleDraft) : null; },
      precheckProblem: singleProblem(),
      singleDraftRevision: page.singleDraftRevision,
      singleRunRevision: page.singleRunRevision,
      workloadDraft: function () { return page.workloadDraft ? E.clone(page.workloadDraft) : null; },
      workloadRevision: page.workloadDescriptionRevision + '|' + (page.appliedKey || ''),
      workloadRunRevision: page.workloadRunRevision,
      itemRunRevision: function (id) { return page.itemRunRevisions.get(id) || 0; },
      appliedWorkload: applied,
      appliedMediaItems: appliedMediaItems(applied),
      workloadReady: applied !== null && page.workloadDraft !== null && page.appliedKey === E.workloadKey(page.workloadDraft),
      commandBusy: page.commandBusy,
      exportBusy: exportBusy(),
      singleActive: page.active,
      anotherTestActive: page.active || workloadRunning() || page.workloadRunRequested,
      resultScope: page.resultScope,
      mode: page.mode,
    };
  }

  function panelOptions(containerId, extra) {
    return Object.assign({
      document: document,
      container: $(containerId),
      invoke: direct,
      message: setMessage,
      onChange: function () { refreshControls(); },
      targetProblem: E.targetProblem,
      editors: E,
    }, extra);
  }

  function makePanel(factoryName, fallback, options) {
    const factory = window[factoryName];
    if (typeof factory !== 'function') return fallback;
    try {
      return Object.assign({}, fallback, factory(options));
    } catch (err) {
      setMessage(errorText(err));
      return fallback;
    }
  }

  function createPanels() {
    sdp = makePanel('createTestSdpPanel', sdp, panelOptions('sdp-panel', {
      clipboard: navigator.clipboard || null,
      context: function () {
        return panelContext(page.commandBusy > 0 || safeBool(function () { return sap.isBusy(); }));
      },
    }));
    sap = makePanel('createTestSapPanel', sap, panelOptions('sap-panel', {
      command: queued,
      context: function () {
        return panelContext(page.commandBusy > 0 || safeBool(function () { return sdp.isBusy(); }));
      },
    }));
    pool = makePanel('createTestPoolPanel', pool, panelOptions('pool-panel', {
      command: command,
      context: function () {
        return panelContext(page.commandBusy > 0 || exportBusy() !== null);
      },
    }));
  }

  // ---- derived state ----

  function appliedItems() {
    const w = page.latestState && page.latestState.workload;
    return w && Array.isArray(w.items) ? w.items : [];
  }

  function workloadRunning() {
    return appliedItems().some(function (i) { return i && i.status === 'running'; });
  }

  function poolBusy() {
    return safeBool(function () { return pool.isActive() || pool.isBusy(); });
  }

  function singleProblem() {
    if (!page.singleDraft) return 'Loading single-test setup…';
    return E.targetProblem(page.singleDraft);
  }

  function workloadDirty() {
    if (!page.workloadDraft) return true;
    return E.workloadKey(page.workloadDraft) !== page.appliedKey ||
      $('wverify-output').checked !== page.appliedVerification;
  }

  function itemCount() {
    return page.workloadDraft && Array.isArray(page.workloadDraft.items) ? page.workloadDraft.items.length : 0;
  }

  // ---- controls ----

  let refreshing = false;
  let refreshAgain = false;

  // A panel may report a change while it refreshes; that asks for one more
  // pass (bounded) instead of recursing.
  function refreshControls() {
    if (page.windowClosed) return;
    if (refreshing) {
      refreshAgain = true;
      return;
    }
    refreshing = true;
    try {
      for (let pass = 0; pass < 3; pass += 1) {
        refreshAgain = false;
        refreshOnce();
        if (!refreshAgain || page.windowClosed) break;
      }
    } finally {
      refreshing = false;
    }
  }

  function refreshOnce() {
    try {
      renderControls();
    } catch (err) {
      setMessage('Control display error: ' + errorText(err));
    }
    try {
      renderWorkloadPanel();
    } catch (err) {
      setMessage('Workload display error: ' + errorText(err));
    }
    for (const panel of [sdp, sap, pool]) {
      try {
        panel.refresh();
      } catch (err) {
        setMessage('Control display error: ' + errorText(err));
      }
    }
    // Export readiness follows commands in flight as well as frames.
    if (results) {
      try {
        results.refreshExports();
      } catch (err) {
        setMessage('Control display error: ' + errorText(err));
      }
    }
  }

  function executionText() {
    const s = page.latestState;
    const single = s.single ? (s.single.running ? 'sending' : 'stopped') : 'idle';
    let running = 0;
    let ready = 0;
    for (const item of appliedItems()) {
      if (item.status === 'running') running += 1;
      else if (item.status === 'ready') ready += 1;
    }
    const pooled = s.pool ? (s.pool.active === true ? 'active or settling' : 'finished') : 'idle';
    return 'Single test: ' + single + ' · Workload: ' + running + ' running / ' + ready +
      ' ready or scheduled · Pooled: ' + pooled + (page.commandBusy > 0 ? ' · command pending' : '');
  }

  function renderControls() {
    const problem = singleProblem();
    const busy = page.commandBusy > 0;
    const sdpBusy = safeBool(function () { return sdp.isBusy(); });
    $('start').disabled = page.active || workloadRunning() || page.workloadRunRequested || poolBusy() || busy ||
      sdpBusy || problem !== '';
    $('single-readiness').textContent = problem ||
      'Target selected. Start remains subject to the native NIC and profile validation.';
    $('load').disabled = page.active || busy;
    if (singleEditor) singleEditor.disable(page.active);
    if (page.latestState) $('execution-status').textContent = executionText();
    for (const mode of ['single', 'workload', 'pooled']) {
      $(mode + '-mode').setAttribute('aria-pressed', String(page.mode === mode));
    }
    $('single-panel').hidden = page.mode !== 'single';
    $('workload-panel').hidden = page.mode !== 'workload';
    $('pool-panel').hidden = page.mode !== 'pooled';
    $('results-panel').hidden = page.mode === 'pooled';
    $('main-area').classList.toggle('one-column', page.mode === 'pooled');
  }

  function setMode(mode) {
    page.mode = mode;
    refreshControls();
  }

  function setResultScope(scope) {
    page.resultScope = scope;
    if (!results) return;
    try {
      results.setScope(scope);
    } catch (err) {
      setMessage('Control display error: ' + errorText(err));
    }
  }

  function renderResults() {
    if (!results) return;
    try {
      results.observe();
    } catch (err) {
      setMessage('Control display error: ' + errorText(err));
    }
  }

  // ---- single-test draft and editor ----

  function renderSingleDraft(profile) {
    page.singleDraft = E.clone(profile);
    page.singleDraftRevision += 1;
    if (!singleEditor) {
      singleEditor = E.profileEditor($('profile-editor'), profile, {
        id: 'single',
        inventory: function () { return page.inventory; },
        beforeChange: function () { sap.beforeDraftChange('editor'); },
        changed: function (copy) {
          page.singleDraft = copy;
          page.singleEdited = true;
          page.singleDraftRevision += 1;
          refreshControls();
        },
        recipeChanged: function () { requestGuidance('single', true); },
        refreshInterfaces: function () { loadInterfaces(true); },
      });
    } else {
      singleEditor.write(profile);
    }
    requestGuidance('single', false);
    refreshControls();
  }

  function editorFor(which) {
    return which === 'single' ? singleEditor : dialog.editor;
  }

  function intentLine(info) {
    return 'Draft recipe: ' + (info.expected || info.id) + '. Warmup ' + Number(info.warmup_ms) / 1000 +
      's; recovery allowance ' + Number(info.recovery_ms) / 1000 + 's; recommended ' +
      Number(info.recommended_duration_ms) / 1000 + 's. ' + info.assumptions;
  }

  // Recipe guidance; a late answer for another editor, request or recipe is dropped.
  function requestGuidance(which, justChosen) {
    const editor = editorFor(which);
    if (!editor) return;
    const token = ++guidanceTokens[which];
    const recipe = editor.read().recipe;
    const durationRevision = editor.durationRevision();
    editor.guidance(null);
    direct('recipe_info', { id: recipe }).then(function (info) {
      if (page.windowClosed || editorFor(which) !== editor || guidanceTokens[which] !== token) return;
      if (editor.read().recipe !== recipe || info === null || typeof info !== 'object') return;
      const quiet = which !== 'single' || (!page.active && page.commandBusy === 0);
      if (justChosen && editor.durationRevision() === durationRevision && quiet &&
          Number.isInteger(info.recommended_duration_ms)) {
        editor.setDuration(info.recommended_duration_ms);
      }
      editor.guidance(info);
      if (which === 'single') {
        page.intentText = intentLine(info);
        const intent = $('intent');
        if (intent) intent.textContent = page.intentText;
      }
    }, function (err) {
      if (page.windowClosed || guidanceTokens[which] !== token) return;
      setMessage(errorText(err));
    });
  }

  function loadInterfaces(manual) {
    return direct('interfaces').then(function (list) {
      if (page.windowClosed) return;
      page.inventory = Array.isArray(list) ? list : [];
      if (singleEditor) singleEditor.refresh();
      if (dialog.editor) dialog.editor.refresh();
      if (manual) setMessage('Interfaces refreshed. The native engine revalidates the selected identity/local address at Start.');
    }, function (err) {
      if (!page.windowClosed) setMessage(errorText(err));
    });
  }

  // ---- single-test actions ----

  function onStart() {
    if ($('start').disabled || !page.singleDraft) return;
    const profile = E.clone(page.singleDraft);
    const problem = E.targetProblem(profile);
    if (problem) {
      setMessage(problem);
      return;
    }
    page.singleRunRevision += 1;
    setResultScope('single');
    command('start', { profile: profile, verifyOutput: $('verify-output').checked }).then(function () {
      setMessage('Single test requested for the selected target. Native state reports actual execution.');
    }, function (err) {
      setMessage(errorText(err));
    });
  }

  function onStop() {
    command('stop').then(function () {
      setMessage('Stop single test requested. Workload control is separate.');
    }, function (err) {
      setMessage(errorText(err));
    });
  }

  function onStopWorkload() {
    page.workloadRunRequested = false;
    command('workload_action', { action: 'stop-all', id: null }).then(function () {
      setMessage('Stop workload requested, including scheduled items.');
    }, function (err) {
      setMessage(errorText(err));
    });
    refreshControls();
  }

  function onStopPool() {
    command('pool_stop', { id: null }).then(function () {
      setMessage('Stop pooled run requested. Final export waits for native worker completion.');
    }, function (err) {
      setMessage(errorText(err));
    });
  }

  function onSaveProfile() {
    if (!page.singleDraft) return;
    direct('save_profile', { profile: E.clone(page.singleDraft) }).then(function (path) {
      setMessage('Saved profile ' + path);
    }, function (err) {
      setMessage(errorText(err));
    });
  }

  function onLoadProfile() {
    if ($('load').disabled) return;
    const token = ++page.singleLoad;
    const revision = page.singleDraftRevision;
    direct('load_profile').then(function (profile) {
      if (page.windowClosed || token !== page.singleLoad || revision !== page.singleDraftRevision || page.active) return;
      page.singleEdited = true;
      renderSingleDraft(profile);
      setMessage('Saved profile loaded with its explicit network selections. Review before Start.');
    }, function (err) {
      if (!page.windowClosed && token === page.singleLoad) setMessage(errorText(err));
    });
  }

  // ---- update bar ----

  function showUpdate(status, manual) {
    if (page.windowClosed) return;
    const line = $('update-status');
    if (status && status.state === 'update_available') {
      line.textContent = 'Generator ' + status.latest_version + ' is available. Downloads: ' + status.download_url;
    } else if (!manual) {
      return;
    } else if (status && status.state === 'current') {
      line.textContent = 'Generator ' + status.current_version + ' is up to date.';
    } else if (status && status.state === 'pending') {
      line.textContent = 'An update check is already in progress.';
    } else {
      line.textContent = 'Update information is unavailable. Try again later.';
    }
  }

  function onCheckUpdates() {
    const b = $('check-updates');
    if (b.disabled) return;
    b.disabled = true;
    direct('check_for_updates').then(function (status) {
      showUpdate(status, true);
    }, function () {
      showUpdate(undefined, true);
    }).finally(function () {
      b.disabled = false;
    });
  }

  // ---- workload draft ----

  function adoptWorkload(draft, options) {
    const opts = options || {};
    const problem = E.workloadShapeProblem(draft);
    if (problem) {
      setMessage(problem);
      return false;
    }
    if (!opts.fromRun) sap.beforeDraftChange('workload');
    page.workloadDraft = E.clone(draft);
    page.workloadDraftRevision += 1;
    $('wjson-text').value = JSON.stringify(page.workloadDraft, null, 2);
    if (document.activeElement !== $('wname')) $('wname').value = page.workloadDraft.name;
    $('wmode').value = page.workloadDraft.mode;
    if (!opts.keepCards) renderCards();
    refreshControls();
    return true;
  }

  function editDraft(mutator, options) {
    if (!page.workloadDraft) return false;
    const next = E.clone(page.workloadDraft);
    mutator(next);
    page.workloadEdited = true;
    return adoptWorkload(next, options);
  }

  function newItemId(prefix) {
    const used = new Set(page.workloadDraft ? page.workloadDraft.items.map(function (i) { return i.id; }) : []);
    let n = 1;
    while (used.has(prefix + n)) n += 1;
    return prefix + n;
  }

  function ensureWorkloadDraft() {
    if (!page.workloadDraft) {
      page.workloadDraft = { name: 'Workload', mode: 'manual', items: [] };
    }
  }

  function onAddSingleDraft() {
    ensureWorkloadDraft();
    if (itemCount() >= E.MAX_ITEMS) {
      setMessage('Workload is limited to 8 items');
      return;
    }
    const problem = singleProblem();
    if (problem) {
      setMessage(problem);
      return;
    }
    const profile = E.clone(page.singleDraft);
    const id = newItemId('stream-');
    if (!editDraft(function (w) { w.items.push({ id: id, start_ms: 0, test: { kind: 'media', profile: profile } }); })) return;
    setMode('workload');
    setMessage('Single-test draft copied unchanged. Review SSRC/target conflicts; Apply is separate.');
  }

  function onAddReplay(event) {
    ensureWorkloadDraft();
    if (itemCount() >= E.MAX_ITEMS) {
      setMessage('Workload is limited to 8 items');
      return;
    }
    const leg = page.singleDraft && page.singleDraft.legs && page.singleDraft.legs[0];
    const iface = leg && leg.interface ? E.clone(leg.interface) : { id: 'loopback', local_ip: '127.0.0.1' };
    const id = newItemId('ptp-');
    const ok = editDraft(function (w) {
      w.items.push({
        id: id, start_ms: 0,
        test: { kind: 'ptp-replay', interface: iface, domain: 127, scenario: 'sync-gap', duration_ms: 1000, test_mode: 'isolated-offline-replay' },
      });
    });
    if (ok) openItemDialog(page.workloadDraft.items.length - 1, event && event.currentTarget);
  }

  function onUseJson() {
    let parsed;
    try {
      parsed = JSON.parse($('wjson-text').value);
    } catch (err) {
      setMessage(errorText(err));
      return;
    }
    page.workloadEdited = true;
    if (adoptWorkload(parsed)) setMessage('JSON loaded into draft only. Review and Apply before running.');
  }

  function onApply() {
    if ($('wconfigure').disabled) return;
    const problem = E.workloadProblem(page.workloadDraft);
    if (problem) {
      setMessage(problem);
      return;
    }
    const revision = page.workloadDraftRevision;
    const verify = $('wverify-output').checked;
    const sent = E.clone(page.workloadDraft);
    page.workloadDescriptionRevision += 1;
    page.itemRunRevisions.clear();
    command('workload_configure', { workload: sent, verifyOutput: verify }).then(function () {
      if (revision === page.workloadDraftRevision) {
        page.appliedKey = E.workloadKey(sent);
        page.appliedVerification = verify;
        setMessage('Workload validated and applied. Run remains a separate action.');
      } else {
        setMessage('Earlier draft applied; newer edits remain unapplied.');
      }
      refreshControls();
    }, function (err) {
      setMessage(errorText(err));
    });
  }

  function onRunWorkload() {
    if ($('wall').disabled) return;
    if (workloadDirty()) {
      setMessage('Apply the current workload draft first');
      return;
    }
    page.workloadRunRequested = true;
    page.workloadRunRevision += 1;
    setResultScope('workload');
    const revision = page.workloadDraftRevision;
    command('workload_action', { action: 'all', id: null }).then(function () {
      // Run all turns a manual workload concurrent natively; the draft follows.
      if (page.workloadDraft && page.workloadDraft.mode === 'manual' && revision === page.workloadDraftRevision) {
        editDraft(function (w) { w.mode = 'concurrent'; }, { fromRun: true });
      }
      setMessage('Workload requested. Native per-item state reports actual starts; Stop workload cancels scheduled items too.');
    }, function (err) {
      page.workloadRunRequested = false;
      setMessage(errorText(err));
      refreshControls();
    });
  }

  function onSaveWorkload() {
    if (!page.workloadDraft) return;
    direct('workload_save', { workload: E.clone(page.workloadDraft) }).then(function (path) {
      setMessage('Saved workload ' + path);
    }, function (err) {
      setMessage(errorText(err));
    });
  }

  function onLoadWorkload() {
    const token = ++page.workloadLoad;
    const revision = page.workloadDraftRevision;
    direct('workload_load').then(function (w) {
      if (page.windowClosed || token !== page.workloadLoad || revision !== page.workloadDraftRevision) return;
      page.workloadEdited = true;
      if (adoptWorkload(w)) {
        setMessage('Saved workload loaded into draft with its network targets. Review and Apply before Run.');
      }
    }, function (err) {
      if (!page.windowClosed && token === page.workloadLoad) setMessage(errorText(err));
    });
  }

  function legTarget(leg) {
    return leg.destination_ip ? leg.destination_ip + ':' + leg.port : 'destination not set';
  }

  function itemSummary(item) {
    const t = item.test;
    if (t.kind === 'media') {
      const p = t.profile;
      const legs = p.legs.map(function (leg, i) {
        return leg.enabled ? (i === 0 ? 'A ' : 'B ') + legTarget(leg) : null;
      }).filter(function (x) { return x !== null; });
      return p.recipe + ' · ' + p.format + ' · ' + p.channels + 'ch · ' + (legs.length ? legs.join(' / ') : 'no leg enabled');
    }
    return 'Offline PTP replay · domain ' + t.domain + ' · ' + t.scenario;
  }

  function renderCards() {
    const box = $('wcards');
    box.replaceChildren();
    if (!page.workloadDraft) return;
    page.workloadDraft.items.forEach(function (item, index) {
      const card = E.el('div', null, 'draft-card');
      card.dataset.item = item.id;
      const head = E.el('div', null, 'draft-card-head');
      head.appendChild(E.el('strong', item.id, 'item-id'));
      head.appendChild(E.button('Edit', function (ev) { openItemDialog(index, ev.currentTarget); }, 'Edit ' + item.id));
      head.appendChild(E.button('Remove', function () {
        page.workloadEdited = true;
        editDraft(function (w) { w.items.splice(index, 1); });
      }, 'Remove ' + item.id));
      card.appendChild(head);
      card.appendChild(E.el('p', itemSummary(item), 'draft-summary'));
      E.field(card, 'Scheduled start · ms', item.start_ms, function (v) {
        editDraft(function (w) { w.items[index].start_ms = v; }, { keepCards: true });
      }, { type: 'number', min: 0, max: 60000, step: 1, key: 'start-ms' });
      box.appendChild(card);
    });
  }

  // ---- item dialog ----

  function openItemDialog(index, opener) {
    if (!page.workloadDraft || !page.workloadDraft.items[index]) return;
    const dlg = $('work-item-dialog');
    dialog.index = index;
    dialog.revision = page.workloadDraftRevision;
    dialog.copy = E.clone(page.workloadDraft.items[index]);
    dialog.opener = opener || document.activeElement;
    dialog.itemId = page.workloadDraft.items[index].id;
    dialog.editor = null;
    $('work-item-dialog-error').textContent = '';
    const body = $('work-item-dialog-body');
    body.replaceChildren();
    const copy = dialog.copy;
    const grid = E.el('div', null, 'field-grid');
    E.field(grid, 'Item ID', copy.id, function (v) { copy.id = v; recheckItem(); }, { key: 'item-id' });
    E.field(grid, 'Scheduled start · ms', copy.start_ms, function (v) { copy.start_ms = v; recheckItem(); },
      { type: 'number', min: 0, max: 60000, step: 1, key: 'item-start' });
    body.appendChild(grid);
    if (copy.test.kind === 'media') {
      const holder = E.el('div', null, 'profile-editor');
      body.appendChild(holder);
      dialog.editor = E.profileEditor(holder, copy.test.profile, {
        id: 'work-item',
        inventory: function () { return page.inventory; },
        beforeChange: noop,
        changed: function (p) { copy.test.profile = p; recheckItem(); },
        recipeChanged: function () { requestGuidance('dialog', true); },
        refreshInterfaces: function () { loadInterfaces(true); },
      });
      requestGuidance('dialog', false);
    } else {
      const g = E.el('div', null, 'field-grid');
      E.nicField(g, 'Interface · scenario context only', copy.test.interface, page.inventory, function (sel) {
        copy.test.interface = sel;
        recheckItem();
      }, { key: 'replay-interface' });
      E.field(g, 'PTP domain', copy.test.domain, function (v) { copy.test.domain = v; recheckItem(); },
        { type: 'number', min: 0, max: 255, step: 1, key: 'replay-domain' });
      E.field(g, 'Replay scenario', copy.test.scenario, function (v) { copy.test.scenario = v; recheckItem(); },
        { choices: [['baseline', 'baseline'], ['sync-gap', 'sync-gap'], ['follow-up-gap', 'follow-up-gap']], key: 'replay-scenario' });
      E.field(g, 'Duration · ms', copy.test.duration_ms, function (v) { copy.test.duration_ms = v; recheckItem(); },
        { type: 'number', min: 1, max: 60000, step: 1, key: 'replay-duration' });
      body.appendChild(g);
    }
    if (!dlg.open) dlg.showModal();
  }

  function dialogError(text) {
    $('work-item-dialog-error').textContent = text;
    setMessage(text);
  }

  function editedItem() {
    const copy = E.clone(dialog.copy);
    if (dialog.editor) copy.test.profile = dialog.editor.read();
    return copy;
  }

  // Why the edited copy cannot replace its item, or ''.
  function itemProblem(copy) {
    if (page.workloadDraftRevision !== dialog.revision) {
      return 'Workload draft changed while editing. Cancel and reopen this item.';
    }
    const others = page.workloadDraft.items.filter(function (_, i) { return i !== dialog.index; });
    if (typeof copy.id !== 'string' || copy.id.trim() === '' || others.some(function (i) { return i.id === copy.id; })) {
      return 'Use a nonempty, unique item ID.';
    }
    const next = E.clone(page.workloadDraft);
    next.items[dialog.index] = copy;
    return E.workloadShapeProblem(next);
  }

  // A refusal on screen follows the edits: it names the current reason and
  // goes once the copy would be accepted.
  function recheckItem() {
    const line = $('work-item-dialog-error');
    if (!dialog.copy || line.textContent === '') return;
    line.textContent = itemProblem(editedItem());
  }

  function onSaveItem() {
    const dlg = $('work-item-dialog');
    if (!dlg.open || !dialog.copy) return;
    const copy = editedItem();
    const problem = itemProblem(copy);
    if (problem) {
      dialogError(problem);
      return;
    }
    const index = dialog.index;
    page.workloadEdited = true;
    if (editDraft(function (w) { w.items[index] = copy; })) {
      // Focus goes to the rebuilt card, under its saved id.
      dialog.itemId = copy.id;
      dlg.close();
    }
  }

  // The Edit button of a draft card, found again after the cards were rebuilt.
  function editButtonOf(id) {
    for (const card of $('wcards').children) {
      if (card.dataset.item === id) return card.querySelector('.draft-card-head button');
    }
    return null;
  }

  function onDialogClosed() {
    const opener = dialog.opener;
    const itemId = dialog.itemId;
    dialog.editor = null;
    dialog.copy = null;
    dialog.opener = null;
    dialog.itemId = null;
    guidanceTokens.dialog += 1;
    // The cards may have been rebuilt while the dialog was open.
    E.returnFocus([opener, function () { return editButtonOf(itemId); }, $('wcards')]);
  }

  // ---- workload panel rendering ----

  function renderWorkloadPanel() {
    const problem = E.workloadProblem(page.workloadDraft);
    const dirty = workloadDirty();
    const busy = page.commandBusy > 0;
    const running = workloadRunning();
    const pooled = poolBusy();
    let readiness = problem;
    if (!readiness && dirty) readiness = 'Draft differs from the applied workload. Apply before Run.';
    if (!readiness) {
      readiness = 'Applied workload matches this draft. ' + (page.appliedVerification
        ? 'Output verification is enabled for media items.'
        : 'Generation-only: output verification is not requested.') + ' Run uses the selected scheduling mode.';
    }
    $('wreadiness').textContent = readiness;
    const applyBlocked = page.active || running || pooled || busy || problem !== '';
    $('wconfigure').disabled = applyBlocked;
    $('wall').disabled = applyBlocked || safeBool(function () { return sdp.isBusy(); }) || dirty;
    const full = itemCount() >= E.MAX_ITEMS;
    const singleBad = singleProblem() !== '';
    $('wadd').disabled = singleBad || full;
    $('wadd-draft').disabled = singleBad || full;
    $('wptp').disabled = full;
    $('wtotals').textContent = workloadTotalsText();
    renderStatusTable(dirty);
  }

  function workloadTotalsText() {
    const w = page.latestState && page.latestState.workload;
    if (!w || !w.totals) return 'No workload configured.';
    // The results pane shows the same line; one wording for both.
    return window.createTestResultsView.format.totalsLine(w);
  }

  function dash(v) {
    return v === null || v === undefined ? '—' : String(v);
  }

  function appliedTest(id) {
    const w = page.latestState && page.latestState.workload;
    const items = w && w.workload && Array.isArray(w.workload.items) ? w.workload.items : [];
    for (const item of items) if (item && item.id === id) return item.test || null;
    return null;
  }

  function statusCells(item) {
    const test = appliedTest(item.id);
    const first = item.id + ' · ' + item.status + ' · scheduled ' + dash(item.scheduled_start_ms) + ' ms / actual ' +
      dash(item.actual_start_ms) + ' ms / lateness ' + dash(item.schedule_lateness_ms) + ' ms';
    let second = '';
    if (test && test.kind === 'media' && test.profile) {
      const p = test.profile;
      const legs = (p.legs || []).filter(function (l) { return l && l.enabled; }).map(function (l) {
        return l.interface.id + ' / ' + l.interface.local_ip + ' → ' + l.destination_mode + ' ' + l.destination_ip + ':' + l.port;
      });
      second = legs.join(' | ') + ' · ' + p.recipe + ' / ' + p.format + ' / ' + p.channels;
    } else if (test && test.kind === 'ptp-replay') {
      second = 'Offline PTP · ' + test.interface.id + ' / ' + test.interface.local_ip + ' · domain ' + test.domain + ' · ' + test.scenario;
    }
    const results = [];
    const m = item.media;
    if (m) {
      const legs = Array.isArray(m.legs) ? m.legs : [];
      let submitted = 0;
      let errors = 0;
      for (const l of legs) {
        if (!l) continue;
        submitted += Number(l.submitted) || 0;
        errors += Number(l.send_errors) || 0;
      }
      results.push('generated ' + dash(m.generated_packets) + ' · submitted ' + submitted + ' · sender misses ' +
        dash(m.deadline_misses) + ' · send errors ' + errors);
    }
    if (item.ptp) {
      results.push(dash(item.ptp.matched_pairs) + ' pairs · ' + dash(item.ptp.observed_sequence_gaps) + ' gaps (offline, not lock)');
    }
    if (item.error) results.push(String(item.error));
    if (!results.length) results.push('No result yet');
    return { first: first, second: second, third: results.join(' · '), media: !!(test && test.kind === 'media'), test: test };
  }

  let tableIds = '';

  function renderStatusTable(dirty) {
    const body = $('wtable-body');
    const items = appliedItems();
    const ids = JSON.stringify(items.map(function (i) { return i.id; }));
    if (ids !== tableIds) {
      tableIds = ids;
      body.replaceChildren();
      for (const item of items) body.appendChild(buildRow(item.id));
    }
    const blocked = dirty || page.active || poolBusy() || page.commandBusy > 0;
    items.forEach(function (item, i) {
      const row = body.children[i];
      const cells = statusCells(item);
      row.cells[0].textContent = cells.first;
      row.cells[1].textContent = cells.second;
      row.cells[2].textContent = cells.third;
      const b = row.tonvikButtons;
      b.run.disabled = item.status === 'running' || blocked;
      b.stop.disabled = !(item.status === 'ready' || item.status === 'running');
      b.sdp.hidden = !cells.media;
      b.sdp.dataset.leg = String(firstEnabledLeg(cells.test));
    });
  }

  function firstEnabledLeg(test) {
    const legs = test && test.profile && Array.isArray(test.profile.legs) ? test.profile.legs : [];
    for (let i = 0; i < legs.length; i += 1) if (legs[i] && legs[i].enabled) return i;
    return 0;
  }

  function buildRow(id) {
    const row = document.createElement('tr');
    row.dataset.item = id;
    for (let i = 0; i < 4; i += 1) row.appendChild(document.createElement('td'));
    row.cells[0].className = 'item-cell';
    const actions = E.el('td', null, 'actions');
    row.replaceChild(actions, row.cells[3]);
    const run = E.button('Run item', function () {
      page.itemRunRevisions.set(id, (page.itemRunRevisions.get(id) || 0) + 1);
      command('workload_action', { action: 'run', id: id }).catch(function (err) { setMessage(errorText(err)); });
    }, 'Run item ' + id);
    const stop = E.button('Stop item', function () {
      command('workload_action', { action: 'stop', id: id }).catch(function (err) { setMessage(errorText(err)); });
    }, 'Stop item ' + id);
    const view = E.button('View applied SDP', function () {
      try {
        sdp.openWorkload(id, Number(view.dataset.leg) || 0);
      } catch (err) {
        setMessage(errorText(err));
      }
    }, 'View applied SDP of ' + id);
    const inspect = E.button('Inspect result', function () {
      setResultScope('item:' + id);
      setMessage('Inspecting applied item ' + id + '; single-test draft unchanged.');
    }, 'Inspect result of ' + id);
    actions.append(run, stop, view, inspect);
    row.tonvikButtons = { run: run, stop: stop, sdp: view };
    return row;
  }

  // ---- state renderer ----

  function onState(data) {
    if (page.windowClosed) return;
    if (data === null || typeof data !== 'object' || Array.isArray(data)) throw new Error('State frame without data');
    page.latestState = data;
    pool.observe(data.pool === undefined ? null : data.pool);
    sap.observe(data.discovery, data.discovery_set);
    const w = data.workload;
    if (w && typeof w === 'object') {
      page.appliedKey = E.workloadKey(w.workload);
      page.appliedVerification = w.verification_enabled === true;
    } else {
      page.appliedKey = null;
      page.appliedVerification = null;
    }
    page.active = !!(data.single && data.single.running === true);
    if (page.workloadRunRequested && !appliedItems().some(function (i) { return i.status === 'ready' || i.status === 'running'; })) {
      page.workloadRunRequested = false;
    }
    renderResults();
    refreshControls();
  }

  // ---- start-up ----

  function withoutDestinations(profile) {
    const p = E.clone(profile);
    if (p && Array.isArray(p.legs)) for (const leg of p.legs) if (leg && typeof leg === 'object') leg.destination_ip = '';
    if (p && typeof p === 'object') p.allow_external = false;
    return p;
  }

  function visible() {
    return document.visibilityState === 'visible';
  }

  function onUnload() {
    page.windowClosed = true;
    page.singleLoad += 1;
    page.workloadLoad += 1;
    guidanceTokens.single += 1;
    guidanceTokens.dialog += 1;
    dialog.revision = -1;
    for (const panel of [sdp, sap, pool, results]) {
      if (!panel || typeof panel.close !== 'function') continue;
      try {
        panel.close();
      } catch (_) {
        // Closing is best effort; nothing writes to the page any more.
      }
    }
    if (feed) feed.close();
  }

  function hook(id, handler) {
    $(id).addEventListener('click', handler);
  }

  function start() {
    // 1. Panels exist already; the feed client.
    createPanels();
    feed = window.createTestStateFeed({
      invoke: invoke,
      Channel: Channel,
      onState: onState,
      onError: function (text) { setMessage(text); },
    });
    results = makeResultsView();

    // 2. Page events.
    document.addEventListener('visibilitychange', function () {
      if (!visible()) feed.suspend();
      else if (page.stateReady) feed.resume();
    });
    window.addEventListener('pagehide', function () { feed.suspend(); });
    window.addEventListener('pageshow', function () {
      if (visible() && page.stateReady) feed.resume();
    });
    window.addEventListener('unload', onUnload);

    hook('start', onStart);
    hook('stop', onStop);
    hook('wstop', onStopWorkload);
    hook('pstop', onStopPool);
    hook('state-refresh', function () { feed.refresh(); });
    hook('save', onSaveProfile);
    hook('load', onLoadProfile);
    hook('wadd', onAddSingleDraft);
    hook('wadd-draft', onAddSingleDraft);
    hook('wptp', onAddReplay);
    hook('wjson', onUseJson);
    hook('wconfigure', onApply);
    hook('wall', onRunWorkload);
    hook('wsave', onSaveWorkload);
    hook('wload', onLoadWorkload);
    hook('check-updates', onCheckUpdates);
    hook('single-mode', function () { setMode('single'); });
    hook('workload-mode', function () { setMode('workload'); });
    hook('pooled-mode', function () { setMode('pooled'); });
    hook('work-item-save', onSaveItem);
    hook('work-item-cancel', function () { $('work-item-dialog').close(); });
    $('work-item-dialog').addEventListener('close', onDialogClosed);
    $('wverify-output').addEventListener('change', function () { refreshControls(); });
    $('verify-output').addEventListener('change', function () { refreshControls(); });
    $('wname').addEventListener('input', function () {
      const name = $('wname').value;
      editDraft(function (w) { w.name = name; }, { keepCards: true });
    });
    $('wmode').addEventListener('change', function () {
      const mode = $('wmode').value;
      editDraft(function (w) { w.mode = mode; }, { keepCards: true });
    });

    // 3. The default profile, then interfaces and the feed.
    direct('defaults').then(function (profile) {
      if (page.windowClosed) return;
      if (!page.singleEdited) renderSingleDraft(withoutDestinations(profile));
      loadInterfaces(false);
      page.stateReady = true;
      if (visible()) feed.resume();
      refreshControls();
    }, function (err) {
      setMessage(errorText(err));
    });

    // 4. The default workload.
    direct('workload_default').then(function (w) {
      if (page.windowClosed || page.workloadEdited) return;
      const draft = E.clone(w);
      if (draft && Array.isArray(draft.items)) {
        for (const item of draft.items) {
          if (item && item.test && item.test.kind === 'media' && item.test.profile) {
            item.test.profile = withoutDestinations(item.test.profile);
          }
        }
      }
      adoptWorkload(draft);
    }, function (err) {
      setMessage(errorText(err));
    });

    // 5. Controls.
    refreshControls();

    // 6. Update notices: no network request here, only the retained status.
    if (typeof listen === 'function') {
      Promise.resolve(listen('generator-update', function (event) {
        showUpdate(event && event.payload, false);
      })).catch(noop);
    }
    direct('update_status').then(function (status) {
      showUpdate(status, false);
    }, noop);
  }

  // ---- results view ----
  // The results pane reads only the latest accepted frame and the scope.

  function makeResultsView() {
    const view = window.createTestResultsView(panelOptions('results-panel', {
      context: function () { return panelContext(page.commandBusy > 0); },
    }));
    // The pane's own scope selector is the source of truth once it exists.
    Object.defineProperty(page, 'resultScope', {
      get: function () { return view.scope(); },
      set: function (v) { view.setScope(v); },
    });
    return view;
  }

  start();
})();
