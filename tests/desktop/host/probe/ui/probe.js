// Drives the bridge from inside the window and hands the findings to the
// native probe, which prints them for the test.
'use strict';

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error, type: typeof error }));

async function feedCheck(bridge, frames) {
  const channel = new bridge.Channel();
  const seen = [];
  let waiter = null;
  channel.onmessage = (frame) => {
    seen.push(frame);
    if (waiter) waiter();
  };
  const nextFrame = (count) => new Promise((resolve, reject) => {
    const t = setTimeout(() => reject('no frame'), 10000);
    const check = () => { if (seen.length >= count) { clearTimeout(t); waiter = null; resolve(); } };
    waiter = check;
    check();
  });
  const subscribed = await settle(bridge.invoke('observe_state', { channel }));
  if (subscribed.error !== undefined) return { error: subscribed.error };
  for (let i = 1; i <= frames; i++) {
    await nextFrame(i);
    const f = seen[i - 1];
    await bridge.invoke('acknowledge_state', { subscription: f.subscription, sequence: f.sequence });
    if (i < frames) await bridge.invoke('stop');  // a state change: the next frame follows the acknowledgement
  }
  await bridge.invoke('unobserve_state', { subscription: subscribed.value });
  return {
    subscription: subscribed.value,
    frames: seen.map((f) => ({ subscription: f.subscription, sequence: f.sequence, generation: f.generation,
                               keys: Object.keys(f).sort(), dataKeys: Object.keys(f.data).sort() })),
  };
}

// A subscription of the first document outlives it. Channel ids start again
// at 1 in the next document, so a frame meant for the old subscription must
// never reach the new document's first channel.
async function reloadCheck(bridge, document) {
  if (document === 1) {
    const channel = new bridge.Channel();
    const frame = new Promise((resolve) => { channel.onmessage = resolve; });
    await bridge.invoke('observe_state', { channel });
    const f = await frame;
    await bridge.invoke('acknowledge_state', { subscription: f.subscription, sequence: f.sequence });
    location.reload();
    return;
  }
  const stray = [];
  const first = new bridge.Channel();  // id 1, like the old subscription's
  first.onmessage = (frame) => stray.push(frame);
  await bridge.invoke('stop');  // a state change: the old subscription is due a frame
  await sleep(1500);
  const channel = new bridge.Channel();
  const frame = new Promise((resolve) => { channel.onmessage = resolve; });
  const subscription = await bridge.invoke('observe_state', { channel });
  const fresh = await Promise.race([frame, sleep(10000).then(() => null)]);
  await bridge.invoke('probe_report', { report: {
    stray: stray.length, channelJson: JSON.stringify(first),
    fresh: fresh && { subscription: fresh.subscription, sequence: fresh.sequence }, subscription,
  } });
}

// A channel the page keeps no reference to still gets every frame, however
// often the collector runs. An object made and dropped with the channel shows
// that a collection ran: the churn goes on until it is gone.
function subscribeUnheld(bridge, seen, notify) {
  const channel = new bridge.Channel();
  channel.onmessage = (frame) => {
    seen.push(frame);
    notify();
  };
  const twin = new WeakRef({ twin: true });
  return bridge.invoke('observe_state', { channel }).then((subscription) => ({ subscription, twin }));
}

// Garbage in separate tasks (a weak target lives to the end of the task that
// read it), at least a few rounds each time and more until the twin is gone.
async function churn(twin) {
  for (let round = 0; round < 200; round++) {
    let keep = [];
    for (let i = 0; i < 200000; i++) {
      keep.push({ i, s: 'x' + i });
      if (keep.length === 50000) keep = [];
    }
    await sleep(0);
    if (round >= 2 && twin.deref() === undefined) return;
    await sleep(0);
  }
}

