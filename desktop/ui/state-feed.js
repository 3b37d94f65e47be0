// State feed client and the page's single queue of state-changing commands.
// The page shows only what accepted frames say; this client decides which
// frames count and keeps commands and subscriptions from crossing.
(function (root) {
  'use strict';

  function isId(v) {
    return Number.isSafeInteger(v) && v >= 1;
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function createTestStateFeed(options) {
    const invoke = options.invoke;
    const Channel = options.Channel;
    const onState = options.onState;
    const onError = options.onError;

    let wanted = false;
    let closed = false;
    let epoch = 0;
    let current = null; // {channel, id, sequence, generation, epoch}
    let pending = null; // the subscription whose observe_state is unanswered
    let queued = 0;
    let retryMark = -1;
    let tail = Promise.resolve();

    const ignore = function () {};

    function send(command, args) {
      // A command without arguments is sent without an argument object.
      return args === undefined ? invoke(command) : invoke(command, args);
    }

    function report(err) {
      retryMark = epoch;
      try {
        onError(errorText(err));
      } catch (_) {
        // The error line is best effort; the feed stays consistent.
      }
    }

    function unobserve(id) {
      send('unobserve_state', { subscription: id }).catch(report);
    }

    function retire() {
      epoch += 1;
      const sub = current;
      if (!sub) return;
      current = null;
      sub.channel.onmessage = ignore;
      if (sub.id !== null) unobserve(sub.id);
    }

    function live(sub) {
      return wanted && !closed && queued === 0 && epoch === sub.epoch && current === sub;
    }

    function onFrame(sub, frame) {
      if (!live(sub)) return;
      if (frame === null || typeof frame !== 'object' || Array.isArray(frame)) return;
      const id = frame.subscription;
      const sequence = frame.sequence;
      const generation = frame.generation;
      if (!isId(id)) return;
      if (!Number.isSafeInteger(sequence) || sequence <= sub.sequence) return;
      if (!Number.isSafeInteger(generation) || generation < sub.generation) return;
      if (sub.id !== null && id !== sub.id) return;
      sub.id = id;
      sub.sequence = sequence;
      sub.generation = generation;
      try {
        onState(frame.data);
      } catch (err) {
        if (current === sub) retire();
        report(err);
        return;
      }
      if (!live(sub)) return;
      send('acknowledge_state', { subscription: id, sequence: sequence }).catch(function (err) {
        if (!live(sub)) return;
        retire();
        report(err);
      });
    }

    function onAnswer(sub, answer) {
      if (!live(sub)) {
        sub.channel.onmessage = ignore;
        if (isId(answer)) unobserve(answer);
        return;
      }
      if (!isId(answer) || (sub.id !== null && sub.id !== answer)) {
        retire();
        if (isId(answer)) unobserve(answer);
        report('Observation identity changed');
        return;
      }
      sub.id = answer;
    }

    function onRejected(sub, err) {
      if (!live(sub)) {
        sub.channel.onmessage = ignore;
        return;
      }
      retire();
      report(err);
    }

    function settled(sub) {
      if (pending === sub) pending = null;
      // One fresh subscription after a transition, never a loop after a failure.
      if (epoch !== sub.epoch && wanted && !closed && queued === 0 && current === null && retryMark !== epoch) {
        connect();
      }
    }

    function connect() {
      if (!wanted || closed || queued > 0 || current !== null || pending !== null) return;
      const channel = new Channel();
      const sub = { channel: channel, id: null, sequence: 0, generation: -1, epoch: epoch };
      current = sub;
      pending = sub;
      channel.onmessage = function (frame) {
        onFrame(sub, frame);
      };
      let call;
      try {
        call = send('observe_state', { channel: channel });
      } catch (err) {
        call = Promise.reject(err);
      }
      Promise.resolve(call).then(
        function (answer) {
          onAnswer(sub, answer);
          settled(sub);
        },
        function (err) {
          onRejected(sub, err);
          settled(sub);
        });
    }

    function resume() {
      if (closed) return;
      wanted = true;
      retryMark = -1;
      connect();
    }

    function refresh() {
      if (!wanted || closed) return;
      retire();
      retryMark = -1;
      connect();
    }

    function suspend() {
      wanted = false;
      retire();
    }

    function close() {
      closed = true;
      wanted = false;
      retire();
    }

    function mutate(command, args, isCurrent) {
      if (closed) return Promise.reject('Window closed');
      queued += 1;
      retire();
      const step = function () {
        if (closed) throw 'Window closed';
        if (typeof isCurrent === 'function' && !isCurrent()) throw 'Command superseded before dispatch';
        return send(command, args);
      };
      const result = tail.then(step);
      tail = result.then(ignore, ignore);
      const done = function () {
        queued -= 1;
        if (queued === 0) {
          retryMark = -1;
          connect();
        }
      };
      return result.then(
        function (value) {
          done();
          return value;
        },
        function (err) {
          done();
          throw err;
        });
    }

    return { resume: resume, refresh: refresh, suspend: suspend, close: close, mutate: mutate };
  }

  root.createTestStateFeed = createTestStateFeed;
})(typeof window !== 'undefined' ? window : globalThis);
