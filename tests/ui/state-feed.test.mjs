// The state feed client against a fake bridge whose answers the test settles.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadScript } from './support/load.mjs';

const createTestStateFeed = loadScript('state-feed.js', 'createTestStateFeed');

// Objects made inside the script's context compare by value only.
const plain = (x) => JSON.parse(JSON.stringify(x));
const flush = () => new Promise((resolve) => setImmediate(resolve));

function fakeBridge() {
  const calls = [];
  const channels = [];
  class Channel {
    constructor() {
      this.onmessage = null;
      channels.push(this);
    }
  }
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      calls.push({ command, args, resolve, reject, argCount: arguments.length });
    });
  }
  const states = [];
  const errors = [];
  const feed = createTestStateFeed({
    invoke, Channel,
    onState: (data) => {
      if (data && data.explode) throw new Error('render failed');
      states.push(data);
    },
    onError: (text) => errors.push(text),
  });
  const named = (name) => calls.filter((c) => c.command === name);
  const last = (name) => named(name).at(-1);
  // Answers every acknowledgement and unobserve so they do not pile up.
  const settleHousekeeping = () => {
    for (const c of calls) {
      if ((c.command === 'acknowledge_state' || c.command === 'unobserve_state') && !c.done) {
        c.done = true;
        c.resolve(null);
      }
    }
  };
  const frame = (channel, subscription, sequence, generation, data = { n: sequence }) =>
    channel.onmessage({ subscription, sequence, generation, data });
  return { feed, calls, channels, states, errors, named, last, settleHousekeeping, frame };
}

test('a frame before the observe answer fixes the id; a different answer retires', async () => {
  const b = fakeBridge();
  b.feed.resume();
  assert.equal(b.named('observe_state').length, 1);
  const ch = b.channels[0];
  assert.equal(b.last('observe_state').args.channel, ch);
  b.frame(ch, 7, 1, 0);
  assert.equal(b.states.length, 1);
  assert.deepEqual(plain(b.last('acknowledge_state').args), { subscription: 7, sequence: 1 });
  b.last('observe_state').resolve(8);
  await flush();
  assert.deepEqual(b.errors, ['Observation identity changed']);
  const unobserved = b.named('unobserve_state').map((c) => c.args.subscription).sort();
  assert.deepEqual(unobserved, [7, 8]);
  // Retired: later frames on that channel are dropped; no resubscription by itself.
  b.frame(ch, 7, 2, 0);
  assert.equal(b.states.length, 1);
  assert.equal(b.named('observe_state').length, 1);
});

test('observe answers that are not positive safe integers retire the subscription', async () => {
  for (const answer of [0, -1, 1.5, '3', null, 2 ** 53]) {
    const b = fakeBridge();
    b.feed.resume();
    b.last('observe_state').resolve(answer);
    await flush();
    assert.deepEqual(b.errors, ['Observation identity changed'], String(answer));
    assert.equal(b.named('unobserve_state').length, 0, String(answer));
    assert.equal(b.named('observe_state').length, 1);
  }
});

test('frame acceptance: sequence rises, generation never falls, id matches', async () => {
  const b = fakeBridge();
  b.feed.resume();
  b.last('observe_state').resolve(3);
  await flush();
  const ch = b.channels[0];
  const table = [
    // [subscription, sequence, generation, accepted]
    [3, 5, 2, true],
    [3, 5, 2, false], // same sequence
    [3, 4, 3, false], // lower sequence
    [3, 6, 1, false], // lower generation
    [4, 6, 2, false], // another subscription
    [3, 6.5, 2, false],
    [3, 2 ** 53, 2, false],
    ['3', 6, 2, false],
    [3, 6, 2, true], // equal generation is fine
    [3, 9, 10, true], // sequence may jump (hub-wide counter)
  ];
  for (const [sub, seq, gen, accepted] of table) {
    const before = b.states.length;
    const acks = b.named('acknowledge_state').length;
    b.frame(ch, sub, seq, gen);
    assert.equal(b.states.length - before, accepted ? 1 : 0, JSON.stringify([sub, seq, gen]));
    assert.equal(b.named('acknowledge_state').length - acks, accepted ? 1 : 0);
  }
  for (const junk of [null, 5, 'frame', [], { sequence: 20, generation: 20, data: {} }]) ch.onmessage(junk);
  assert.equal(b.states.length, 3);
  assert.deepEqual(b.errors, []);
});

