// linecar-telemetry --serve in a real browser: Debian's Chromium, headless, driven through the DevTools
// protocol. A replayed recording with damage in it must show the decoder's own counts and frames; the replay's
// slider and step must land on the frames asked for; the raw/edges buttons must reach the car's side of a
// serial link. With a simulator that offers a serial pty, the simulated car itself is watched switching to
// its edge mask.
//
//   node serve_page.test.js TELEMETRY SIM PTY_PEER OUTPUT_DIR
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { test, after } = require('node:test');
const { chromium } = require('playwright-core');

const [telemetry, sim, ptyPeer, outDir] = process.argv.slice(2);
if (!outDir) {
  throw new Error('usage: node serve_page.test.js TELEMETRY SIM PTY_PEER OUTPUT_DIR');
}
fs.mkdirSync(outDir, { recursive: true });
const FRAME = 157;
const WAIT = { timeout: 30000 };

const children = [];
let browser;
after(async () => {
  await browser?.close();
  children.forEach((c) => c.kill('SIGKILL'));
});

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error(`${name} is not on PATH (Debian: apt-get install ${name})`);
}

// A child whose standard output is read line by line; `waitFor(re)` resolves with the first line matching.
function start(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(child);
  const lines = [];
  const waiting = [];
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    waiting.forEach((w) => w());
  });
  child.waitFor = (re, ms = 30000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no line like ${re} from ${program}: ` +
      `${lines.join('\n')}\n${child.stderrText}`)), ms);
    const look = () => {
      const hit = lines.map((l) => l.match(re)).find(Boolean);
      if (hit) {
        clearTimeout(timer);
        resolve(hit);
      }
    };
    waiting.push(look);
    look();
  });
  return child;
}

async function serve(args) {
  const child = start(telemetry, [...args, '--serve', '0']);
  const [, url] = await child.waitFor(/serving (http:\S+)/);
  return { child, url };
}

async function page() {
  if (!browser) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'linecar-chromium-'));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: findOnPath('chromium'),
      headless: true,
      chromiumSandbox: process.getuid?.() !== 0,  // the sandbox refuses to run as root
      viewport: { width: 1280, height: 860 },
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  }
  const p = await browser.newPage();
  const problems = [];
  p.on('pageerror', (e) => problems.push(e.message));
  p.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  p.problems = problems;
  return p;
}

// The waterfall's top `n` rows as pixel values (the red channel of a grey image).
function rowsOf(p, n) {
  return p.evaluate((n) => {
    const data = document.getElementById('waterfall').getContext('2d').getImageData(0, 0, 128, n).data;
    return Array.from({ length: n }, (_, r) => Array.from({ length: 128 }, (_, i) => data[(r * 128 + i) * 4]));
  }, n);
}

async function waitForTopRow(p, image) {
  await p.waitForFunction((image) => {
    const data = document.getElementById('waterfall').getContext('2d').getImageData(0, 0, 128, 1).data;
    return image.every((v, i) => data[i * 4] === v);
  }, image, WAIT);
}

// The pixels marked over the waterfall's top row, by line: the overlay is 4 screen pixels a camera pixel.
function overlayMarks(p) {
  return p.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    const rgb = (v) => {
      const hex = css.getPropertyValue(v).trim();
      return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    };
    const overlay = document.getElementById('overlay');
    const data = overlay.getContext('2d').getImageData(0, 0, overlay.width, 1).data;
    const scale = overlay.width / 128;
    const marks = {};
    for (const [name, colour] of [['right', rgb('--right')], ['centre', rgb('--centre')], ['left', rgb('--left')]]) {
      marks[name] = [];
      for (let x = 0; x < 128; ++x) {
        const o = Math.floor((x + 0.5) * scale) * 4;
        if (data[o + 3] === 255 && colour.every((c, k) => data[o + k] === c)) marks[name].push(x);
      }
    }
    return marks;
  });
}

// What the overlay should mark for a frame of the decoder's JSON lines: each known position but 0 (none found).
function linesOf(frame) {
  const marks = { right: [], centre: [], left: [] };
  for (const name of Object.keys(marks)) {
    if (frame.lines && frame.lines[name] !== 0) marks[name].push(frame.lines[name]);
  }
  return marks;
}

const counter = (p, id) => p.textContent(`#${id}`).then(Number);

// A recording from the simulator with garbage before it, one frame corrupted and one left out.
function damagedRecording() {
  const clean = path.join(outDir, 'run.bin');
  const made = spawnSync(sim, ['--frames', '200', '--record', clean], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const bytes = fs.readFileSync(clean);
  const frame = (i) => bytes.subarray(i * FRAME, (i + 1) * FRAME);
  const corrupted = Buffer.from(frame(50));
  corrupted[10] ^= 0x40;
  const parts = [Buffer.from([0x00, 0x1e, 0x55])];
  for (let i = 0; i < 200; ++i) {
    parts.push(i === 50 ? corrupted : i === 120 ? Buffer.alloc(0) : frame(i));
  }
  const damaged = path.join(outDir, 'damaged.bin');
  fs.writeFileSync(damaged, Buffer.concat(parts));
  return { clean, damaged };
}

// What the decoder itself reports for a file: its frames and its closing counts.
function decoderReport(file) {
  const r = spawnSync(telemetry, [file, '--jsonl'], { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(r.status, 0, r.stderr);
  const frames = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
  const m = r.stderr.match(/frames (\d+), CRC failures (\d+), bytes skipped (\d+), lost frames (\d+)/);
  assert.ok(m, r.stderr);
  const [frames_, crcFailures, skippedBytes, lostFrames] = m.slice(1).map(Number);
  return { frames, counts: { frames: frames_, crcFailures, skippedBytes, lostFrames } };
}

const recordings = damagedRecording();

test('a replayed recording shows the counts and the frames that the decoder reports', async () => {
  const report = decoderReport(recordings.damaged);
  assert.ok(report.counts.crcFailures > 0 && report.counts.skippedBytes > 0 && report.counts.lostFrames > 0,
    'the damage reaches every counter');
  const { child, url } = await serve([recordings.damaged, '--speed', '8']);
  const p = await page();
  const second = await page();  // another browser watching at the same time
  await Promise.all([p.goto(url), second.goto(url)]);
  for (const q of [p, second]) {
    await q.waitForFunction((n) => document.getElementById('frames').textContent === String(n),
      report.counts.frames, WAIT);
    for (const [id, value] of Object.entries(report.counts)) {
      assert.equal(await counter(q, id), value, id);
    }
  }
  await second.close();
  assert.equal(await p.textContent('#fps'), '—', 'no frame rate for a recording without times');
  const newest = report.frames.slice(-2).reverse().map((f) => f.image);
  await waitForTopRow(p, newest[0]);
  assert.deepEqual(await rowsOf(p, 2), newest, 'the newest frame on top, the one before it below');
  assert.deepEqual(await overlayMarks(p), linesOf(report.frames.at(-1)),
    'the line positions over the newest row are those the decoder reports');
  assert.equal(await p.isVisible('#replay'), true);
  assert.equal(await p.isVisible('#car'), false, 'no car commands for a recording');
  assert.equal(await p.title(), 'linecar telemetry · damaged.bin', 'the file name alone, not where it lies');
  assert.equal(await p.textContent('#input'), 'recording damaged.bin, no frame times: by frame number');
  assert.doesNotMatch(await p.textContent('#place'), / s$/, 'no seconds for a recording without times');
  await p.screenshot({ path: path.join(outDir, 'serve_page.png') });
  assert.deepEqual(p.problems, []);

  await p.close();
  const exit = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  child.kill('SIGTERM');
  assert.equal(await exit, 0, 'Ctrl-C or SIGTERM ends the server normally');
  const c = report.counts;
  assert.match(child.stderrText, new RegExp(`frames ${c.frames}, CRC failures ${c.crcFailures}, ` +
    `bytes skipped ${c.skippedBytes}, lost frames ${c.lostFrames}`), 'the summary');
  assert.match(child.stderrText, /browser 127\.0\.0\.1:\d+ left: \d+ events sent, 0 dropped/);
});

test('standard input is shown as it came and served on after it ends', async () => {
  const report = decoderReport(recordings.damaged);
  const { child, url } = await serve([]);
  child.stdin.end(fs.readFileSync(recordings.damaged));
  const p = await page();
  await p.goto(url);
  await p.waitForFunction((n) => document.getElementById('frames').textContent === String(n),
    report.counts.frames, WAIT);
  await waitForTopRow(p, report.frames.at(-1).image);
  for (const [id, value] of Object.entries(report.counts)) {
    assert.equal(await counter(p, id), value, id);
  }
  assert.equal(await p.isVisible('#replay'), false);
  assert.equal(await p.isVisible('#car'), false);
  assert.deepEqual(p.problems, []);
});

test('the slider and the step button land on the frames asked for', async () => {
  const report = decoderReport(recordings.clean);
  const { url } = await serve([recordings.clean, '--speed', '8']);
  const p = await page();
  await p.goto(url);
  await p.waitForFunction(() => document.getElementById('frames').textContent === '200', null, WAIT);
  await p.click('#play');  // pauses
  await p.waitForFunction(() => document.getElementById('play').textContent === 'play', null, WAIT);
  await p.$eval('#slider', (s) => {
    s.value = 100;
    s.dispatchEvent(new Event('change'));
  });
  await waitForTopRow(p, report.frames[99].image);
  await p.waitForFunction(() => document.getElementById('place').textContent.startsWith('frame 100 of 200'),
    null, WAIT);
  assert.equal(await counter(p, 'frames'), 100);
  await p.click('#step');
  await waitForTopRow(p, report.frames[100].image);
  assert.deepEqual(await rowsOf(p, 2), [report.frames[100].image, report.frames[99].image]);
  assert.equal(await counter(p, 'frames'), 101);
  assert.deepEqual(p.problems, []);
});

// A page watching a serial port whose other end sends the clean recording, once it has `frames` frames.
async function watchPort(frames) {
  const peer = start(ptyPeer, [recordings.clean]);
  const [, device] = await peer.waitFor(/^pty (\S+)/);
  const { url } = await serve(['--port', device]);
  const p = await page();
  await p.goto(url);
  await p.waitForFunction((n) => Number(document.getElementById('frames').textContent) >= n, frames, WAIT);
  return { peer, p };
}

test('raw and edges reach the car through the serial port, and its edge masks come back', async () => {
  const { peer, p } = await watchPort(20);
  assert.equal(await p.isVisible('#car'), true);
  assert.equal(await p.isVisible('#replay'), false, 'no replay controls for a port');
  await p.waitForFunction(() => document.getElementById('mode').textContent === 'raw', null, WAIT);
  await p.click('#edges');
  await peer.waitFor(/^command 1$/);
  await p.waitForFunction(() => document.getElementById('mode').textContent === 'edge mask', null, WAIT);
  await p.click('#raw');
  await peer.waitFor(/^command 0$/);
  await p.waitForFunction(() => document.getElementById('mode').textContent === 'raw', null, WAIT);
  assert.deepEqual(p.problems, []);
});

const simHelp = spawnSync(sim, ['--help'], { encoding: 'utf8' }).stdout;
test('the simulated car switches to its edge mask when "edges" is clicked', {
  skip: !simHelp.includes('--serial-pty') && 'linecar-sim has no --serial-pty yet',
}, async () => {
  // The simulator names its pseudo-terminal on one of its outputs.
  const car = start(sim, ['--serial-pty']);
  const device = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`linecar-sim named no pty: ${car.stderrText}`)), 30000);
    const look = () => {
      const m = car.stderrText.match(/\/dev\/pts\/\d+/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    };
    car.stderr.on('data', look);
    car.waitFor(/\/dev\/pts\/\d+/).then(([name]) => {
      clearTimeout(timer);
      resolve(name);
    }, () => {});
  });
  const { url } = await serve(['--port', device]);
  const p = await page();
  await p.goto(url);
  await p.waitForFunction(() => document.getElementById('mode').textContent === 'raw', null, WAIT);
  await p.click('#edges');
  await p.waitForFunction(() => document.getElementById('mode').textContent === 'edge mask', null, WAIT);
  await p.screenshot({ path: path.join(outDir, 'serve_page_live.png') });
  assert.deepEqual(p.problems, []);
});

