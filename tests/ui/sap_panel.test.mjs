import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript } from './support/load.mjs';
import { FakeDocument, settle } from './support/fake_dom.mjs';

const factory = loadScript('sap.js', 'createTestSapPanel');

const INELIGIBLE = 'Every advertised leg requires an explicitly authorized physical NIC and multicast 239.255.0.0/16, excluding 239.255.255.0/24. Mixed ineligible sets are refused, not partly advertised.';

function leg(over = {}) {
  return { enabled: true, interface: { id: 'os-name:eth0|link:02:00:00:00:00:01', local_ip: '10.0.0.2' },
    destination_ip: '239.255.1.1', destination_mode: 'multicast', port: 5004, ...over };
}
function profile(over = {}) { return { allow_external: true, legs: [leg(), leg({ enabled: false })], ...over }; }

test('eligibility of a profile for advertisement', () => {
  const cases = [
    [profile(), null, ''],
    [profile(), 1, 'Enable at least one selected media leg first.'],
    [profile({ legs: [leg({ enabled: false }), leg({ enabled: false })] }), null, 'Enable at least one selected media leg first.'],
    [profile({ allow_external: false }), null, INELIGIBLE],
    [profile({ legs: [leg({ interface: { id: 'loopback', local_ip: '127.0.0.1' } }), leg()] }), null, INELIGIBLE],
    [profile({ legs: [leg({ destination_mode: 'unicast' }), leg()] }), 0, INELIGIBLE],
    [profile({ legs: [leg({ destination_ip: '239.255.255.1' }), leg()] }), 0, INELIGIBLE],
    [profile({ legs: [leg({ destination_ip: '239.1.1.1' }), leg()] }), 0, INELIGIBLE],
    [profile({ legs: [leg(), leg({ destination_ip: '239.255.254.9' })] }), null, ''],
    // One ineligible leg refuses the whole set.
    [profile({ legs: [leg(), leg({ destination_ip: '10.1.1.1', destination_mode: 'unicast' })] }), null, INELIGIBLE],
  ];
  for (const [p, legIndex, want] of cases) assert.equal(factory.eligibility(p, legIndex, () => ''), want, JSON.stringify(p) + ' ' + legIndex);
  assert.equal(factory.eligibility(profile(), null, () => 'Enable at least one transmit leg.'), 'Enable at least one transmit leg.');
});

const LEG_OFF = { capacity: 1, enabled: false, media_state: 'not_transmitting', phase: 'disabled', scope: 'single_editor_leg' };
const SET_OFF = { capacity: 16, enabled: false, error: null, interface_capacity: 4, interfaces: 0, phase: 'disabled', scope: null, sessions: [] };
function member(over = {}) {
  return { announcements: 0, deletion: 'not_needed', interface_id: 'os-name:eth0|link:02:00:00:00:00:01', item_id: null, leg: 0,
    media_state: 'not_transmitting', next_announcement_unix_ms: 1700000000000, observed_sessions: 1, phase: 'pending',
    session_id: '3400', session_name: 'Stereo reference — leg A', session_version: '1', source_ipv4: '10.0.0.2', ...over };
}
function setOn(over = {}) { return { ...SET_OFF, enabled: true, interfaces: 1, phase: 'pending', scope: 'editor', sessions: [member()], notice: 'n', ...over }; }

// The page's command queue: one step at a time; a step whose request is no
// longer current fails without being sent.
function harness(ctxOver = {}) {
  const sent = [];
  const held = [];
  let tail = Promise.resolve();
  const answers = { sap_set_disable: () => SET_OFF, sap_set_enable: (a) => setOn({ scope: a.scope }), sap_enable: (a) => ({ ...LEG_OFF, enabled: true, phase: 'pending', leg: a.leg, session_id: '1', session_version: '1' }) };
  const command = (name, args, isCurrent) => {
    const step = tail.then(async () => {
      if (isCurrent && !isCurrent()) throw new Error('Command superseded before dispatch');
      sent.push([name, args]);
      if (name === 'hold') return new Promise((resolve) => held.push(resolve));
      return answers[name](args);
    });
    tail = step.catch(() => {});
    return step;
  };
  const doc = new FakeDocument();
  const ctx = { editorExists: true, busy: false, precheckProblem: '', draft: () => profile(), appliedWorkload: null, workloadReady: false, ...ctxOver };
  const panel = factory({ document: doc, container: doc.body, command, context: () => ctx, targetProblem: () => '' });
  return { panel, doc, sent, held, command, ctx, $: (id) => doc.getElementById(id) };
}