async function unheldChannelCheck(bridge, count) {
  const seen = [];
  let waiter = null;
  const { subscription, twin } = await subscribeUnheld(bridge, seen, () => waiter && waiter());
  const frameArrives = (n) => new Promise((resolve) => {
    const t = setTimeout(() => { waiter = null; resolve(false); }, 5000);
    const check = () => { if (seen.length >= n) { clearTimeout(t); waiter = null; resolve(true); } };
    waiter = check;
    check();
  });
  let collectedAfterFrame = null;
  for (let i = 1; i <= count; i++) {
    if (!await frameArrives(i)) break;
    const f = seen[i - 1];
    await bridge.invoke('acknowledge_state', { subscription: f.subscription, sequence: f.sequence });
    if (i < count) {
      await churn(twin);
      if (collectedAfterFrame === null && twin.deref() === undefined) collectedAfterFrame = i;
      await bridge.invoke('stop');  // a state change: the next frame follows the acknowledgement
    }
  }
  await bridge.invoke('unobserve_state', { subscription });
  return {
    subscription,
    collectedAfterFrame,
    frames: seen.map((f) => ({ subscription: f.subscription, sequence: f.sequence })),
  };
}

async function main() {
  const report = {};
  const bridge = window.tonvikBridge;
  const mode = await bridge.invoke('probe_mode');
  if (mode.mode === 'reload') {
    await reloadCheck(bridge, mode.document);
    return;
  }
  if (mode.mode === 'inner-size') {
    const size = () => bridge.invoke('probe_report', { report: { innerWidth, innerHeight } });
    let settled = null;
    window.addEventListener('resize', () => {
      clearTimeout(settled);
      settled = setTimeout(size, 200);
    });
    await size();
    return;
  }
  if (mode.mode === 'unheld-channel') {
    await bridge.invoke('probe_report', { report: { unheld: await unheldChannelCheck(bridge, 40) } });
    return;
  }
  if (mode.mode === 'sap') {
    // Enabling the same leg again keeps the owner and answers its status:
    // wait for the first announcement (200 to 400 seconds at baseline).
    const enable = () => settle(bridge.invoke('sap_enable', { profile: mode.profile, leg: 0 }));
    report.sap = await enable();
    const until = Date.now() + 600000;
    while (report.sap.value && report.sap.value.phase === 'pending' && Date.now() < until) {
      await sleep(2000);
      report.sap = await enable();
    }
    await bridge.invoke('probe_report', { report });
    return;
  }
  report.bridge = {
    type: typeof bridge,
    frozen: Object.isFrozen(bridge),
    keys: Object.keys(bridge).sort(),
    channelJson: JSON.stringify({ c: new bridge.Channel() }),
    replaced: (() => { try { window.tonvikBridge = 1; } catch (e) { /* strict mode */ } return window.tonvikBridge === bridge; })(),
  };

  // The policy must stop inline scripts and eval; each attempt is one expected violation.
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true;';
  document.head.appendChild(inline);
  try { report.evalRan = eval('true'); } catch (e) { report.evalRan = false; }
  await sleep(50);
  report.inlineRan = window.inlineRan === true;

  const defaults = await settle(bridge.invoke('defaults'));
  report.defaults = defaults.error !== undefined ? defaults : { type: typeof defaults.value, keys: Object.keys(defaults.value).length };
  report.unknown = await settle(bridge.invoke('no_such_command', {}));
  report.missingKey = await settle(bridge.invoke('recipe_info', {}));
  report.nullAnswer = await settle(bridge.invoke('stop'));

  const events = [];
  const unlisten = await bridge.listen('generator-update', (e) => events.push(e));
  report.manualCheck = await settle(bridge.invoke('check_for_updates'));
  for (let i = 0; i < 100 && events.length === 0; i++) await sleep(50);
  unlisten();
  report.events = events;
  report.updateStatus = await settle(bridge.invoke('update_status'));

  report.feed = await feedCheck(bridge, 3);

  const rounds = 200;
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) await bridge.invoke('update_status');
  report.roundTripMs = (performance.now() - t0) / rounds;

  report.violations = violations;
  document.getElementById('out').textContent = JSON.stringify(report, null, 2);
  await bridge.invoke('probe_report', { report });
}

main().catch((e) => {
  window.tonvikBridge.invoke('probe_report', { report: { failed: String((e && e.stack) || e) } });
});