// A place on the page's shared time axis, as the plots' legends give it: "1.234 s" or "frame 12".
const legendValue = (p, pane, series) => p.$eval(`#${pane} .u-legend .u-series:nth-child(${series + 1}) .u-value`,
  (el) => el.textContent);

test('a recording with its times is shown in seconds; one cursor and one span across the panes', async () => {
  const times = fs.readFileSync(`${recordings.clean}.times`, 'utf8').trim().split('\n').slice(1)
    .map((l) => Number(l.split(' ')[1]));
  const report = decoderReport(recordings.clean);
  const { url } = await serve([recordings.clean, '--speed', '8']);
  const p = await page();
  await p.goto(url);
  await p.waitForFunction(() => document.getElementById('frames').textContent === '200', null, WAIT);
  assert.equal(await p.textContent('#input'), 'recording run.bin at 8×');
  const fps = await counter(p, 'fps');
  assert.ok(fps > 40 && fps < 55, `the car's own frame rate from the index, not the link's 73.4: ${fps}`);
  await p.waitForFunction(() => document.getElementById('place').textContent.startsWith('frame 200 of 200, '),
    null, WAIT);
  assert.equal(await p.textContent('#place'), `frame 200 of 200, ${times[199].toFixed(2)} s`,
    'the model time of the last frame, from the index');
  // Newest and oldest row of the waterfall: the plots' legends give those frames' time and values, so the
  // plots span the waterfall's frames and follow its cursor.
  const box = await p.locator('#stack').boundingBox();
  const rowY = (r) => box.y + (r + 0.5) * (box.height / 600);
  for (const [row, frame] of [[0, 199], [199, 0], [50, 149]]) {
    await p.mouse.move(box.x + 100, rowY(row));
    for (const pane of ['plotSteer', 'plotOdometry', 'plotSum', 'plotAccel']) {
      const want = `${Number(times[frame].toFixed(4)).toFixed(3)} s`;  // the event carries 4 decimals
      await p.waitForFunction(([pane, want]) => document.querySelector(`#${pane} .u-legend .u-value`)
        .textContent === want, [pane, want], { timeout: 5000 }).catch(async () => {
        assert.fail(`${pane} at row ${row}: ${await legendValue(p, pane, 0)}, not ${want}`);
      });
    }
    assert.equal(await legendValue(p, 'plotSteer', 1), String(report.frames[frame].steer), `steer of row ${row}`);
    assert.equal(await legendValue(p, 'plotOdometry', 1), String(report.frames[frame].odometryL));
  }
  // And a plot's cursor marks its frame's row on the waterfall.
  const plot = await p.locator('#plotSteer .u-over').boundingBox();
  await p.mouse.move(plot.x + plot.width - 1, plot.y + 10);
  const marked = await p.evaluate(() => {
    const o = document.getElementById('overlay');
    const d = o.getContext('2d').getImageData(0, 0, 1, 8).data;
    return Array.from({ length: 8 }, (_, r) => d[r * 4 + 3] > 0);
  });
  assert.equal(marked[0], true, 'the newest row is marked for the cursor at the plots\' right end');
  assert.deepEqual(p.problems, []);
});