test('an Enable superseded by Disable before dispatch is never sent', async () => {
  const h = harness();
  h.panel.observe(LEG_OFF, SET_OFF);
  // Something else is in the queue first, so the Enable waits.
  const blocker = h.command('hold', {});
  await settle();
  assert.equal(h.$('sap-enable').disabled, false);
  h.$('sap-enable').click();
  assert.equal(h.panel.isBusy(), true);
  assert.match(h.$('sap-state').textContent, /^SAP enable pending — /);
  h.$('sap-disable').click();
  assert.match(h.$('sap-state').textContent, /^SAP withdrawal pending — /);
  h.held[0](null);
  await blocker;
  await settle(); await settle();
  assert.deepEqual(h.sent.map(([n]) => n), ['hold', 'sap_set_disable']);
  assert.equal(h.panel.isBusy(), false);
  assert.match(h.$('sap-state').textContent, /^SAP disabled\. Native owner source: none; 0 configured sessions, 0 matching media legs reported transmitting\.$/);
});

test('draft edits withdraw only what describes that draft', async () => {
  const h = harness();
  // SAP off: each edit sends one disable, and joins one already in flight.
  h.panel.observe(LEG_OFF, SET_OFF);
  h.panel.beforeDraftChange('editor');
  h.panel.beforeDraftChange('editor');
  await settle(); await settle();
  h.panel.beforeDraftChange('editor');
  await settle(); await settle();
  assert.deepEqual(h.sent.map(([n]) => n), ['sap_set_disable', 'sap_set_disable']);

  // A workload-scope set keeps running while the single-test draft changes.
  h.sent.length = 0;
  h.panel.observe(LEG_OFF, setOn({ scope: 'workload', sessions: [member({ item_id: 'stream-1' })] }));
  h.panel.beforeDraftChange('editor');
  await settle();
  assert.deepEqual(h.sent, []);
  h.panel.beforeDraftChange('workload');
  await settle(); await settle();
  assert.deepEqual(h.sent.map(([n]) => n), ['sap_set_disable']);

  // An unsupported status always withdraws.
  h.sent.length = 0;
  h.panel.observe({ ...LEG_OFF, capacity: 2 }, setOn({ scope: 'workload' }));
  assert.match(h.$('sap-state').textContent, /^Native discovery contract is unsupported\. Disable all remains available\./);
  assert.equal(h.$('sap-enable').disabled, true);
  h.panel.beforeDraftChange('editor');
  await settle(); await settle();
  assert.deepEqual(h.sent.map(([n]) => n), ['sap_set_disable']);
});

