// Placeholder for the SAP panel: the page works without it and leaves
// its container empty.
(function (root) {
  'use strict';
  root.createTestSapPanel = function () {
    return {};
  };
})(typeof window !== 'undefined' ? window : globalThis);
