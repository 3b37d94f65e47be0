// Pre-checks, workload shape and key, presets: the page's pure functions.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadScript } from './support/load.mjs';

const E = loadScript('editors.js', 'TestEditors');
const M = E.MESSAGES;
// Objects made inside the script's context compare by value only.
const plain = (x) => JSON.parse(JSON.stringify(x));

function profile() {
  return {
    name: 'Stereo reference', format: 'L24', channels: 2, frames: 48, duration_ms: 5000, level_dbfs: -18,
    recipe: 'tone', seed: 1, ssrc: 1042, sequence: 65500, timestamp: 4294963200, payload_type: 96,
    legs: [
      { enabled: true, port: 5004, interface: { id: 'loopback', local_ip: '127.0.0.1' }, destination_ip: '127.0.0.1',
        destination_mode: 'unicast', drop_every: 0, duplicate_every: 0, fault_start_ms: 1000, fault_end_ms: 3000 },
      { enabled: false, port: 5006, interface: { id: 'loopback', local_ip: '127.0.0.1' }, destination_ip: '',
        destination_mode: 'unicast', drop_every: 0, duplicate_every: 0, fault_start_ms: 1000, fault_end_ms: 3000 },
    ],
    faults: [], allow_external: false, channel_layout: null,
  };
}

const nic = { id: 'os-name:eth0|link:02:00:00:00:00:01', local_ip: '192.0.2.2' };

