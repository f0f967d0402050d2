#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// vulm.com against DOSBox-X's IDE controller, each case beside the same
// scenario on the virtual PC.
//
// A run boots the WebAssembly DOSBox-X of the npm package `emulators` (in a
// child process: boot.js) with a generated dosbox-x.conf, a CD image made by
// genisoimage or xorriso, a blank hard disk image where the case has one, and
// RUN.BAT: SNAP (screens at given times) and KEYS (the case's key script,
// timed keys put in by the timer) go resident, VULM.COM runs, the batch turns
// ERRORLEVEL into EL.TXT, SCRDUMP writes the last screen. The same devices at
// the same positions and the same key script then run on vulm-pc. A case
// compares what the program shows and returns, not the registers: the two
// machines' drives answer differently.
//
// A run that never wrote DONE.TXT is a crash of the emulator (it aborts now
// and then when many runs share the machine) and is run again, at most
// --retries times; a run that passes its time limit is killed and fails.
//
// Usage: dosx_tests.js --build DOS_BUILD --vulm-pc PATH --modules NODE_MODULES
//                      [--jobs N] [--retries N] [--timeout S] [-k SUBSTRING] [--keep DIR]
// Prints a line per case, the retries, and "N passed, M failed"; exit status
// 1 on any failure.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

// ---- Screens in the project's dump format -------------------------------------

const CP437 = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";

// 4002 bytes (cells, then the cursor's column and row, 0-based) as the dump:
// 25 rows of characters, 25 rows of attributes in hex, "cursor C R".
function dumpOf(bytes) {
  if (!bytes || bytes.length !== 4002) throw new Error("a screen of " + (bytes ? bytes.length : 0) + " bytes");
  const lines = [];
  for (let r = 0; r < 25; ++r) {
    let text = "";
    for (let c = 0; c < 80; ++c) text += CP437[bytes[(r * 80 + c) * 2]];
    lines.push(text);
  }
  for (let r = 0; r < 25; ++r) {
    let hex = "";
    for (let c = 0; c < 80; ++c) hex += bytes[(r * 80 + c) * 2 + 1].toString(16).padStart(2, "0");
    lines.push(hex);
  }
  lines.push("cursor " + (bytes[4000] + 1) + " " + (bytes[4001] + 1));
  return lines.join("\n") + "\n";
}

// A dump as rows of text, rows of attributes and the cursor; vulm-pc's
// cursor line also names the console's current attribute, which a screen
// in memory does not hold, so only the position is kept.
function parseDump(text) {
  const lines = text.split("\n");
  const cursor = (lines[50] || "").split(" ").slice(0, 3).join(" ");
  return { rows: lines.slice(0, 25), attrs: lines.slice(25, 50), cursor };
}

function screenDiff(want, got, rows) {
  const out = [];
  for (let r = 1; r <= 25; ++r) {
    if (rows && !rows.includes(r)) continue;
    if (want.rows[r - 1] !== got.rows[r - 1]) {
      out.push("row " + r + " virtual PC " + JSON.stringify(want.rows[r - 1]));
      out.push("       DOSBox-X   " + JSON.stringify(got.rows[r - 1]));
    } else if (want.attrs[r - 1] !== got.attrs[r - 1]) {
      out.push("row " + r + " attributes differ: virtual PC " + want.attrs[r - 1]);
      out.push("                                DOSBox-X   " + got.attrs[r - 1]);
    }
  }
  if (!rows && want.cursor !== got.cursor) out.push("cursor: virtual PC " + want.cursor + ", DOSBox-X " + got.cursor);
  return out;
}

// ---- Machines -------------------------------------------------------------------

const CHANNELS = ["primary", "secondary", "tertiary", "quaternary"];
const POSITION_NAMES = ["Primary Master", "Primary Slave", "Secondary Master", "Secondary Slave",
                        "3rd Master", "3rd Slave", "4th Master", "4th Slave"];