test('a live view can be frozen while frames go on being counted', async () => {
  const { p } = await watchPort(10);
  assert.equal(await p.isVisible('#live'), true);
  await p.click('#live');
  const before = await rowsOf(p, 3);
  const counted = await counter(p, 'frames');
  await p.waitForFunction((n) => Number(document.getElementById('frames').textContent) >= n + 30, counted, WAIT);
  assert.deepEqual(await rowsOf(p, 3), before, 'the panes stay as they were');
  await p.click('#live');
  await p.waitForFunction((before) => {
    const d = document.getElementById('waterfall').getContext('2d').getImageData(0, 0, 128, 3).data;
    return before.some((row, r) => row.some((v, i) => d[(r * 128 + i) * 4] !== v));
  }, before, WAIT);
  assert.deepEqual(p.problems, []);
});

test('the page reflows on a narrow window, and the odometryR pane is named and folds', async () => {
  const { url } = await serve([recordings.clean, '--speed', '8']);
  const p = await page();
  for (const width of [960, 700]) {
    await p.setViewportSize({ width, height: 900 });
    await p.goto(url);
    await p.waitForFunction(() => document.getElementById('frames').textContent === '200', null, WAIT);
    const [scroll, client] = await p.evaluate(() => [document.documentElement.scrollWidth,
      document.documentElement.clientWidth]);
    assert.ok(scroll <= client, `${width} px: the page is ${scroll} px wide in a window of ${client} px`);
  }
  await p.setViewportSize({ width: 1280, height: 860 });
  assert.match(await p.textContent('#sumPane summary'), /not a wheel count.*double sum.*wraps/s);
  assert.equal(await p.isVisible('#plotSum'), true);
  await p.click('#sumPane summary');
  assert.equal(await p.isVisible('#plotSum'), false, 'folded away');
  assert.deepEqual(p.problems, []);
});

// The 17th browser: the server refuses it with a reason, which the page shows; once a place is free, the
// page connects by itself.
test('a browser past the limit is told why and joins once a place is free', async () => {
  const { url } = await serve([recordings.clean, '--speed', '8']);
  const watchers = await Promise.all(Array.from({ length: 16 }, () => new Promise((resolve, reject) => {
    http.get(`${url}events`, (res) => {
      assert.equal(res.statusCode, 200);
      resolve(res);
    }).on('error', reject);
  })));
  const p = await page();
  await p.goto(url);
  await p.waitForFunction(() => /16 browsers are watching already; trying again in \d+ s/
    .test(document.getElementById('message').textContent), null, WAIT);
  assert.equal(await p.textContent('#connection'), 'offline');
  watchers.forEach((w) => w.destroy());
  await p.waitForFunction(() => document.getElementById('connection').textContent === 'connected', null, WAIT);
  await p.waitForFunction(() => document.getElementById('frames').textContent === '200', null, WAIT);
  assert.equal(await p.textContent('#message'), '', 'the reason goes once the page is connected');
  // The browser's own console reports the refused stream; nothing else may go wrong.
  assert.deepEqual(p.problems.filter((m) => !/503/.test(m)), []);
});
