// SAP panel: switches native SAP advertisement on and off and shows the
// advertiser's status from the state feed. It never advertises by itself.
(function (root) {
  'use strict';

  const PHASES = ['pending', 'announced', 'disabled', 'error'];
  const SET_PHASES = PHASES.concat(['partially_announced']);
  const MEDIA_STATES = ['transmitting', 'not_transmitting'];
  const SUPERSEDED = 'Command superseded before dispatch';
  const INELIGIBLE = 'Every advertised leg requires an explicitly authorized physical NIC and multicast 239.255.0.0/16, excluding 239.255.255.0/24. Mixed ineligible sets are refused, not partly advertised.';
  const ENABLE_LABELS = { leg: 'Enable SAP for selected leg', workload: 'Enable applied workload SAP', editor: 'Enable all single-test legs' };

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function isInt(v, lo, hi) { return Number.isInteger(v) && v >= lo && v <= hi; }

  function perLegSupported(s) {
    return isObj(s) && s.capacity === 1 && s.scope === 'single_editor_leg' && typeof s.enabled === 'boolean' &&
      PHASES.includes(s.phase) && MEDIA_STATES.includes(s.media_state);
  }

  function memberSupported(m) {
    return isObj(m) && (m.leg === 0 || m.leg === 1) && PHASES.includes(m.phase) && MEDIA_STATES.includes(m.media_state) &&
      ['session_id', 'session_version', 'session_name', 'interface_id', 'source_ipv4'].every((k) => typeof m[k] === 'string') &&
      (m.item_id === null || typeof m.item_id === 'string');
  }

  function setSupported(s) {
    return isObj(s) && s.capacity === 16 && s.interface_capacity === 4 && typeof s.enabled === 'boolean' &&
      (s.scope === 'editor' || s.scope === 'workload' || s.scope === null) && SET_PHASES.includes(s.phase) &&
      isInt(s.interfaces, 0, 4) && Array.isArray(s.sessions) && s.sessions.length <= 16 && s.sessions.every(memberSupported);
  }

  // 239.255.x.y with x other than 255.
  function sapGroup(ip) {
    const m = /^239\.255\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})$/.exec(typeof ip === 'string' ? ip : '');
    return !!m && Number(m[1]) < 255 && Number(m[2]) <= 255;
  }

  // Why a profile cannot be advertised ('' when it can); legIndex null means all enabled legs.
  function eligibility(profile, legIndex, targetProblem) {
    const p = targetProblem ? targetProblem(profile) : '';
    if (p) return p;
    const legs = Array.isArray(profile && profile.legs) ? profile.legs : [];
    const chosen = legIndex === null ? legs.filter((l) => l && l.enabled === true)
      : (legs[legIndex] && legs[legIndex].enabled === true ? [legs[legIndex]] : []);
    if (!chosen.length) return 'Enable at least one selected media leg first.';
    for (const l of chosen) {
      const nic = l.interface && l.interface.id;
      if (profile.allow_external !== true || typeof nic !== 'string' || !nic || nic === 'loopback' ||
          l.destination_mode !== 'multicast' || !sapGroup(l.destination_ip)) return INELIGIBLE;
    }
    return '';
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function isoOrNot(ms) {
    if (!Number.isFinite(ms)) return 'not scheduled';
    const d = new Date(ms);
    return Number.isNaN(d.getTime()) ? 'not scheduled' : d.toISOString();
  }

  // options: document, container, command(name, args, isCurrent) (the page's
  // queue, not counted), context() → {editorExists, busy, precheckProblem,
  // draft(), appliedWorkload, workloadReady}, targetProblem(profile), onChange().
  function createTestSapPanel(options) {
    const doc = options.document;
    const command = options.command;
    const context = options.context;
    const targetProblem = options.targetProblem || null;
    const onChange = options.onChange || function () {};
    let closed = false;
    let epoch = 0;
    let observations = 0;
    let perLeg = null;
    let set = null;
    let perLegOk = false;
    let setOk = false;
    let knownLeg = false;
    let knownSet = false;
    let adoptedKind = null; // 'leg' or 'set', from the last adopted command answer
    let intent = null;
    let enabling = null; // {cancelled}
    let disabling = null; // promise of the running Disable
    let unconfirmed = false;
    let lastError = '';
    let displayBroken = false;

    function el(tag, cls, text, parent) {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined && text !== null) e.textContent = text;
      if (parent) parent.appendChild(e);
      return e;
    }

    const card = el('div', 'card sap', null, options.container);
    el('h2', null, 'SAP discovery · configured transport', card);
    el('p', 'note', 'Default off. One configured set at a time: up to 16 enabled media legs across four physical NICs. Offline PTP replay is not advertised.', card);
    const row = el('div', 'field-grid wide-fields', null, card);
    const scopeWrap = el('label', 'field', null, row);
    el('span', null, 'Advertisement source', scopeWrap);
    const scopeSel = el('select', null, null, scopeWrap);
    scopeSel.id = 'sap-scope';
    for (const [v, t] of [['editor', 'Single test · all enabled legs'], ['workload', 'Applied workload · all media legs'], ['leg', 'Single test · selected leg only']]) {
      const o = el('option', null, t, scopeSel);
      o.value = v;
    }
    const legWrap = el('label', 'field', null, row);
    el('span', null, 'Advertise leg', legWrap);
    const legSel = el('select', null, null, legWrap);
    legSel.id = 'sap-leg';
    for (const [v, t] of [['0', 'Single-test leg A'], ['1', 'Single-test leg B']]) {
      const o = el('option', null, t, legSel);
      o.value = v;
    }
    const actions = el('div', 'button-row', null, card);
    const enableBtn = el('button', null, ENABLE_LABELS.editor, actions);
    enableBtn.id = 'sap-enable';
    enableBtn.type = 'button';
    const disableBtn = el('button', null, 'Disable all SAP', actions);
    disableBtn.id = 'sap-disable';
    disableBtn.type = 'button';
    const stateLine = el('p', 'line', 'Awaiting native discovery state; default is off.', card);
    stateLine.id = 'sap-state';
    stateLine.setAttribute('aria-live', 'polite');
    const readiness = el('p', 'line note', '', card);
    readiness.id = 'sap-readiness';
    const more = el('details', null, null, card);
    el('summary', null, 'Advertisement identity, timing and cleanup', more);
    const detailsBlock = el('pre', 'evidence', 'No native advertisement evidence yet.', more);
    detailsBlock.id = 'sap-details';
    el('p', 'note', 'The first announcement waits 200–400 seconds at baseline. Advertisement continues after media Stop until Disable; relevant draft changes withdraw it. Deletion is best effort and receivers may ignore it.', more);

    function source() { return scopeSel.value; }
    function legIndex() { return Number(legSel.value) === 1 ? 1 : 0; }

    function readinessProblem(ctx) {
      const src = source();
      if (src === 'workload') {
        const aw = ctx.appliedWorkload;
        if (!aw || !ctx.workloadReady) return 'Apply the workload and wait for matching native applied state. SAP uses that applied workload, never this draft.';
        const items = aw.workload && Array.isArray(aw.workload.items) ? aw.workload.items : [];
        const media = items.filter((it) => it && it.test && it.test.kind === 'media');
        if (!media.length) return 'The applied workload has no media sessions; offline PTP replay is not advertised.';
        for (const it of media) {
          const p = eligibility(it.test.profile, null, targetProblem);
          if (p) return it.id + ': ' + p;
        }
        return '';
      }
      if (!ctx.editorExists) return 'Loading single-test setup…';
      if (ctx.precheckProblem) return ctx.precheckProblem;
      return eligibility(ctx.draft(), src === 'leg' ? legIndex() : null, targetProblem);
    }

    function unsupported() { return observations > 0 && (!perLegOk || !setOk); }

    function displayed() {
      if (setOk && set && set.enabled) return { kind: 'set', status: set };
      if (perLegOk && perLeg && perLeg.enabled) return { kind: 'leg', status: perLeg };
      if (adoptedKind === 'leg' && perLeg) return { kind: 'leg', status: perLeg };
      if (set) return { kind: 'set', status: set };
      if (perLeg) return { kind: 'leg', status: perLeg };
      return null;
    }

    function sessionsOf(d) {
      if (!d) return [];
      if (d.kind === 'set') return Array.isArray(d.status.sessions) ? d.status.sessions : [];
      return typeof d.status.session_id === 'string' ? [d.status] : [];
    }

    function ownerSource(d) {
      if (!d || !d.status.enabled) return 'none';
      if (d.kind === 'leg') return 'selected single-test leg';
      if (d.status.scope === 'workload') return 'applied workload';
      if (d.status.scope === 'editor') return 'single test, all enabled legs';
      return 'none';
    }

    function summary(d) {
      if (disabling) return 'SAP withdrawal pending — previous advertisement may still be active.';
      if (unconfirmed) return 'SAP withdrawal unconfirmed — previous advertisement may still be active. Use Retry Disable all SAP.';
      if (enabling) return 'SAP enable pending — native acceptance and announcement are not yet confirmed.';
      if (!d) return 'Awaiting native discovery state; default is off.';
      if (unsupported()) return 'Native discovery contract is unsupported. Disable all remains available.';
      switch (d.status.phase) {
        case 'pending': return 'SAP enabled · waiting for first announcements (200–400 seconds at baseline).';
        case 'partially_announced': return 'SAP partially announced · some session datagrams submitted; other sessions still pending. Not receiver discovery or playback.';
        case 'announced': return 'SAP announcements submitted · not proof of receiver discovery or playback.';
        case 'error': return 'SAP owner stopped with an error.';
        default: return 'SAP disabled.';
      }
    }

    function detailsText(d) {
      if (!d) return 'No native advertisement evidence yet.';
      const s = d.status;
      const lines = ['Native scope ' + s.scope + ' · capacity ' + s.capacity +
        (d.kind === 'set' ? ' · NICs ' + s.interfaces + ' / ' + s.interface_capacity : '') + '.'];
      const sessions = sessionsOf(d);
      if (!sessions.length) lines.push('No retained session descriptions.');
      sessions.forEach((m, i) => {
        const label = d.kind === 'leg' ? 'Selected single-test leg' : m.item_id === null || m.item_id === undefined ? 'Single test' : 'Applied item ' + m.item_id;
        const census = Number.isFinite(m.observed_sessions)
          ? m.observed_sessions + ' sessions (includes configured local sessions on this NIC; not a receiver count)' : 'unavailable';
        lines.push((i + 1) + '. ' + label + ' · leg ' + (m.leg === 1 ? 'B' : 'A') + (typeof m.session_name === 'string' ? ' · ' + m.session_name : ''));
        lines.push('   ' + m.interface_id + ' / ' + m.source_ipv4 + ' · session ' + m.session_id + ' / version ' + m.session_version +
          ' · phase ' + m.phase + ' · media ' + m.media_state);
        lines.push('   SAP datagrams submitted ' + m.announcements + ' · scheduling census ' + census + ' · next announcement ' +
          isoOrNot(m.next_announcement_unix_ms) + ' · deletion ' + m.deletion + ' (best effort, not receiver-cache confirmation)');
      });
      if (s.error) lines.push('Native error: ' + s.error);
      if (s.notice) lines.push('Notice: ' + s.notice);
      return lines.join('\n');
    }

    function refresh() {
      if (closed) return;
      const ctx = context();
      const src = source();
      legWrap.hidden = src !== 'leg';
      const problem = readinessProblem(ctx);
      const d = displayed();
      const sessions = sessionsOf(d);
      const transmitting = sessions.filter((m) => m.media_state === 'transmitting').length;
      stateLine.textContent = summary(d) + ' Native owner source: ' + ownerSource(d) + '; ' + sessions.length +
        ' configured sessions, ' + transmitting + ' matching media legs reported transmitting.' + (lastError ? ' ' + lastError : '');
      readiness.textContent = (problem || (src === 'workload'
        ? 'Enable describes the applied native workload, including every enabled media A/B leg; offline PTP is excluded.'
        : 'Enable describes only the selected single-test scope, not the workload.')) +
        ' Native NIC checks and complete-set validation remain authoritative.';
      displayBroken = false;
      try {
        detailsBlock.textContent = detailsText(d);
      } catch (err) {
        displayBroken = true;
        detailsBlock.textContent = 'SAP display unavailable: ' + errorText(err) + '. Cleanup remains independent; no advertisement state is confirmed by this display.';
      }
      enableBtn.textContent = ENABLE_LABELS[src];
      const known = src === 'leg' ? knownLeg : knownSet;
      enableBtn.disabled = !!enabling || !!disabling || unconfirmed || !!ctx.busy || !!problem || !known || unsupported() || displayBroken;
      disableBtn.disabled = !!disabling;
      disableBtn.textContent = unconfirmed ? 'Retry Disable all SAP' : 'Disable all SAP';
    }

    function changed() { refresh(); onChange(); }

    async function enable() {
      if (closed || enableBtn.disabled) return;
      const ctx = context();
      const src = source();
      const mine = ++epoch;
      const seen = observations;
      const leg = legIndex();
      let name = 'sap_set_enable';
      let args;
      if (src === 'workload') args = { scope: 'workload' };
      else if (src === 'leg') { name = 'sap_enable'; args = { profile: ctx.draft(), leg }; }
      else args = { scope: 'editor', profile: ctx.draft() };
      const pending = { cancelled: false };
      enabling = pending;
      intent = src;
      lastError = '';
      changed();
      try {
        const answer = await command(name, args, () => !closed && !pending.cancelled && mine === epoch);
        if (closed) return;
        const fits = src === 'leg' ? perLegSupported(answer) && answer.leg === leg
          : setSupported(answer) && answer.scope === args.scope;
        if (!fits) throw new Error('Native response does not match the requested source or leg.');
        if (observations === seen && !pending.cancelled) adopt(src === 'leg' ? 'leg' : 'set', answer);
      } catch (err) {
        if (closed) return;
        const text = errorText(err);
        if (text !== SUPERSEDED && !pending.cancelled) lastError = 'SAP enable was not confirmed: ' + text;
      } finally {
        if (enabling === pending) enabling = null;
        if (!closed) changed();
      }
    }

    function adopt(kind, status) {
      adoptedKind = kind;
      if (kind === 'leg') { perLeg = status; perLegOk = true; knownLeg = true; } else { set = status; setOk = true; knownSet = true; }
    }

    function disable() {
      if (closed) return Promise.resolve();
      if (enabling) enabling.cancelled = true;
      epoch++;
      if (disabling) return disabling;
      const seen = observations;
      lastError = '';
      disabling = (async () => {
        try {
          const answer = await command('sap_set_disable', {}, () => !closed);
          if (closed) return;
          if (!setSupported(answer)) throw new Error('Native response does not match the requested source or leg.');
          if (observations === seen) adopt('set', answer);
          if (answer.enabled) {
            unconfirmed = true;
            lastError = 'SAP withdrawal was not confirmed: the native set is still enabled.';
          } else {
            unconfirmed = false;
          }
        } catch (err) {
          if (closed) return;
          unconfirmed = true;
          lastError = 'SAP withdrawal was not confirmed: ' + errorText(err);
        } finally {
          disabling = null;
          if (!closed) changed();
        }
      })();
      changed();
      return disabling;
    }

    enableBtn.addEventListener('click', () => { enable(); });
    disableBtn.addEventListener('click', () => { disable(); });
    scopeSel.addEventListener('change', () => { disable(); });
    legSel.addEventListener('change', () => { disable(); });

    refresh();
    return {
      refresh,
      isBusy() { return !!enabling || !!disabling; },
      observe(discovery, discoverySet) {
        if (closed) return;
        observations++;
        perLeg = discovery;
        set = discoverySet;
        perLegOk = perLegSupported(discovery);
        setOk = setSupported(discoverySet);
        if (perLegOk) knownLeg = true;
        if (setOk) knownSet = true;
        if (!enabling && !disabling) intent = null;
        refresh();
      },
      beforeDraftChange(draftSource) {
        if (closed) return;
        const src = draftSource === 'workload' ? 'workload' : 'editor';
        if (observations > 0 && unsupported()) { disable(); return; }
        const live = [];
        if (perLegOk && perLeg && perLeg.enabled) live.push('editor');
        if (setOk && set && set.enabled && set.scope) live.push(set.scope);
        if (enabling && intent) live.push(intent === 'leg' ? 'editor' : intent);
        if (live.length && !live.includes(src)) return;
        disable();
      },
      disableAll() { return disable(); },
      close() { closed = true; },
    };
  }

  createTestSapPanel.eligibility = eligibility;
  createTestSapPanel.perLegSupported = perLegSupported;
  createTestSapPanel.setSupported = setSupported;
  root.createTestSapPanel = createTestSapPanel;
})(typeof window !== 'undefined' ? window : globalThis);