// [case, change to the valid loopback profile, expected message ('' = passes)]
const cases = [
  ['valid loopback profile', () => {}, ''],
  ['not an object', (p) => null, M.shape],
  ['legs not a pair', (p) => { p.legs.pop(); }, M.shape],
  ['channels a string', (p) => { p.channels = '2'; }, M.shape],
  ['NaN duration from an empty input', (p) => { p.duration_ms = NaN; }, M.shape],
  ['unknown fault kind', (p) => { p.faults = [{ leg: 0, start_packet: 0, end_packet: 1, kind: 'bogus', value: 0 }]; }, M.shape],
  ['65 faults', (p) => { p.faults = Array.from({ length: 65 }, () => ({ leg: 0, start_packet: 0, end_packet: 1, kind: 'delay', value: 1 })); }, M.shape],
  ['allow_external a string', (p) => { p.allow_external = 'yes'; }, M.shape],
  ['channel_layout and faults absent', (p) => { delete p.channel_layout; delete p.faults; delete p.allow_external; }, ''],
  ['no enabled leg', (p) => { p.legs[0].enabled = false; }, M.noLeg],
  ['default profile with cleared destination', (p) => { p.legs[0].destination_ip = ''; }, M.destination],
  ['leading zero is not dotted IPv4', (p) => { p.legs[0].destination_ip = '01.2.3.4'; }, M.destination],
  ['five parts', (p) => { p.legs[0].destination_ip = '1.2.3.4.5'; }, M.destination],
  ['octet above 255', (p) => { p.legs[0].destination_ip = '1.2.3.256'; }, M.destination],
  ['0.1.2.3', (p) => { p.legs[0].destination_ip = '0.1.2.3'; }, M.usable],
  ['240.0.0.1', (p) => { p.legs[0].destination_ip = '240.0.0.1'; }, M.usable],
  ['239.1.1.1 in unicast mode', (p) => { p.legs[0].destination_ip = '239.1.1.1'; }, M.modeMatch],
  ['unicast address in multicast mode', (p) => { p.legs[0].destination_mode = 'multicast'; }, M.modeMatch],
  ['port 0', (p) => { p.legs[0].port = 0; }, M.port],
  ['port 65536', (p) => { p.legs[0].port = 65536; }, M.port],
  ['port 5004.5', (p) => { p.legs[0].port = 5004.5; }, M.port],
  ['no interface id', (p) => { p.legs[0].interface.id = ''; }, M.nic],
  ['local ip not dotted', (p) => { p.legs[0].interface.local_ip = 'lo'; }, M.nic],
  ['address-only multicast', (p) => {
    Object.assign(p.legs[0], { interface: { id: 'source-address', local_ip: '192.0.2.2' }, destination_ip: '239.1.1.1', destination_mode: 'multicast' });
  }, M.addressOnly],
  ['address-only source 0.x', (p) => { p.legs[0].interface = { id: 'source-address', local_ip: '0.0.0.1' }; }, M.addressOnly],
  ['address-only loopback source, external destination', (p) => {
    p.legs[0].interface = { id: 'source-address', local_ip: '127.0.0.1' }; p.legs[0].destination_ip = '192.0.2.9';
  }, M.paired],
  ['logical loopback with external pair', (p) => {
    p.legs[0].interface = { id: 'loopback', local_ip: '192.0.2.2' }; p.legs[0].destination_ip = '192.0.2.9';
  }, M.logicalLoopback],
  ['external destination without authorization', (p) => { p.legs[0].interface = nic; p.legs[0].destination_ip = '192.0.2.9'; }, M.authorize],
  ['external destination with authorization', (p) => {
    p.legs[0].interface = nic; p.legs[0].destination_ip = '192.0.2.9'; p.allow_external = true;
  }, ''],
  ['named NIC multicast with authorization', (p) => {
    Object.assign(p.legs[0], { interface: nic, destination_ip: '239.255.1.1', destination_mode: 'multicast' }); p.allow_external = true;
  }, ''],
  ['leg A fine, leg B port 0', (p) => { p.legs[1].enabled = true; p.legs[1].destination_ip = '127.0.0.1'; p.legs[1].port = 0; }, M.port],
  ['leg problem wins over encoding', (p) => { p.legs[0].destination_ip = ''; p.channels = 9; }, M.destination],
  ['9 channels', (p) => { p.channels = 9; }, M.encoding],
  ['L32', (p) => { p.format = 'L32'; }, M.encoding],
  ['frames 96', (p) => { p.frames = 96; }, M.encoding],
  ['AM824 with 8 channels', (p) => { p.format = 'AM824'; p.channels = 8; }, M.am824],
  ['AM824 with 24 frames', (p) => { p.format = 'AM824'; p.frames = 24; }, M.am824],
  ['AM824 with 6 channels', (p) => { p.format = 'AM824'; p.channels = 6; }, ''],
  ['payload type 95', (p) => { p.payload_type = 95; }, M.payloadType],
  ['payload type 128', (p) => { p.payload_type = 128; }, M.payloadType],
  ['duration 0', (p) => { p.duration_ms = 0; }, M.duration],
  ['duration 60001', (p) => { p.duration_ms = 60001; }, M.duration],
  ['level 0.5', (p) => { p.level_dbfs = 0.5; }, M.duration],
  ['level -90.5', (p) => { p.level_dbfs = -90.5; }, M.duration],
  ['level -90', (p) => { p.level_dbfs = -90; }, ''],
  ['layout 5.1 with 2 channels', (p) => { p.channel_layout = 'surround51'; }, M.layout],
  ['layout stereo with 2 channels', (p) => { p.channel_layout = 'stereo_left_right'; }, ''],
  ['missing-channel with mono', (p) => { p.recipe = 'missing-channel'; p.channels = 1; }, M.stereo],
  ['phase-inversion with 4 channels', (p) => { p.recipe = 'phase-inversion'; p.channels = 4; }, M.stereo],
  ['true-peak with 3 channels', (p) => { p.recipe = 'true-peak'; p.channels = 3; }, M.loudness],
  ['loudness-low with mono', (p) => { p.recipe = 'loudness-low'; p.channels = 1; }, ''],
  ['fault window start after end', (p) => { p.legs[0].fault_start_ms = 4000; }, M.legacy],
  ['fault window past duration', (p) => { p.legs[0].fault_end_ms = 6000; }, M.legacy],
  ['drop_every 1 on a disabled leg', (p) => { p.legs[1].drop_every = 1; }, M.legacy],
  ['duplicate_every 1', (p) => { p.legs[0].duplicate_every = 1; }, M.legacy],
  ['drop_every 2', (p) => { p.legs[0].drop_every = 2; }, ''],
];

test('profile pre-check: first failure wins', () => {
  for (const [name, change, expected] of cases) {
    let p = profile();
    const replaced = change(p);
    if (replaced !== undefined) p = replaced;
    assert.equal(E.targetProblem(p), expected, name);
  }
});

test('loopback self-check clears a missing destination', () => {
  const p = profile();
  p.legs[0].destination_ip = '';
  p.legs[0].interface = nic;
  p.allow_external = true;
  E.setLoopbackSelfCheck(p);
  assert.equal(E.targetProblem(p), '');
  assert.equal(p.allow_external, false);
  assert.deepEqual(plain(p.legs.map((l) => [l.interface.id, l.interface.local_ip, l.destination_ip, l.destination_mode])),
    [['loopback', '127.0.0.1', '127.0.0.1', 'unicast'], ['loopback', '127.0.0.1', '127.0.0.1', 'unicast']]);
});