// A firmware file that passes the file check (the drive phases never get
// past the version query here): header, checksum line, final line, two pages.
const FIRMWARE = [
  "5652010054410106000C0000",
  "565202000000000000180000000000000000000000000000",
  "5652030000000000000C0000",
  "56520000000000000010DEADBEEF0000",
  "56520000000000040010010203040000",
].join("\r\n") + "\r\n";

// A fixed speed: how long the program's polls take on the emulated clock
// (which KEYS, SNAP and the program's delays count) then does not depend on
// how busy the host is.
const CYCLES = 20000;

// ide: which channels DOSBox-X has (the virtual PC always has four, with
// nothing behind the positions no device holds).
function dosboxConf(scenario) {
  const lines = ["[sdl]", "autolock=false", "[dosbox]", "machine=svga_s3", "memsize=16",
                 "[cpu]", "core=normal", "cputype=386", "cycles=fixed " + CYCLES];
  for (let i = 0; i < 4; ++i) lines.push("[ide, " + CHANNELS[i] + "]", "enable=" + (scenario.ide[i] ? "true" : "false"));
  lines.push("[autoexec]", "mount c .", "c:");
  for (const d of scenario.devices) {
    const ide = "-ide " + (Math.floor(d.position / 2) + 1) + (d.position % 2 ? "s" : "m");
    if (d.kind === "cd") lines.push("imgmount d CD.ISO -t iso " + ide);
    else lines.push("imgmount 2 HDD.IMG -t hdd -fs none -size 512,17,4,100 " + ide);
  }
  lines.push("call RUN.BAT");
  return lines.join("\n") + "\n";
}

function runBat(scenario) {
  const lines = ["@ECHO OFF", "CLS"];
  if (scenario.snaps.length) lines.push("SNAP " + scenario.snaps.map((ms) => "@" + ms).join(" "));
  if (scenario.keys) lines.push("KEYS " + scenario.keys, "IF ERRORLEVEL 1 GOTO KEYSBAD");
  lines.push("VULM " + scenario.words);
  lines.push("SET EL=0");
  for (let n = 1; n < 256; ++n) lines.push("IF ERRORLEVEL " + n + " SET EL=" + n);
  lines.push("SCRDUMP SCREEN.BIN");
  if (scenario.snaps.length) lines.push("SNAP SAVE");
  lines.push("ECHO %EL%> EL.TXT", "GOTO END", ":KEYSBAD", "ECHO KEYS> EL.TXT", ":END", "ECHO done> DONE.TXT");
  return lines.join("\r\n") + "\r\n";
}

function machineToml(scenario) {
  return scenario.devices.map((d) => "[[device]]\nposition = " + d.position + "\nkind = \"" +
                              (d.kind === "cd" ? "atapi" : "ata") + "\"\n").join("\n");
}

// ---- Runs -----------------------------------------------------------------------

let options;
let shared;  // files every DOSBox-X run gets
const retries = [];

function prepareShared(work) {
  const isoDir = path.join(work, "iso");
  fs.mkdirSync(isoDir, { recursive: true });
  fs.writeFileSync(path.join(isoDir, "README.TXT"), "vulm DOSBox-X check\r\n");
  const iso = path.join(work, "cd.iso");
  const tool = ["genisoimage", "xorrisofs"].find((t) =>
    childProcess.spawnSync("sh", ["-c", "command -v " + t]).status === 0);
  if (!tool) throw new Error("neither genisoimage nor xorriso is installed (scripts/setup.sh installs it)");
  const made = childProcess.spawnSync(tool, ["-quiet", "-V", "VULMCD", "-o", iso, isoDir]);
  if (made.status !== 0) throw new Error(tool + " failed: " + made.stderr);
  const programs = {
    "VULM.COM": "vulm.com", "KEYS.COM": "tests/dos/keys.com", "SNAP.COM": "tests/dos/snap.com",
    "SCRDUMP.COM": "tests/dos/scrdump.com",
  };
  shared = { "CD.ISO": fs.readFileSync(iso), "HDD.IMG": Buffer.alloc(512 * 17 * 4 * 100),
             "V106.VRD": Buffer.from(FIRMWARE, "latin1") };
  for (const [dos, file] of Object.entries(programs)) shared[dos] = fs.readFileSync(path.join(options.build, file));
}

