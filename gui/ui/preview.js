// The page's stand-in backend for an ordinary browser: simulated units, Wi-Fi modules
// and updater, all in this page's memory. Nothing here ever touches the network.
// Inside the desktop app the shell's bridge is present and this script does nothing.
(function () {
  "use strict";
  if (window.omvelaBridge) return;

  const listeners = new Map();
  const units = new Map();
  const modules = new Map();
  let ticker = 0;
  // The page's tests make the units and their modules answer late (see `holdAnswers`):
  // the commands held, and those that wait for their answer, oldest first, each its
  // command's name and a function that lets it go.
  const held = new Set();
  const waiting = [];
  // Waits until the test answers the command; answers how.
  const answered = (cmd) => new Promise((resolve) => waiting.push({ cmd, resolve }));

  const CHANNELS = [36, 40, 44, 48, 149, 153, 157, 161, 165];
  const ZONE_NAMES = { 0: "none", 1: "USA", 2: "Canada", 3: "Europe (unlicensed)", 4: "Europe (licensed)" };
  const NEARBY = [
    { ssid: "Venue Wi-Fi", channel: 6, rssi: -48, secured: true },
    { ssid: "Office", channel: 11, rssi: -63, secured: true },
    { ssid: "Guest", channel: 1, rssi: -79, secured: false },
  ];
  const MAC_A = "02:4F:4D:56:00:01";
  const MAC_B = "02:4F:4D:56:00:05";

  function plan(zone) {
    return CHANNELS.map((channel) => {
      let allowed = false, note = null, tpc = null;
      if (zone === 1) {
        allowed = channel !== 36;
        if (channel === 40) { note = "Limited Transmission Power available"; tpc = [-3, 0]; }
        else if (channel !== 36) tpc = [-3, 10];
      } else if (zone === 2) {
        allowed = true;
        if (channel <= 48) note = "Indoor"; else tpc = [-3, 10];
      } else if (zone === 3 || zone === 4) {
        allowed = channel >= 149;
      }
      return { channel, allowed, note, tpc };
    });
  }

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const randomInt = (n) => Math.floor(Math.random() * n);
  const copy = (value) => JSON.parse(JSON.stringify(value));

  function emit(event, payload) {
    for (const fn of listeners.get(event) || []) fn(payload);
  }

  function viewOf(unit) {
    const view = copy(unit);
    delete view.base;
    delete view.rp;
    return view;
  }

  function emitUnit(unit) { emit("unit", viewOf(unit)); }

  // Every command that names a unit refuses one it does not hold, with the backend's words.
  function unitOf(id) {
    const unit = units.get(id);
    if (!unit) throw `unknown unit ${id}`;
    return unit;
  }

  function simulated(i, kind, name, o = {}) {
    const protocol = o.protocol || "4.0";
    const isTx = kind === "TX";
    const d = o.delay || 0;
    return {
      id: `127.0.0.1:${52000 + i}`,
      address: `127.0.0.1:${52000 + i}`,
      demo: true, online: true, connecting: false, error: null,
      name, kind,
      firmware: { hmi: protocol, omvela: "1.6", protocol },
      features: {
        mute: protocol !== "1",
        zone: protocol !== "1",
        rxAttenuator: protocol !== "1" && protocol !== "2.0",
        autoReboot: protocol === "4.0",
        temperature: protocol === "3.0" || protocol === "4.0",
      },
      channel: o.channel ?? null,
      zone: { value: 1, name: "USA" },
      link: o.link || "none",
      linkMac: o.mac || null,
      tpc: kind === "RX" ? null : 5,
      battery: kind === "RP"
        ? { percent: null, charging: false, external: true }
        : { percent: o.battery ?? null, charging: !!o.charging, external: false },
      temperature: protocol === "3.0" || protocol === "4.0" ? { raw: kind === "RP" ? 900 : 1500, class: "normal" } : null,
      mute: false,
      rxAttenuator: isTx ? null : false,
      autoReboot: protocol === "4.0" ? false : null,
      quenzo: false,
      interface: o.interface || "Analog",
      interfaceConnected: true,
      delay: isTx ? null : { samples: d, active: d > 0, ms: d / 48 },
      signal: null,
      channels: plan(1),
      base: o.base || 0,
      rp: o.rp || 0,
    };
  }

  function demoUnits() {
    return [
      simulated(0, "TX", "Stage left", { channel: 149, link: "linked", mac: MAC_A, battery: 88, interface: "Dante" }),
      simulated(1, "RX", "Wedge 1", { channel: 149, link: "linked", mac: MAC_A, battery: 64, charging: true, base: 44 }),
      simulated(2, "RX", "Wedge 2", { channel: 149, link: "linked", mac: MAC_A, battery: 41, base: 36, rp: 39, delay: 600 }),
      simulated(3, "RP", "Balcony repeater", { channel: 149, link: "linked", mac: MAC_A, base: 50 }),
      simulated(4, "TX", "Drum riser", { channel: 157, link: "linked", mac: MAC_B, battery: 93 }),
      simulated(5, "RX", "FOH rack", { channel: 157, link: "linked", mac: MAC_B, battery: 14, base: 9, protocol: "3.0", interface: "AES3" }),
      simulated(6, "RX", "Spare", { channel: 149, battery: 58, protocol: "2.0" }),
    ];
  }

  function tick() {
    for (const unit of units.values()) {
      if (unit.kind !== "TX" && unit.link === "linked") {
        const level = Math.min(55, unit.base + randomInt(5));
        const r = Math.random();
        const loss = level < 14 && r < 0.05 ? "high" : level < 14 && r < 0.3 ? "medium" : "none";
        const rp = unit.kind === "RX" && unit.rp ? Math.min(55, unit.rp + randomInt(5)) : 0;
        unit.signal = { tx: { level, loss }, rp: { level: rp, loss: "none" } };
      } else {
        unit.signal = null;
      }
      emitUnit(unit);
    }
  }

  // The backend's address rule, so that the preview refuses what the app refuses, in
  // the app's words: an IPv4 or IPv6 address, bare or with a port from 1 to 65535.
  // Answers the unit's id, or the refusal after the quoted address.
  function parseAddress(text) {
    const ipv4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
    const ipv6 = (h) => h.includes(":") && /^[0-9A-Fa-f:.]+$/.test(h) && (h.match(/::/g) || []).length <= 1;
    const withPort = (host, p) => {
      if (!/^\d+$/.test(p)) return { refusal: " is not an IP address" };
      const n = Number(p);
      if (n === 0) return { refusal: ": port 0 is no unit's port (ports are 1 to 65535)" };
      if (n > 65535) return { refusal: `: port ${p} is out of range (ports are 1 to 65535)` };
      return { id: `${host}:${n}` };
    };
    if (ipv4.test(text)) return { id: `${text}:10001` };
    const v4 = text.match(/^([^:\[\]]+):([^:]*)$/);
    if (v4 && ipv4.test(v4[1])) return withPort(v4[1], v4[2]);
    const v6 = text.match(/^\[([^\]]+)\]:(.*)$/);
    if (v6 && ipv6(v6[1])) return withPort(`[${v6[1]}]`, v6[2]);
    if (ipv6(text)) return { id: `[${text}]:10001` };
    return { refusal: " is not an IP address" };
  }

  function moduleOf(id) {
    let module = modules.get(id);
    if (!module) {
      const kind = (units.get(id) || {}).kind || "RX";
      const number = String(modules.size + 1).padStart(2, "0");
      module = { apSsid: `OMVELA-${kind}-00${number}`, apSecured: false, saved: [], connected: null };
      modules.set(id, module);
    }
    return module;
  }

  function restartModule(module) {
    const next = module.saved.find((name) => NEARBY.some((n) => n.ssid === name));
    module.connected = next || null;
  }

  function checkNetwork(n) {
    const name = String(n.ssid || "").trim();
    if (!name) throw "A network needs a name.";
    if (!n.open) {
      const pass = n.passphrase || "";
      if (!pass) throw `"${name}" needs a password (or mark it as an open network)`;
      if (pass.length < 8 || pass.length > 63)
        throw `network "${name}": the passphrase must be 8 to 63 characters (it has ${pass.length})`;
    }
    return name;
  }

  const query = new URLSearchParams(location.search);
  const updateMode = query.get("update") || "";
  const updater = {
    version: "0.1.0", managed: updateMode !== "", phase: "idle", percent: 0, target: null,
    ready: null, appliesOnExit: updateMode !== "mac", error: null,
  };
  if (updateMode === "ready" || updateMode === "mac") {
    updater.phase = "ready";
    updater.ready = "0.2.0";
  }
  function emitUpdate() { emit("update", copy(updater)); }

  const commands = {
    list_units: () => [...units.values()].map(viewOf),

    start_demo: () => {
      if (ticker) return null;
      for (const unit of demoUnits()) units.set(unit.id, unit);
      tick();
      ticker = setInterval(tick, 1000);
      return null;
    },

    stop_demo: () => {
      clearInterval(ticker);
      ticker = 0;
      for (const id of [...units.keys()]) emit("unit-removed", id);
      units.clear();
      return null;
    },

    find_units: async () => { await wait(1200); return 0; },

    add_unit: ({ address }) => {
      // The backend reads the address with blanks around it removed; so does the preview.
      const text = typeof address === "string" ? address.trim() : "";
      const { id, refusal } = parseAddress(text);
      if (!id) throw `"${address}"${refusal}`;
      const unit = simulated(0, null, null);
      Object.assign(unit, {
        id, address: text.endsWith(":10001") && !text.startsWith("[") ? text.slice(0, -6) : text,
        demo: false, online: false, connecting: false, error: `timed out connecting to ${id}`,
        firmware: null, battery: null, delay: null, tpc: null, temperature: null, channel: null,
      });
      units.set(id, unit);
      emitUnit(unit);
      return id;
    },

    remove_unit: ({ id }) => {
      // An id the table doesn't hold is no error: the backend answers null too.
      if (units.delete(id)) emit("unit-removed", id);
      return null;
    },

    rename_unit: ({ id, name }) => {
      const unit = unitOf(id);
      unit.name = String(name).trim() || null;
      emitUnit(unit);
      return null;
    },

    link_units: async ({ tx, receivers }) => {
      const transmitter = unitOf(tx);
      const picked = receivers.map(unitOf);
      await wait(1500);
      for (const unit of picked) {
        Object.assign(unit, { link: "linked", linkMac: transmitter.linkMac, channel: transmitter.channel, base: 33 });
      }
      tick();
      return picked.map((unit) => ({ id: unit.id, linked: true }));
    },

    apply: async ({ id, action }) => {
      const unit = unitOf(id);
      const value = action.value;
      const how = held.has("apply") ? await answered("apply") : {};
      if (how.refuse !== undefined) throw how.refuse;
      const report = how.report !== false;
      switch (action.type) {
        case "channel":
          unit.channel = value;
          if (unit.kind === "TX") {
            for (const other of units.values()) {
              if (other.kind !== "TX" && other.linkMac && other.linkMac === unit.linkMac) other.channel = value;
            }
          }
          break;
        case "tpc": unit.tpc = value; break;
        case "delay": unit.delay = { samples: value, active: value > 0, ms: value / 48 }; break;
        case "delayActive": if (unit.delay) unit.delay.active = value; break;
        case "mute": unit.mute = value; break;
        case "zone":
          unit.zone = { value, name: ZONE_NAMES[value] ?? `zone ${value}` };
          unit.channels = plan(value);
          break;
        case "rxAttenuator": unit.rxAttenuator = value; break;
        case "autoReboot": unit.autoReboot = value; break;
        case "linkingMode": unit.link = value ? "linking" : unit.linkMac ? "linked" : "none"; break;
        case "unlink": unit.link = "none"; unit.linkMac = null; break;
        case "quenzo": unit.quenzo = value; break;
        default: break;
      }
      if (report) tick();
      return null;
    },

    wifi_status: async ({ id }) => {
      unitOf(id);
      const how = held.has("wifi_status") ? await answered("wifi_status") : {};
      if (how.refuse !== undefined) throw how.refuse;
      await wait(350);
      const module = moduleOf(id);
      const on = NEARBY.find((n) => n.ssid === module.connected);
      return {
        moduleFirmware: "Aug 12 2016", apSsid: module.apSsid, apChannel: on ? String(on.channel) : "1",
        apVisible: true, apSecured: module.apSecured, connectedTo: module.connected,
        saved: [...module.saved], maxSaved: 4, viaOwnAp: false,
      };
    },

    wifi_scan: async ({ id }) => {
      unitOf(id);
      const how = held.has("wifi_scan") ? await answered("wifi_scan") : {};
      if (how.refuse !== undefined) throw how.refuse;
      await wait(700);
      return copy(NEARBY);
    },

    wifi_restart: async ({ id }) => {
      unitOf(id);
      const how = held.has("wifi_restart") ? await answered("wifi_restart") : {};
      if (how.refuse !== undefined) throw how.refuse;
      restartModule(moduleOf(id));
      return null;
    },

    wifi_apply: async ({ ids, plan: p }) => {
      let list = null;
      if (p.networks) list = p.networks.map(checkNetwork);
      if (p.networks && (p.networks.length === 0 || p.networks.length > 4))
        throw `give 1 to 4 networks (${p.networks.length} given)`;
      const add = p.add ? checkNetwork(p.add) : null;
      if (p.apPassphrase != null && (p.apPassphrase.length < 8 || p.apPassphrase.length > 63))
        throw `access point: the passphrase must be 8 to 63 characters (it has ${p.apPassphrase.length})`;
      // As the app, an id outside the table refuses the whole call before any module changes.
      ids.forEach(unitOf);
      const how = held.has("wifi_apply") ? await answered("wifi_apply") : {};
      if (how.refuse !== undefined) throw how.refuse;
      await wait(900);
      const failed = (id, error) => ({
        id, error, saved: null, leaving: null, apChecked: false, disconnected: false, restart: "notNeeded", restartError: null,
      });
      return ids.map((id) => {
        if (!units.has(id)) return failed(id, `unknown unit ${id}`);
        // The module itself turned the change down: it keeps its settings.
        if (how.fail !== undefined) return failed(id, how.fail);
        const module = moduleOf(id);
        const before = module.connected;
        if (list) module.saved = [...list];
        if (add && !module.saved.includes(add)) {
          if (module.saved.length >= 4)
            return failed(id, `the module already has 4 saved networks (${module.saved.join(", ")}); forget one first`);
          module.saved.push(add);
        }
        if (p.forget != null) {
          if (!module.saved.includes(p.forget)) return failed(id, `no saved network is called "${p.forget}"`);
          module.saved = module.saved.filter((n) => n !== p.forget);
        }
        if (p.apPassphrase != null) module.apSecured = true;
        if (p.apOpen) module.apSecured = false;
        const changed = !!(list || add || p.forget != null);
        let leaving = null;
        if (changed && p.restart !== false) {
          restartModule(module);
          if (before && module.connected !== before) leaving = before;
        }
        return {
          id, error: null, saved: changed ? [...module.saved] : null, leaving,
          apChecked: p.apPassphrase != null || !!p.apOpen, disconnected: false,
          restart: !changed ? "notNeeded" : p.restart === false ? "skipped" : "restarted", restartError: null,
        };
      });
    },

    update_status: () => copy(updater),

    update_check: async () => {
      if (!updater.managed) return copy(updater);
      if (updateMode === "new" && !updater.ready) {
        for (const percent of [0, 35, 70, 100]) {
          await wait(300);
          Object.assign(updater, { phase: "downloading", target: "0.2.0", percent });
          emitUpdate();
        }
        Object.assign(updater, { phase: "ready", target: null, ready: "0.2.0" });
        emitUpdate();
        return copy(updater);
      }
      await wait(500);
      updater.phase = updater.ready ? "ready" : "current";
      emitUpdate();
      return copy(updater);
    },

    update_restart: async () => {
      await wait(800);
      throw "the preview can't restart itself";
    },
  };

  window.omvelaPreview = {
    async invoke(cmd, args) {
      if (!Object.hasOwn(commands, cmd)) throw new Error(`unknown command ${cmd}`);
      return commands[cmd](args || {});
    },
    async listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(fn);
      return () => {};
    },
    // For trying states by hand from the console: poke("Wedge 1", { online: false }). A
    // unit's id names it too, where two units share a name.
    poke(name, changes) {
      const unit = units.get(name) || [...units.values()].find((u) => u.name === name);
      if (!unit) throw new Error(`no unit is called ${name}`);
      Object.assign(unit, changes);
      emitUnit(unit);
    },
    // For the page's tests: a real unit answers a setting a while after the page sent it,
    // and its report of the new value may come later still; its Wi-Fi module, too, takes
    // its time. After `holdAnswers()` every `apply` (or, given their names, the commands
    // listed: "wifi_apply", "wifi_status", "wifi_scan", "wifi_restart") waits until
    // `answer()` lets the oldest waiting one go: the unit takes the change and reports it
    // at once, or ({ report: false }) with its next tick, or ({ refuse: text }) keeps its
    // setting and the command fails with that text; a module given ({ fail: text }) turns
    // a Wi-Fi plan down, each unit's outcome carrying the text. `awaiting()` counts the
    // commands that wait; `answer` answers false when none does. Given a command's name,
    // both look at that command's alone.
    holdAnswers(commands = ["apply"]) {
      for (const cmd of commands) held.add(cmd);
    },
    awaiting(cmd) {
      return waiting.filter((w) => cmd === undefined || w.cmd === cmd).length;
    },
    answer(how = {}, cmd) {
      const i = waiting.findIndex((w) => cmd === undefined || w.cmd === cmd);
      if (i < 0) return false;
      const [next] = waiting.splice(i, 1);
      next.resolve(how);
      return true;
    },
  };
})();
