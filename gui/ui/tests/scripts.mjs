// The page's own plain scripts run without a browser, as the page runs them: each one
// in the one global scope, in the order asked. For the rules that live in a file of
// their own, so that their tables run in milliseconds.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// Runs `file` of the page and answers the functions it declared under `names`.
export function script(file, names) {
  vm.runInThisContext(fs.readFileSync(path.join(uiDir, file), "utf8"), { filename: file });
  return Object.fromEntries(names.map((name) => [name, globalThis[name]]));
}
