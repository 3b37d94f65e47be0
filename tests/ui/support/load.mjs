// Loads a page script into a fresh context, as the browser would, and
// returns the global it publishes.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import path from 'node:path';
import { uiDir } from './paths.mjs';

export function loadScript(file, name, extra = {}) {
  const window = { ...extra };
  const context = vm.createContext({ window, structuredClone, console });
  vm.runInContext(readFileSync(path.join(uiDir, file), 'utf8'), context, { filename: file });
  return window[name];
}

// Values made inside a script's context carry that context's prototypes;
// tests compare them as plain JSON data.
export function plain(value) {
  return JSON.parse(JSON.stringify(value));
}