test('Start then Stop: both sent in order, no frame in between, one subscription after', async () => {
  const b = fakeBridge();
  b.feed.resume();
  b.last('observe_state').resolve(1);
  await flush();
  const old = b.channels[0];
  const start = b.feed.mutate('start', { profile: {}, verifyOutput: true });
  const stop = b.feed.mutate('stop');
  await flush();
  // Retired at once: the old subscription is unobserved and its frames dropped.
  assert.deepEqual(plain(b.last('unobserve_state').args), { subscription: 1 });
  b.frame(old, 1, 1, 0);
  assert.equal(b.states.length, 0);
  assert.deepEqual(b.calls.filter((c) => c.command === 'start' || c.command === 'stop').map((c) => c.command), ['start']);
  b.last('start').resolve(null);
  await flush();
  assert.deepEqual(b.calls.filter((c) => c.command === 'start' || c.command === 'stop').map((c) => c.command), ['start', 'stop']);
  assert.equal(b.last('stop').argCount, 1, 'no argument object for stop');
  assert.equal(b.named('observe_state').length, 1, 'no subscription while commands are queued');
  b.last('stop').resolve(null);
  assert.equal(await start, null);
  assert.equal(await stop, null);
  await flush();
  assert.equal(b.named('observe_state').length, 2);
  b.frame(b.channels[1], 2, 2, 1);
  assert.equal(b.states.length, 1);
});

test('a failed step does not stop the queue; superseded and closed steps are not sent', async () => {
  const b = fakeBridge();
  b.feed.resume();
  let current = true;
  const first = b.feed.mutate('workload_action', { action: 'all', id: null });
  const superseded = b.feed.mutate('sap_enable', { leg: 0 }, () => current);
  const third = b.feed.mutate('stop');
  current = false;
  await flush();
  b.last('workload_action').reject('Workload not configured');
  await assert.rejects(first, (e) => e === 'Workload not configured');
  await assert.rejects(superseded, (e) => e === 'Command superseded before dispatch');
  await flush();
  assert.equal(b.named('sap_enable').length, 0);
  assert.equal(b.named('stop').length, 1);
  const late = b.feed.mutate('stop');
  b.feed.close();
  b.named('stop')[0].resolve(null);
  await third;
  await assert.rejects(late, (e) => e === 'Window closed');
  await assert.rejects(b.feed.mutate('stop'), (e) => e === 'Window closed');
  assert.equal(b.named('stop').length, 1);
});

test('hiding and showing makes exactly one new subscription', async () => {
  const b = fakeBridge();
  b.feed.resume();
  b.last('observe_state').resolve(1);
  await flush();
  b.feed.suspend();
  b.feed.resume();
  assert.equal(b.named('observe_state').length, 2);
  // Show, hide and show again while that subscribe is pending.
  b.feed.suspend();
  b.feed.resume();
  assert.equal(b.named('observe_state').length, 2);
  b.last('observe_state').resolve(2);
  await flush();
  assert.equal(b.named('observe_state').length, 3);
  assert.ok(b.named('unobserve_state').some((c) => c.args.subscription === 2));
  b.last('observe_state').resolve(3);
  await flush();
  b.settleHousekeeping();
  await flush();
  assert.equal(b.named('observe_state').length, 3);
  b.frame(b.channels[2], 3, 4, 0);
  assert.equal(b.states.length, 1);
});

test('a failed acknowledgement stops the feed until Refresh state', async () => {
  const b = fakeBridge();
  b.feed.resume();
  b.last('observe_state').resolve(1);
  await flush();
  b.frame(b.channels[0], 1, 1, 0);
  b.last('acknowledge_state').reject('bridge lost');
  await flush();
  assert.deepEqual(b.errors, ['bridge lost']);
  assert.deepEqual(plain(b.last('unobserve_state').args), { subscription: 1 });
  b.settleHousekeeping();
  await flush();
  assert.equal(b.named('observe_state').length, 1);
  b.feed.refresh();
  assert.equal(b.named('observe_state').length, 2);
});

test('a failed subscribe and a throwing renderer report once and do not loop', async () => {
  const b = fakeBridge();
  b.feed.resume();
  b.last('observe_state').reject('Observation is local to the main window');
  await flush();
  assert.deepEqual(b.errors, ['Observation is local to the main window']);
  assert.equal(b.named('observe_state').length, 1);
  // A command afterwards brings a new subscription.
  const p = b.feed.mutate('stop');
  await flush();
  b.last('stop').resolve(null);
  await p;
  await flush();
  assert.equal(b.named('observe_state').length, 2);
  b.last('observe_state').resolve(5);
  await flush();
  b.channels[1].onmessage({ subscription: 5, sequence: 9, generation: 0, data: { explode: true } });
  assert.deepEqual(b.errors.slice(1), ['render failed']);
  assert.equal(b.named('acknowledge_state').length, 0);
  assert.deepEqual(plain(b.last('unobserve_state').args), { subscription: 5 });
  await flush();
  assert.equal(b.named('observe_state').length, 2);
});

test('an answer for a subscription retired meanwhile is unobserved and silenced', async () => {
  const b = fakeBridge();
  b.feed.resume();
  b.feed.suspend();
  b.last('observe_state').resolve(4);
  await flush();
  assert.deepEqual(plain(b.last('unobserve_state').args), { subscription: 4 });
  b.frame(b.channels[0], 4, 1, 0);
  assert.equal(b.states.length, 0);
  // Not wanted: no new subscription.
  assert.equal(b.named('observe_state').length, 1);
  b.feed.close();
  b.feed.resume();
  assert.equal(b.named('observe_state').length, 1);
});
