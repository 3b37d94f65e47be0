// Placeholder for the SDP panel: the page works without it and leaves
// its container empty.
(function (root) {
  'use strict';
  root.createTestSdpPanel = function () {
    return {};
  };
})(typeof window !== 'undefined' ? window : globalThis);