let runNumber = 0;

// One boot of DOSBox-X: { status, screen, snaps[], log } or { crash: text }
// or { timeout: true }.
let bootOnce = function (scenario, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, "in"), { recursive: true });
  const inputs = ["VULM.COM", "KEYS.COM", "SNAP.COM", "SCRDUMP.COM", "V106.VRD"];
  if (scenario.devices.some((d) => d.kind === "cd")) inputs.push("CD.ISO");
  if (scenario.devices.some((d) => d.kind === "hdd")) inputs.push("HDD.IMG");
  for (const name of inputs) fs.writeFileSync(path.join(dir, "in", name), shared[name]);
  fs.writeFileSync(path.join(dir, "in", "RUN.BAT"), runBat(scenario), "latin1");
  inputs.push("RUN.BAT");
  fs.writeFileSync(path.join(dir, "dosbox-x.conf"), dosboxConf(scenario));
  fs.writeFileSync(path.join(dir, "inputs.json"), JSON.stringify(inputs));
  const outputs = ["EL.TXT", "SCREEN.BIN"].concat(scenario.snaps.map((_, i) => "SNAP" + (i + 1) + ".BIN"));
  fs.writeFileSync(path.join(dir, "outputs.json"), JSON.stringify(outputs));
  // Node's own messages (a RuntimeError from inside the emulator) go to a
  // file: piped output can be cut when node ends.
  const err = fs.openSync(path.join(dir, "stderr.txt"), "w");
  const out = fs.openSync(path.join(dir, "stdout.txt"), "w");
  return new Promise((resolve) => {
    const child = childProcess.spawn(process.execPath, [path.join(__dirname, "boot.js"), options.modules, dir],
                                     { stdio: ["ignore", out, err], detached: true });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      try { process.kill(-child.pid, "SIGKILL"); } catch (e) { /* already gone */ }
    }, scenario.timeout * 1000);
    child.on("exit", () => {
      clearTimeout(timer);
      fs.closeSync(err);
      fs.closeSync(out);
      const read = (name) => {
        const p = path.join(dir, "out-" + name);
        return fs.existsSync(p) ? fs.readFileSync(p) : null;
      };
      if (read("DONE.TXT")) {
        const el = (read("EL.TXT") || Buffer.from("")).toString("latin1").trim();
        const screen = read("SCREEN.BIN");
        // The last screen in the dump format, for a look with --keep.
        if (screen && screen.length === 4002) fs.writeFileSync(path.join(dir, "last.screen"), dumpOf(screen));
        resolve({
          status: /^[0-9]+$/.test(el) ? Number(el) : el,
          screen: screen ? parseDump(dumpOf(screen)) : null,
          dump: screen ? dumpOf(screen) : null,
          snaps: scenario.snaps.map((_, i) => read("SNAP" + (i + 1) + ".BIN")).map((b) => (b ? parseDump(dumpOf(b)) : null)),
        });
      } else if (timedOut) {
        resolve({ timeout: true });
      } else {
        const lines = fs.readFileSync(path.join(dir, "stderr.txt"), "latin1").trim().split("\n");
        const text = (lines.find((l) => /^\s*\w*Error\b/.test(l)) || lines[lines.length - 1]).trim().slice(0, 200);
        resolve({ crash: text || "no DONE.TXT and nothing on standard error" });
      }
    });
  });
}