test('state lines and details by phase', () => {
  const h = harness();
  assert.equal(h.$('sap-state').textContent, 'Awaiting native discovery state; default is off. Native owner source: none; 0 configured sessions, 0 matching media legs reported transmitting.');
  const cases = [
    ['pending', 'SAP enabled · waiting for first announcements (200–400 seconds at baseline).'],
    ['partially_announced', 'SAP partially announced · some session datagrams submitted; other sessions still pending. Not receiver discovery or playback.'],
    ['announced', 'SAP announcements submitted · not proof of receiver discovery or playback.'],
    ['error', 'SAP owner stopped with an error.'],
  ];
  for (const [phase, line] of cases) {
    h.panel.observe(LEG_OFF, setOn({ phase, sessions: [member({ media_state: 'transmitting' }), member({ leg: 1, session_id: '3401' })] }));
    assert.equal(h.$('sap-state').textContent, line + ' Native owner source: single test, all enabled legs; 2 configured sessions, 1 matching media legs reported transmitting.');
  }
  const details = h.$('sap-details').textContent.split('\n');
  assert.equal(details[0], 'Native scope editor · capacity 16 · NICs 1 / 4.');
  assert.equal(details[1], '1. Single test · leg A · Stereo reference — leg A');
  assert.match(details[3], /^ {3}SAP datagrams submitted 0 · scheduling census 1 sessions \(includes configured local sessions on this NIC; not a receiver count\) · next announcement 2023-11-14T22:13:20\.000Z · deletion not_needed \(best effort, not receiver-cache confirmation\)$/);

  // The per-leg owner is shown when the set is off.
  h.panel.observe({ ...LEG_OFF, enabled: true, phase: 'announced', leg: 1, session_id: '9', session_version: '2', announcements: 3,
    interface_id: 'x', source_ipv4: '10.0.0.2', observed_sessions: 2, next_announcement_unix_ms: null, deletion: 'not_needed', error: null }, SET_OFF);
  assert.equal(h.$('sap-state').textContent, 'SAP announcements submitted · not proof of receiver discovery or playback. Native owner source: selected single-test leg; 1 configured sessions, 0 matching media legs reported transmitting.');
  assert.match(h.$('sap-details').textContent, /^Native scope single_editor_leg · capacity 1\.\n1\. Selected single-test leg · leg B\n/);
  assert.match(h.$('sap-details').textContent, /next announcement not scheduled/);
});

test('readiness by source and the Enable button', async () => {
  const h = harness({ draft: () => profile({ allow_external: false }) });
  h.panel.observe(LEG_OFF, SET_OFF);
  assert.equal(h.$('sap-enable').textContent, 'Enable all single-test legs');
  assert.equal(h.$('sap-readiness').textContent, INELIGIBLE + ' Native NIC checks and complete-set validation remain authoritative.');
  assert.equal(h.$('sap-enable').disabled, true);

  const scope = h.$('sap-scope');
  scope.value = 'workload';
  scope.dispatch('change');
  assert.equal(h.$('sap-enable').textContent, 'Enable applied workload SAP');
  assert.match(h.$('sap-readiness').textContent, /^Apply the workload and wait for matching native applied state\./);
  h.ctx.appliedWorkload = { workload: { items: [{ id: 'ptp-1', test: { kind: 'ptp-replay' } }] } };
  h.ctx.workloadReady = true;
  h.panel.refresh();
  assert.match(h.$('sap-readiness').textContent, /^The applied workload has no media sessions; offline PTP replay is not advertised\./);
  h.ctx.appliedWorkload.workload.items.push({ id: 'stream-2', test: { kind: 'media', profile: profile({ allow_external: false }) } });
  h.panel.refresh();
  assert.equal(h.$('sap-readiness').textContent, 'stream-2: ' + INELIGIBLE + ' Native NIC checks and complete-set validation remain authoritative.');
  h.ctx.appliedWorkload.workload.items[1].test.profile.allow_external = true;
  await settle(); await settle(); // the source change withdrew first
  h.panel.refresh();
  assert.equal(h.$('sap-enable').disabled, false);

  scope.value = 'leg';
  scope.dispatch('change');
  assert.equal(h.$('sap-enable').textContent, 'Enable SAP for selected leg');
  assert.equal(h.$('sap-leg').parentNode.hidden, false);
});

test('an Enable answer is adopted only when no frame arrived since the click', async () => {
  const h = harness();
  h.panel.observe(LEG_OFF, SET_OFF);
  h.$('sap-enable').click();
  await settle(); await settle();
  assert.deepEqual(h.sent.map(([n, a]) => [n, a.scope]), [['sap_set_enable', 'editor']]);
  assert.match(h.$('sap-state').textContent, /^SAP enabled · waiting for first announcements/);

  const h2 = harness();
  h2.panel.observe(LEG_OFF, SET_OFF);
  h2.$('sap-enable').click();
  h2.panel.observe(LEG_OFF, SET_OFF); // a frame before the answer
  await settle(); await settle();
  assert.match(h2.$('sap-state').textContent, /^SAP disabled\./);
});
