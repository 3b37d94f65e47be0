// Placeholder for the pooled-run panel: the page works without it and leaves
// its container empty.
(function (root) {
  'use strict';
  root.createTestPoolPanel = function () {
    return {};
  };
})(typeof window !== 'undefined' ? window : globalThis);