test('presets scale with the packet time and clear legacy faults', () => {
  const p = profile();
  p.frames = 6;
  p.legs[0].drop_every = 3;
  p.legs[1].duplicate_every = 4;
  E.applyInterruptionPreset(p);
  assert.equal(p.duration_ms, 5000);
  assert.deepEqual(plain(p.faults), [{ leg: 0, start_packet: 8000, end_packet: 24000, kind: 'interruption', value: 0 }]);
  assert.deepEqual(plain(p.legs.map((l) => [l.drop_every, l.duplicate_every])), [[0, 0], [0, 0]]);

  const q = profile();
  q.frames = 48;
  E.applyFaultSequencePreset(q);
  assert.deepEqual(plain(q.faults), [
    { leg: 0, start_packet: 300, end_packet: 500, kind: 'burst-loss', value: 0 },
    { leg: 0, start_packet: 1000, end_packet: 1200, kind: 'delay', value: 10 },
    { leg: 0, start_packet: 1700, end_packet: 1900, kind: 'reorder', value: 0 },
    { leg: 0, start_packet: 2400, end_packet: 2600, kind: 'sequence-offset', value: 7 },
    { leg: 0, start_packet: 3100, end_packet: 3300, kind: 'timestamp-offset', value: 480 },
  ]);
  assert.equal(E.targetProblem(q), '');
  // 0.25 ms packets: four packets per millisecond, truncated positions.
  const r = profile();
  r.frames = 12;
  E.applyFaultSequencePreset(r);
  assert.deepEqual(plain(r.faults.map((f) => [f.start_packet, f.end_packet])), [[1200, 2000], [4000, 4800], [6800, 7600], [9600, 10400], [12400, 13200]]);
});

function media(id, p = profile()) {
  return { id, start_ms: 0, test: { kind: 'media', profile: p } };
}

function replay(id) {
  return { id, start_ms: 0, test: { kind: 'ptp-replay', interface: { id: 'loopback', local_ip: '127.0.0.1' }, domain: 127, scenario: 'sync-gap', duration_ms: 1000, test_mode: 'isolated-offline-replay' } };
}

test('workload shape and pre-check', () => {
  const w = { name: 'W', mode: 'manual', items: [media('stream-1'), replay('ptp-1')] };
  const table = [
    ['valid', (x) => x, '', ''],
    ['null draft', () => null, M.workloadShape, M.workloadItems],
    ['nine items', (x) => ({ ...x, items: Array.from({ length: 9 }, (_, i) => media('s' + i)) }), M.workloadShape, M.workloadShape],
    ['mode parallel', (x) => ({ ...x, mode: 'parallel' }), M.workloadShape, M.workloadShape],
    ['129-character name', (x) => ({ ...x, name: 'n'.repeat(129) }), M.workloadShape, M.workloadShape],
    ['128 multi-byte characters', (x) => ({ ...x, name: 'é'.repeat(128) }), '', ''],
    ['no items', (x) => ({ ...x, items: [] }), '', M.workloadItems],
    ['blank id', (x) => ({ ...x, items: [media('  ')] }), M.workloadItem, M.workloadItem],
    ['duplicate id', (x) => ({ ...x, items: [media('a'), replay('a')] }), M.workloadItem, M.workloadItem],
    ['65-character id', (x) => ({ ...x, items: [media('i'.repeat(65))] }), M.workloadItem, M.workloadItem],
    ['start_ms text', (x) => ({ ...x, items: [{ ...media('a'), start_ms: '0' }] }), M.workloadItem, M.workloadItem],
    ['item problem before test problem', (x) => ({ ...x, items: [{ id: 'a', start_ms: 0, test: { kind: 'media', profile: {} } }, media('')] }), M.workloadItem, M.workloadItem],
    ['media without a profile', (x) => ({ ...x, items: [{ id: 'a', start_ms: 0, test: { kind: 'media' } }] }), M.workloadTest, M.workloadTest],
    ['unknown kind', (x) => ({ ...x, items: [{ id: 'a', start_ms: 0, test: { kind: 'video' } }] }), M.workloadTest, M.workloadTest],
    ['replay without scenario', (x) => { const r = replay('p'); delete r.test.scenario; return { ...x, items: [r] }; }, M.workloadTest, M.workloadTest],
    ['media item failing the pre-check', (x) => { const p = profile(); p.legs[0].destination_ip = ''; return { ...x, items: [replay('p'), media('stream-2', p)] }; }, '', 'stream-2: ' + M.destination],
  ];
  for (const [name, change, shape, problem] of table) {
    const draft = change(structuredClone(w));
    assert.equal(E.workloadShapeProblem(draft), shape, name + ' (shape)');
    assert.equal(E.workloadProblem(draft), problem, name + ' (pre-check)');
  }
});

