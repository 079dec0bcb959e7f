// How the page names a unit in every line it writes about one: a notice, a note, a row
// of a saved setup's restore, a result, an alert. Units often share a name (receivers
// left at their factory name, a spare given its twin's), so a name alone may point at
// two units; the address then says which. A plain script, loaded before app.js, that
// keeps no state of its own: the page's tests run it without a browser.
"use strict";

// A unit's name, or its address while it has none.
function label(u) {
  return u.name ? u.name : u.address;
}

// Answers the function that names a unit among `known` (the units a line may be read
// against, each with an `id`): its label, followed by its address in brackets where
// another of them has the same label, or where it is not among them at all (a unit
// removed from the list since: its last name, and where it was). A unit without a name
// is named by its address alone, which needs nothing beside it.
function namingAmong(known) {
  const listed = new Set();
  const count = new Map();
  for (const u of known) {
    listed.add(u.id);
    const name = label(u);
    count.set(name, (count.get(name) || 0) + 1);
  }
  return (u) => {
    const name = label(u);
    if (name === u.address || (listed.has(u.id) && count.get(name) === 1)) return name;
    return `${name} (${u.address})`;
  };
}
