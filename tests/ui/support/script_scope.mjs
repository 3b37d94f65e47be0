// Runs a page script as the browser would (a classic script in its own
// global scope) and answers that scope, so tests read the one name it publishes.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const uiDir = fileURLToPath(new URL('../../../desktop/ui/', import.meta.url));

export function loadScript(name, extra = {}) {
  const scope = { console, ...extra };
  scope.window = scope;
  vm.createContext(scope);
  vm.runInContext(readFileSync(uiDir + name, 'utf8'), scope, { filename: name });
  return scope;
}

// Values made inside the script's scope carry that scope's prototypes; tests
// compare them as plain JSON data.
export function plain(value) {
  return JSON.parse(JSON.stringify(value));
}