async function runDosx(name, scenario) {
  const dir = path.join(options.work, "run-" + (++runNumber) + "-" + name.replace(/[^A-Za-z0-9]+/g, "_"));
  for (let attempt = 0; ; ++attempt) {
    const r = await bootOnce(scenario, dir);
    if (!r.crash) {
      // Every image attached, or the case would test an empty position.
      const log = fs.existsSync(path.join(dir, "console.txt")) ? fs.readFileSync(path.join(dir, "console.txt"), "latin1") : "";
      const mounted = (log.match(/mounted as (?!local directory)/g) || []).length;
      if (!r.timeout && mounted !== scenario.devices.length) {
        r.failure = name + ": " + mounted + " of " + scenario.devices.length + " images attached; DOSBox-X said: " +
                    JSON.stringify(log.replace(/\x1b\[[0-9;]*[A-Za-z]/g, "").slice(-400));
      }
      return r;
    }
    if (attempt === options.retries) return { crash: r.crash + " (" + (attempt + 1) + " runs, every one crashed)" };
    retries.push(name + ": " + r.crash);
    // Kept for a look with --keep.
    fs.renameSync(dir, dir + "-crash-" + (attempt + 1));
  }
}

function runVpc(scenario) {
  const dir = fs.mkdtempSync(path.join(options.work, "vpc-"));
  fs.writeFileSync(path.join(dir, "v106.vrd"), FIRMWARE, "latin1");
  fs.writeFileSync(path.join(dir, "machine.toml"), machineToml(scenario));
  const screen = path.join(dir, "last.screen");
  const args = ["--machine", path.join(dir, "machine.toml"), "--dir", dir, "--screen", screen,
                "--timeout", String(scenario.vpcTimeout || 600000)];
  if (scenario.keys) args.push("--keys", scenario.keys);
  const r = childProcess.spawnSync(options.vulmPc, args.concat(["--"], scenario.words.split(" ")), { timeout: 60000 });
  if (r.status === null) throw new Error("vulm-pc did not end: " + r.error);
  return { status: r.status, screen: fs.existsSync(screen) ? parseDump(fs.readFileSync(screen, "utf8")) : null };
}

// ---- Scenarios and cases ----------------------------------------------------------

// devices: [[kind, position]]; ide: channels DOSBox-X enables.
function scenario(devices, words, keys, extra) {
  return Object.assign({
    devices: devices.map(([kind, position]) => ({ kind, position })),
    ide: [true, true, false, false], words, keys, snaps: [], timeout: options.timeout,
  }, extra || {});
}

function expectEq(failures, what, want, got) {
  if (want !== got) failures.push(what + ": want " + JSON.stringify(want) + ", got " + JSON.stringify(got));
}

// The DOSBox-X run and the virtual PC run of one scenario: both statuses as
// wanted, and the same last screen (rows: only those rows).
async function compared(name, s, wantStatus, rows) {
  const failures = [];
  const [box, vpc] = await Promise.all([runDosx(name, s), Promise.resolve().then(() => runVpc(s))]);
  if (box.timeout) return { failures: [name + ": DOSBox-X passed its time limit of " + s.timeout + " s"], box, vpc };
  if (box.crash) return { failures: [name + ": DOSBox-X crashed: " + box.crash], box, vpc };
  if (box.failure) failures.push(box.failure);
  expectEq(failures, name + ": ERRORLEVEL in DOSBox-X", wantStatus, box.status);
  expectEq(failures, name + ": status on the virtual PC", wantStatus, vpc.status);
  if (!box.screen || !vpc.screen) failures.push(name + ": a screen is missing");
  else failures.push(...screenDiff(vpc.screen, box.screen, rows).map((l) => name + ": " + l));
  return { failures, box, vpc };
}

// The device table's result column, position by position.
function deviceColumn(screen) {
  return screen.rows.slice(9, 17).map((row) => row.substring(41, 57).trim());
}

const CASES = [];
function defineCase(name, body) { CASES.push({ name, body }); }

defineCase("cd_at_each_position", async () => {
  const failures = [];
  const all = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map((p) =>
    compared("CD at " + p, scenario([["cd", p]], "v106", "Esc", { ide: [true, true, true, true] }), 0)));
  all.forEach((r, p) => {
    failures.push(...r.failures);
    if (r.box.screen) {
      const want = POSITION_NAMES.map((_, q) => (q === p ? "ATAPI Device" : "Non ATAPI Device"));
      expectEq(failures, "CD at " + p + ": the device column", want.join(","), deviceColumn(r.box.screen).join(","));
    }
  });
  return failures;
});

