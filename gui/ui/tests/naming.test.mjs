// How every line names a unit, run without a browser: by its name, with its address
// where another unit the line may be read against has that name, and by its last name
// and address once it has left the list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { script } from "./scripts.mjs";

const { namingAmong } = script("naming.js", ["namingAmong"]);

const unit = (port, name, kind = "RX") => ({ id: `127.0.0.1:${port}`, address: `127.0.0.1:${port}`, name, kind });
const wedge1 = unit(52001, "Wedge");
const wedge2 = unit(52002, "Wedge");
const stage = unit(52000, "Stage left", "TX");
const nameless = unit(52009, null);

test("a unit is named alike in every line, told apart by its address where needed", () => {
  const CASES = [
    ["a name no other unit has", [stage, wedge1], stage, "Stage left"],
    ["a name another unit has", [stage, wedge1, wedge2], wedge2, "Wedge (127.0.0.1:52002)"],
    ["a name a unit of another kind has", [unit(52004, "Wedge", "TX"), wedge1], wedge1, "Wedge (127.0.0.1:52001)"],
    ["no name: the address alone", [nameless, unit(52010, null)], nameless, "127.0.0.1:52009"],
    ["removed from the list: its last name and address", [stage], wedge1, "Wedge (127.0.0.1:52001)"],
    ["removed and nameless: its address", [stage], nameless, "127.0.0.1:52009"],
    ["its twin removed: its name alone again", [stage, wedge1], wedge1, "Wedge"],
  ];
  for (const [what, known, u, want] of CASES) assert.equal(namingAmong(known)(u), want, what);
});
