'use strict';
// A stand-in page: it lists the units through the shell's bridge and shows their
// "unit" events. The full interface replaces it.
const api = window.omvelaBridge || window.omvelaPreview;
const units = new Map();

function esc(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function render() {
  document.getElementById('units').innerHTML = [...units.values()]
    .map((u) => `<li class="unit" data-id="${esc(u.id)}"><b>${esc(u.name)}</b> <span>${esc(u.id)}</span></li>`)
    .join('');
}

function toast(message) {
  const div = document.createElement('div');
  div.className = 'toast';
  div.textContent = message;
  document.getElementById('toasts').append(div);
}

async function start() {
  if (!api) return;
  await api.listen('unit', (record) => {
    units.set(record.payload.id, record.payload);
    render();
  });
  try {
    for (const view of await api.invoke('list_units')) units.set(view.id, view);
  } catch (error) {
    toast(String(error));
  }
  render();
}

start();
