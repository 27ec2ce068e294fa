// node check_traces.mjs TRACE...: loads each trace in speedscope's own importer (the pinned npm
// package's bundle, the code its web page runs) and checks that it draws what the file says.
//
// speedscope ships only its web page, so the bundle is run here without a page: its start-up
// (which draws into document.body) is cut off, and the promise of its import module is handed
// out instead. Everything between, the importer included, runs as shipped.
//
// A trace passes when the import logs no warning or error and, on every track (pid, tid), every
// complete event is a frame of speedscope's profile that opens and closes exactly where the file
// puts it after speedscope's own arithmetic (each track from its first ts, ends at ts + dur), an
// activity on a tile's own track inside its step. Prints one line per trace; exits 1 if any fails.

import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function loadImporter() {
  const dir = path.join(here, 'node_modules', 'speedscope', 'dist', 'release');
  const bundle = fs.readdirSync(dir).find((name) => /^speedscope-[A-Z0-9]+\.js$/.test(name));
  if (!bundle) throw new Error(`no speedscope bundle in ${dir}: run npm ci in ${here}`);
  let source = fs.readFileSync(path.join(dir, bundle), 'utf8');
  // The import module's namespace object, and the promise that initialises it.
  const namespace = /\$l\(([A-Za-z_$][\w$]*),\{importFromFileSystemDirectoryEntry:/.exec(source);
  if (!namespace) throw new Error('speedscope bundle: import module not found');
  const ready = new RegExp(`var ([A-Za-z_$][\\w$]*)=Promise\\.resolve\\(\\)\\.then\\(\\(\\)=>\\([A-Za-z_$][\\w$]*\\(\\),${namespace[1].replace('$', '\\$')}\\)\\)`).exec(source);
  if (!ready) throw new Error('speedscope bundle: import module start not found');
  const start = /console\.log\(`speedscope v\$\{[^}]*\}`\);[^;]*document\.body[^;]*;\}\)\(\);/;
  if (!start.test(source)) throw new Error('speedscope bundle: page start-up not found');
  source = source.replace(start, () => `globalThis.kivImporter=${ready[1]};})();`);

  const messages = [];
  const record = (level) => (...args) => messages.push(`${level}: ${args.map(String).join(' ')}`);
  const sandbox = {
    console: { log() {}, info() {}, debug() {}, warn: record('warning'), error: record('error') },
    location: { hash: '', protocol: 'file:', search: '', href: 'file:///' },
    localStorage: {},
    navigator: { userAgent: 'node', platform: 'node' },
    matchMedia: () => ({ matches: false, addEventListener() {}, addListener() {} }),
    addEventListener() {},
    requestAnimationFrame: () => 0,
    TextEncoder, TextDecoder, setTimeout, clearTimeout, URL,
  };
  sandbox.window = sandbox;
  sandbox.self = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox, { filename: bundle });
  return { module: sandbox.kivImporter, messages };
}

// speedscope's frame key for an event: its name and, when it has any, its args as JSON.
function keyOf(event) {
  return `${event.name || '(unnamed)'}${event.args ? ' ' + JSON.stringify(event.args) : ''}`;
}

// What the file asks for on each track: "pid:tid" -> [{key, start, end, parent}].
function expectedFrames(trace) {
  const tracks = new Map();
  for (const event of trace.traceEvents) {
    if (event.ph !== 'X' && event.ph !== 'B' && event.ph !== 'E') continue;
    const track = `${event.pid}:${event.tid}`;
    if (!tracks.has(track)) tracks.set(track, []);
    tracks.get(track).push(event);
  }
  const expected = new Map();
  for (const [track, events] of tracks) {
    const first = events.reduce((least, e) => Math.min(least, e.ts), Infinity);
    expected.set(track, events.map((e) => {
      const start = e.ts - first;
      // An activity on its tile's own track (process 0) is nested in its step.
      const nested = e.pid === 0 && e.args && e.args.activity !== undefined;
      return { key: keyOf(e), start, end: start + e.dur, step: e.args ? e.args.step : undefined, nested };
    }));
  }
  return expected;
}

// What speedscope drew on each track, by its profile's name "... (pid P), ... (tid T)".
function drawnFrames(group) {
  const drawn = new Map();
  for (const profile of group.profiles) {
    const name = profile.getName();
    const ids = /\(pid (\d+)(?:, tid (\d+))?\)(?:, .* \(tid (\d+)\))?$/.exec(name);
    if (!ids) throw new Error(`profile name not understood: ${name}`);
    const track = `${ids[1]}:${ids[2] ?? ids[3]}`;
    const frames = [];
    const open = [];
    profile.forEachCall(
      (node, value) => {
        const frame = { key: node.frame.key, start: value, end: null, parent: open.length ? open[open.length - 1].key : null };
        open.push(frame);
        frames.push(frame);
      },
      (node, value) => { open.pop().end = value; });
    drawn.set(track, frames);
  }
  return drawn;
}

// Where a frame may be drawn: a step or an activity on an extra track at the top; an activity
// on its tile's track inside its step, or inside another activity of that step that holds it.
function rightlyPlaced(w, parent) {
  if (!w.nested) return parent === undefined;
  return parent !== undefined && parent.step === w.step && parent.start <= w.start && w.end <= parent.end;
}

function compare(expected, drawn) {
  const problems = [];
  for (const [track, want] of expected) {
    const got = new Map((drawn.get(track) || []).map((f) => [f.key, f]));
    const written = new Map(want.map((w) => [w.key, w]));
    if (got.size !== want.length) problems.push(`track ${track}: ${want.length} events, ${got.size} frames drawn`);
    for (const w of want) {
      const g = got.get(w.key);
      if (!g) {
        problems.push(`track ${track}: ${w.key} not drawn`);
      } else if (g.start !== w.start || g.end !== w.end || !rightlyPlaced(w, g.parent === null ? undefined : written.get(g.parent))) {
        problems.push(`track ${track}: ${w.key} drawn ${g.start} to ${g.end} in ${g.parent}, ` +
                      `written ${w.start} to ${w.end}`);
      }
      if (problems.length > 20) return problems;
    }
  }
  for (const track of drawn.keys()) if (!expected.has(track)) problems.push(`track ${track} drawn, not written`);
  return problems;
}

const files = process.argv.slice(2);
const { module: ready, messages } = loadImporter();
const importer = await ready;
let failed = false;
for (const file of files) {
  const text = fs.readFileSync(file, 'utf8');
  messages.length = 0;
  let problems;
  try {
    const group = await importer.importProfileGroupFromText(path.basename(file), text);
    if (!group) throw new Error('speedscope did not recognise the file');
    problems = compare(expectedFrames(JSON.parse(text)), drawnFrames(group));
  } catch (error) {
    problems = [`import failed: ${error && error.stack || error}`];
  }
  problems = [...messages, ...problems];
  if (problems.length) {
    failed = true;
    console.log(`FAIL ${file}\n  ${problems.join('\n  ')}`);
  } else {
    console.log(`ok ${file}`);
  }
}
process.exit(failed ? 1 : 0);
