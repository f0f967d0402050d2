// SPDX-License-Identifier: GPL-2.0-or-later
// One DOSBox-X run in this process: boots the WebAssembly DOSBox-X of the
// `emulators` package with the folder's dosbox-x.conf and files, waits for
// the batch file to write DONE.TXT, copies the files the batch wrote back
// into the folder, and ends. Any other end (a crash inside the emulator, the
// parent's time limit) leaves no DONE.TXT behind.
//   node boot.js MODULES_DIR RUN_DIR
"use strict";

const fs = require("fs");
const path = require("path");

const [modules, dir] = process.argv.slice(2);
const inputs = JSON.parse(fs.readFileSync(path.join(dir, "inputs.json"), "utf8"));
const outputs = JSON.parse(fs.readFileSync(path.join(dir, "outputs.json"), "utf8"));

require(path.join(modules, "emulators"));
const emulators = global.emulators;
emulators.pathPrefix = path.join(modules, "emulators", "dist") + "/";

function names(node, prefix, out) {
  for (const child of node.nodes || []) {
    const name = prefix + child.name;
    out.add(name.toUpperCase());
    if (child.nodes) names(child, name + "/", out);
  }
  return out;
}

async function main() {
  const conf = fs.readFileSync(path.join(dir, "dosbox-x.conf"), "utf8");
  const files = inputs.map((name) => ({
    path: name,
    contents: new Uint8Array(fs.readFileSync(path.join(dir, "in", name))),
  }));
  const ci = await emulators.dosboxXNode([conf, ...files]);
  const log = fs.createWriteStream(path.join(dir, "console.txt"));
  // The file tree is looked at only once the batch file runs: a look while
  // DOSBox-X is still mounting its drives can abort it.
  let batchRuns = false;
  ci.events().onStdout((text) => {
    log.write(text);
    if (/RUN\.BAT/i.test(text)) batchRuns = true;
  });
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    if (!batchRuns) continue;
    const tree = names(await ci.fsTree(), "", new Set());
    if (!tree.has("DONE.TXT")) continue;
    for (const name of outputs) {
      if (!tree.has(name.toUpperCase())) continue;
      const bytes = await ci.fsReadFile(name);
      fs.writeFileSync(path.join(dir, "out-" + name), Buffer.from(bytes));
    }
    fs.writeFileSync(path.join(dir, "out-DONE.TXT"), "done\n");
    log.end();
    // exit() of a headless emulator can itself hang: the results are out.
    process.exit(0);
  }
}

main().catch((e) => {
  process.stderr.write("boot: " + (e && e.stack ? e.stack : e) + "\n");
  process.exit(3);
});