test('workload key: key order and absent defaults do not matter, content does', () => {
  const a = { name: 'W', mode: 'manual', items: [media('stream-1'), replay('ptp-1')] };
  const b = structuredClone(a);
  delete b.items[0].test.profile.faults;
  delete b.items[0].test.profile.allow_external;
  delete b.items[0].test.profile.channel_layout;
  // The state feed writes every object with its keys sorted.
  const sorted = JSON.parse(JSON.stringify(b, (k, v) => (v && typeof v === 'object' && !Array.isArray(v)
    ? Object.fromEntries(Object.keys(v).sort().reverse().map((key) => [key, v[key]])) : v)));
  assert.equal(E.workloadKey(a), E.workloadKey(b));
  assert.equal(E.workloadKey(a), E.workloadKey(sorted));

  const changes = [
    (w) => { w.items[0].test.profile.legs[0].port = 5008; },
    (w) => { w.items.reverse(); },
    (w) => { w.mode = 'concurrent'; },
    (w) => { w.items[0].test.profile.allow_external = true; },
    (w) => { w.items[1].test.domain = 0; },
  ];
  for (const change of changes) {
    const c = structuredClone(a);
    change(c);
    assert.notEqual(E.workloadKey(c), E.workloadKey(a), change.toString());
  }
  // A replay item gets no profile defaults.
  assert.doesNotMatch(E.workloadKey({ name: 'W', mode: 'manual', items: [replay('p')] }), /faults/);
});

test('dotted IPv4 as the page reads it', () => {
  for (const ok of ['0.0.0.0', '127.0.0.1', '255.255.255.255', '10.20.30.40']) assert.ok(E.isDottedIPv4(ok), ok);
  for (const bad of ['01.2.3.4', '1.2.3', '1.2.3.4.', ' 1.2.3.4', '1.2.3.4 ', '1.2.3.0x1', '1.2.3.1000', '1..2.3', '', '+1.2.3.4', '1.2.3.４']) {
    assert.ok(!E.isDottedIPv4(bad), bad);
  }
});

test('guidance line texts', () => {
  assert.equal(E.guidanceText(null, 5000),
    'Native recipe duration guidance is loading. Shortening a recipe can omit its stimulus or recovery window.');
  assert.equal(E.guidanceText({ recommended_duration_ms: 16000 }, 5000),
    'Duration warning: this draft is shorter than the recommended stimulus and recovery window. Recommended 16s; configured 5s. Generated duration and receiver response still need separate evidence.');
  assert.equal(E.guidanceText({ recommended_duration_ms: 16000 }, 16500),
    'Configured duration covers the recommended stimulus and recovery window. Recommended 16s; configured 16.5s. Generated duration and receiver response still need separate evidence.');
});

test('guidance line without a usable duration warns and shows a dash', () => {
  const warning = 'Duration warning: this draft is shorter than the recommended stimulus and recovery window. Recommended 16s; configured \u2014. Generated duration and receiver response still need separate evidence.';
  // An emptied number field reports NaN; drafts from JSON may hold anything.
  for (const duration of [NaN, Infinity, -Infinity, undefined, null, '', '20000']) {
    assert.equal(E.guidanceText({ recommended_duration_ms: 16000 }, duration), warning, String(duration));
  }
  const cases = [
    [16000, 'Configured duration covers', '16s'],
    [15999, 'Duration warning:', '15.999s'],
    [0, 'Duration warning:', '0s'],
    [60000, 'Configured duration covers', '60s'],
  ];
  for (const [duration, head, configured] of cases) {
    const line = E.guidanceText({ recommended_duration_ms: 16000 }, duration);
    assert.ok(line.startsWith(head), line);
    assert.ok(line.includes('Recommended 16s; configured ' + configured + '. '), line);
  }
});