defineCase("hard_disk_at_0_cd_at_1", async () => {
  const r = await compared("disk 0, CD 1", scenario([["hdd", 0], ["cd", 1]], "v106", "Esc"), 0);
  if (r.box.screen) {
    expectEq(r.failures, "device column", ["Non ATAPI Device", "ATAPI Device"].concat(Array(6).fill("Non ATAPI Device")).join(","),
             deviceColumn(r.box.screen).join(","));
  }
  return r.failures;
});

// The diagnostic counters as the link check leaves them, seen by SNAP in
// DOSBox-X and at a time limit on the virtual PC, then the not-a-drive end.
const COUNTER_ROWS = [14, 15, 16];
function linkCounters(position, want) {
  return async () => {
    const s = scenario([["cd", position]], "v106 dbg", position + " y x@" + LATE_KEY_MS,
                       { snaps: COUNTER_SNAPS, vpcTimeout: VPC_COUNTERS_MS });
    const failures = [];
    const [box, vpc] = await Promise.all([runDosx("counters " + position, s), Promise.resolve().then(() => runVpc(s))]);
    if (box.timeout || box.crash) return ["DOSBox-X " + (box.crash ? "crashed: " + box.crash : "passed its time limit")];
    if (box.failure) failures.push(box.failure);
    expectEq(failures, "ERRORLEVEL", 4, box.status);
    expectEq(failures, "virtual PC status at its time limit", 124, vpc.status);
    const counters = (screen) => screen.rows[14].substring(8, 24).trim().replace(/ +/g, " ");
    expectEq(failures, "the virtual PC's counters", want, vpc.screen ? counters(vpc.screen) : null);
    // The last snapshot still on the link check's screen holds its final counters.
    const onLinkCheck = box.snaps.filter((snap) => snap && snap.rows[4].includes("Checking PC"));
    if (!onLinkCheck.length) failures.push("no snapshot of the link check's screen (times " + COUNTER_SNAPS + " ms)");
    else {
      const last = onLinkCheck[onLinkCheck.length - 1];
      expectEq(failures, "DOSBox-X's counters", want, counters(last));
      if (vpc.screen) failures.push(...screenDiff(vpc.screen, last, COUNTER_ROWS));
    }
    if (box.snaps[box.snaps.length - 1] && onLinkCheck.includes(box.snaps[box.snaps.length - 1])) {
      failures.push("the last snapshot is still the link check: the snapshot times miss its end");
    }
    return failures;
  };
}
defineCase("link_counters_cd_on_the_secondary_master", linkCounters(2, "49 50"));
defineCase("link_counters_cd_on_the_primary_master", linkCounters(0, "49 0"));

defineCase("esc_at_the_question", async () =>
  (await compared("Esc", scenario([["cd", 2]], "v106", "9 Esc"), 0)).failures);

defineCase("key_stop_during_the_link_check", async () =>
  (await compared("key stop", scenario([["cd", 2]], "v106", "2 y x@1500"), 3)).failures);

defineCase("not_a_drive", async () => {
  const failures = [];
  for (const words of ["v106", "v106 dbg"]) {
    failures.push(...(await compared(words, scenario([["cd", 2]], words, "2 y x@" + LATE_KEY_MS), 4)).failures);
  }
  return failures;
});

// Nothing behind the chosen position: every register reads 0xFF. The
// version query's release wait gives up after 65535 polls; the key comes
// only for the not-a-drive screen.
defineCase("empty_positions", async () => {
  const table = [
    ["position 4, tertiary channel disabled", [["cd", 2]], 4, [true, true, false, false]],
    ["position 3, secondary channel enabled, nothing at its slave", [["cd", 2]], 3, [true, true, false, false]],
    ["position 6, every channel enabled", [["cd", 2]], 6, [true, true, true, true]],
  ];
  const all = await Promise.all(table.map(([name, devices, position, ide]) =>
    compared(name, scenario(devices, "v106", position + " y x@" + LATE_KEY_MS, { ide }), 4)));
  return [].concat(...all.map((r) => r.failures));
});

// The runner's own time limit: without a key the not-a-drive screen waits
// for ever (on the virtual PC the harness ends such a run with 125), and the
// run must end as a failure of its time limit, not hang the suite.
defineCase("a_run_that_hangs_is_ended_by_its_time_limit", async () => {
  const s = scenario([["cd", 2]], "v106", "2 y", { timeout: HANG_LIMIT_S });
  const [box, vpc] = await Promise.all([runDosx("hang", s), Promise.resolve().then(() => runVpc(s))]);
  const failures = [];
  expectEq(failures, "virtual PC status (waits for a key with none left)", 125, vpc.status);
  if (!box.timeout) failures.push("DOSBox-X run ended: " + JSON.stringify(box.crash || box.status));
  return failures;
});
const HANG_LIMIT_S = 15;

// Times on the emulated clock (the key tool and the program both count it):
// the link check ends about 3 s in, the not-a-drive screen follows.
const LATE_KEY_MS = 7000;
const COUNTER_SNAPS = [2900, 3000, 3100, 3150, 3200, 3250, 3300, 3400];
const VPC_COUNTERS_MS = 3010;

// ---- Main -----------------------------------------------------------------------

function parseArgs(argv) {
  const o = { jobs: Math.max(1, Math.min(6, os.cpus().length)), retries: 3, timeout: 60, select: "" };
  for (let i = 0; i < argv.length; ++i) {
    const next = () => argv[++i];
    switch (argv[i]) {
      case "--build": o.build = path.resolve(next()); break;
      case "--vulm-pc": o.vulmPc = path.resolve(next()); break;
      case "--modules": o.modules = path.resolve(next()); break;
      case "--jobs": o.jobs = Number(next()); break;
      case "--retries": o.retries = Number(next()); break;
      case "--timeout": o.timeout = Number(next()); break;
      case "--keep": o.keep = path.resolve(next()); break;
      case "-k": o.select = next(); break;
      default: throw new Error("unknown argument " + argv[i]);
    }
  }
  for (const k of ["build", "vulmPc", "modules"]) if (!o[k]) throw new Error("--" + k.replace("P", "-p") + " is required");
  return o;
}

// At most `jobs` DOSBox-X runs at once, whichever case they belong to.
function limitRuns(jobs) {
  const inner = bootOnce;
  let running = 0;
  const waiting = [];
  bootOnce = async (...args) => {
    if (running >= jobs) await new Promise((resolve) => waiting.push(resolve));
    ++running;
    try { return await inner(...args); } finally {
      --running;
      if (waiting.length) waiting.shift()();
    }
  };
}

async function main() {
  options = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(path.join(options.modules, "emulators", "package.json"))) {
    console.log("the npm package emulators is not installed in " + options.modules + " (scripts/test-dosx.sh installs it)");
    console.log("0 passed, 1 failed");
    return 1;
  }
  options.work = options.keep || fs.mkdtempSync(path.join(os.tmpdir(), "vulm-dosx-"));
  fs.mkdirSync(options.work, { recursive: true });
  prepareShared(options.work);
  limitRuns(options.jobs);
  const started = Date.now();
  const chosen = CASES.filter((c) => c.name.includes(options.select));
  const results = await Promise.all(chosen.map(async (c) => {
    try { return await c.body(); } catch (e) { return [String(e && e.stack ? e.stack : e)]; }
  }));
  let passed = 0, failed = 0;
  chosen.forEach((c, i) => {
    if (results[i].length) {
      ++failed;
      console.log("FAIL " + c.name);
      for (const line of results[i]) console.log("     " + line);
    } else {
      ++passed;
      console.log("ok   " + c.name);
    }
  });
  console.log("runs: " + runNumber + " DOSBox-X runs, " + options.jobs + " at a time, " +
              Math.round((Date.now() - started) / 1000) + " s; retries after a crash: " + retries.length);
  for (const r of retries) console.log("     retried " + r);
  if (!options.keep) fs.rmSync(options.work, { recursive: true, force: true });
  console.log(passed + " passed, " + failed + " failed");
  return failed ? 1 : 0;
}

main().then((status) => process.exit(status), (e) => {
  console.log(String(e && e.stack ? e.stack : e));
  console.log("0 passed, 1 failed");
  process.exit(1);
});
