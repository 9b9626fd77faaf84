// The live view of linecar-telemetry --serve: frames arrive as server-sent events from /events and are drawn
// once per animation frame, so a fast stream costs one redraw per screen refresh, not one per frame.
'use strict';

const ROWS = 600;            // waterfall rows, one per frame, newest on top; the plots show the same frames
const PIXELS = 128;
const KEPT = 2048;           // frames kept
const RETRY_FIRST = 1000;    // ms before the first attempt to reconnect, doubled each time up to RETRY_MOST
const RETRY_MOST = 16000;

const $ = (id) => document.getElementById(id);
const frames = [];           // oldest first
let dirty = false;
let input = null;            // the hello event
let dragging = false;
let frozen = null;           // while the view is frozen: the frames it shows
let hoverRow = null;         // the waterfall row under the cursor, or of the frame a plot's cursor is on

// The frames the panes show: the newest ROWS, or those the view was frozen on.
const shownFrames = () => frozen || frames.slice(-ROWS);
// Where a frame lies on the shared time axis: its receive time, or its number in a recording without times.
const timed = () => !input || input.timed;
const placeOf = (f) => (timed() ? f.time : f.index);
const unit = () => (timed() ? 's' : '');

function decodeImage(b64) {
  const text = atob(b64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i);
  return out;
}

function showCounts(c, fps) {
  $('frames').textContent = c.frames;
  $('crcFailures').textContent = c.crcFailures;
  $('skippedBytes').textContent = c.skippedBytes;
  $('lostFrames').textContent = c.lostFrames;
  $('fps').textContent = timed() ? fps.toFixed(1) : '—';  // a recording without times has no rate
}

function showPlace(position) {
  if (!input || input.input !== 'file') return;
  if (!dragging) $('slider').value = position;
  const last = frames.length ? frames[frames.length - 1] : null;
  $('place').textContent = `frame ${position} of ${input.totalFrames}` +
    (last && timed() ? `, ${last.time.toFixed(2)} s` : '');
}

function message(text) {
  $('message').textContent = text;
}

// ---- stream ----

function badge(text, on) {
  $('connection').textContent = text;
  $('connection').className = on ? 'badge on' : 'badge off';
}

// A stream the server refuses (a 503 when its browsers are all taken) is not retried by the browser, and
// the refusal's reason does not reach an EventSource: the page asks for the stream itself to read the
// reason, and tries again later, waiting longer each time.
let retryWait = RETRY_FIRST;
async function reconnectLater(source) {
  source.close();
  badge('offline', false);
  try {
    const probe = new AbortController();
    const res = await fetch('/events', { signal: probe.signal, cache: 'no-store' });
    if (res.ok) {  // a place is free again: this stream goes, the EventSource takes its place
      probe.abort();
      retryWait = RETRY_FIRST;
      connect();
      return;
    }
    message(`${(await res.text()).trim()}; trying again in ${retryWait / 1000} s`);
  } catch (err) {
    if (err.name !== 'AbortError') message(`the server cannot be reached; trying again in ${retryWait / 1000} s`);
  }
  setTimeout(connect, retryWait);
  retryWait = Math.min(2 * retryWait, RETRY_MOST);
}

function connect() {
  const source = new EventSource('/events');
  source.onopen = () => {
    badge('connected', true);
    retryWait = RETRY_FIRST;
    if ($('message').textContent.includes('trying again')) message('');
  };
  source.onerror = () => {
    // CONNECTING: the browser retries by itself (a stream that ended); CLOSED: it gave up (a refusal).
    if (source.readyState === EventSource.CLOSED) reconnectLater(source);
    else badge('reconnecting', false);
  };
  source.addEventListener('closed', (e) => message(e.data));
  source.addEventListener('hello', (e) => {
    input = JSON.parse(e.data);
    frames.length = 0;
    dirty = true;
    const what = { port: 'serial port', file: 'recording', stdin: 'standard input' }[input.input];
    const pace = !timed() ? ', no frame times: by frame number' : input.speed !== 1 ? ` at ${input.speed}×` : '';
    $('input').textContent = `${what} ${input.name}` + (input.input === 'file' ? pace : '');
    document.title = `linecar telemetry · ${input.name}`;
    $('car').hidden = input.input !== 'port';
    $('replay').hidden = input.input !== 'file';
    $('live').hidden = input.input === 'file';
    $('slider').max = input.totalFrames;
    showPlace(0);
  });
  source.addEventListener('frame', (e) => {
    const f = JSON.parse(e.data);
    f.pixels = decodeImage(f.image);
    delete f.image;
    frames.push(f);
    if (frames.length > KEPT) frames.splice(0, frames.length - KEPT);
    showCounts(f.counts, f.fps);
    showPlace(f.index + 1);
    $('mode').textContent = f.edgeMask ? 'edge mask' : 'raw';
    $('raw').classList.toggle('active', !f.edgeMask);
    $('edges').classList.toggle('active', f.edgeMask);
    if (!frozen) dirty = true;
  });
  source.addEventListener('status', (e) => {
    const s = JSON.parse(e.data);
    showCounts(s.counts, s.fps);
    if (input && input.input === 'file') {
      $('play').textContent = s.paused ? 'play' : 'pause';
      showPlace(s.position);
    }
  });
  source.addEventListener('reset', () => {
    frames.length = 0;
    dirty = true;
  });
  source.addEventListener('dropped', (e) => {
    $('dropped').textContent = e.data;
  });
}

async function post(path, body) {
  try {
    const res = await fetch(path, { method: 'POST', body });
    if (!res.ok) message(`${body}: ${(await res.text()).trim()}`);
    return res.ok;
  } catch (err) {
    message(`${body}: ${err}`);
    return false;
  }
}

// ---- waterfall ----

const waterfall = $('waterfall').getContext('2d');
const rows = waterfall.createImageData(PIXELS, ROWS);
const overlay = $('overlay').getContext('2d');
const axis = $('axis').getContext('2d');
const css = getComputedStyle(document.documentElement);
const lineColours = ['--right', '--centre', '--left'].map((v) => css.getPropertyValue(v).trim());

function drawWaterfall(view) {
  const data = rows.data;
  data.fill(0);
  const n = view.length;
  for (let r = 0; r < n; ++r) {
    const p = view[n - 1 - r].pixels;
    let o = r * PIXELS * 4;
    for (let i = 0; i < PIXELS; ++i, o += 4) {
      data[o] = data[o + 1] = data[o + 2] = p[i];
      data[o + 3] = 255;
    }
  }
  waterfall.putImageData(rows, 0, 0);

  const w = overlay.canvas.width / PIXELS;
  overlay.clearRect(0, 0, overlay.canvas.width, overlay.canvas.height);
  for (let r = 0; r < n; ++r) {
    const line = view[n - 1 - r].line;
    if (!line) continue;  // not known for an edge mask
    [line.right, line.centre, line.left].forEach((x, k) => {
      if (x === 0) return;  // none in that window
      overlay.fillStyle = lineColours[k];
      overlay.fillRect(x * w, r, w, 1);
    });
  }

  axis.clearRect(0, 0, axis.canvas.width, axis.canvas.height);
  axis.fillStyle = css.getPropertyValue('--muted').trim();
  axis.strokeStyle = axis.fillStyle;
  axis.font = '11px system-ui, sans-serif';
  axis.textAlign = 'right';
  axis.textBaseline = 'middle';
  if (hoverRow !== null && hoverRow < n) {  // the frame under the cursor, in every pane
    overlay.fillStyle = 'rgba(255, 255, 255, 0.55)';
    overlay.fillRect(0, hoverRow, overlay.canvas.width, 1);
  }
  if (n < 2) return;
  const span = placeOf(view[view.length - 1]) - placeOf(view[view.length - n]);
  const steps = timed() ? [0.5, 1, 2, 5, 10, 30, 60, 120] : [10, 20, 50, 100, 200, 500, 1000];
  const step = steps.find((s) => (span / s) * 40 <= ROWS) || steps[steps.length - 1];
  for (let r = 0; r + 1 < n; ++r) {
    const newer = placeOf(view[view.length - 1 - r]);
    const older = placeOf(view[view.length - 2 - r]);
    if (Math.floor(newer / step) !== Math.floor(older / step)) {
      const t = Math.floor(newer / step) * step;
      axis.beginPath();
      axis.moveTo(axis.canvas.width - 6, r + 0.5);
      axis.lineTo(axis.canvas.width, r + 0.5);
      axis.stroke();
      axis.fillText(timed() ? `${t.toFixed(step < 1 ? 1 : 0)} s` : `#${t}`, axis.canvas.width - 9, Math.max(6, r));
    }
  }
}

// ---- plots ----

const axisStyle = { stroke: '#8d949e', grid: { stroke: '#2c333c' }, ticks: { stroke: '#2c333c' } };
let plotSpan = [0, 1];  // the places of the oldest and newest frame shown, the same for every pane

// Every plot shows the waterfall's frames over the same span, with a legend that gives the values under
// one cursor, which moves in all panes at once (and marks its frame's row on the waterfall).
function makePlot(id, series) {
  const el = $(id);
  const opts = {
    width: el.clientWidth,
    height: el.clientHeight - 30,
    scales: { x: { time: false, range: () => plotSpan } },
    axes: [{ ...axisStyle, values: (u, ticks) => ticks.map((t) => (timed() ? `${t} s` : `#${t}`)) },
      { ...axisStyle, size: 56 }],
    legend: { show: true, live: true },
    cursor: { show: true, sync: { key: 'panes', setSeries: false }, drag: { x: false, y: false } },
    hooks: { setCursor: [(u) => followCursor(u)] },
    series: [{ label: 'at', value: (u, v) => (v == null ? '—' : timed() ? `${v.toFixed(3)} s` : `frame ${v}`) },
      ...series.map(([label, stroke]) => ({
        label, stroke, width: 1.5, points: { show: false }, value: (u, v) => (v == null ? '—' : String(v)),
      }))],
  };
  const plot = new uPlot(opts, [[], ...series.map(() => [])], el);
  new ResizeObserver(() => {
    if (el.clientWidth > 0) plot.setSize({ width: el.clientWidth, height: el.clientHeight - 30 });
  }).observe(el);
  return plot;
}

let plotted = [];  // the frames the plots were last given, oldest first
function followCursor(u) {
  const idx = u.cursor.idx;
  const row = idx == null || idx >= plotted.length ? null : plotted.length - 1 - idx;
  if (row !== hoverRow) {
    hoverRow = row;
    dirty = true;
  }
}

const plots = [
  [makePlot('plotSteer', [['steer', '#f2c14e']]), (f) => [f.steer]],
  [makePlot('plotOdometry', [['odometryL', '#4fa3ff']]), (f) => [f.odometryL]],
  [makePlot('plotSum', [['odometryR', '#ff8c42']]), (f) => [f.odometryR]],
  [makePlot('plotAccel', [['x', '#ff5a4f'], ['y', '#3ddc84'], ['z', '#4fa3ff']]), (f) => f.accel],
];

function drawPlots(view) {
  plotted = view;
  const place = view.map(placeOf);
  plotSpan = place.length ? [place[0], Math.max(place[place.length - 1], place[0] + 1e-3)] : [0, 1];
  for (const [plot, values] of plots) {
    const columns = view.map(values);
    const data = [place];
    for (let k = 0; k < plot.series.length - 1; ++k) data.push(columns.map((c) => c[k]));
    plot.setData(data);
    // Away from the cursor the legend gives the newest frame's values.
    if (hoverRow === null && place.length) plot.setLegend({ idx: place.length - 1 });
  }
}

// The waterfall's row under the mouse puts the plots' cursor on its frame.
$('stack').addEventListener('mousemove', (e) => {
  const box = $('stack').getBoundingClientRect();
  const row = Math.floor(((e.clientY - box.top) / box.height) * ROWS);
  if (row < 0 || row >= plotted.length) return;
  const f = plotted[plotted.length - 1 - row];
  for (const [plot] of plots) plot.setCursor({ left: plot.valToPos(placeOf(f), 'x'), top: 10 }, false);
  hoverRow = row;
  dirty = true;
});
$('stack').addEventListener('mouseleave', () => {
  for (const [plot] of plots) plot.setCursor({ left: -10, top: -10 }, false);
  hoverRow = null;
  dirty = true;
});

function draw() {
  if (dirty) {
    dirty = false;
    const view = shownFrames();
    drawWaterfall(view);
    drawPlots(view);
  }
  requestAnimationFrame(draw);
}

// ---- controls ----

$('raw').onclick = () => post('/command', 'raw').then((ok) => ok && message('asked the car for the raw line'));
$('edges').onclick = () => post('/command', 'edges').then((ok) => ok && message('asked the car for the edge mask'));
$('play').onclick = () => post('/replay', $('play').textContent === 'pause' ? 'pause' : 'play');
$('step').onclick = () => post('/replay', 'step');
$('slider').oninput = () => { dragging = true; };
// A live view frozen: frames go on being decoded and counted, the panes keep what they showed.
$('live').onclick = () => {
  frozen = frozen ? null : frames.slice(-ROWS);
  $('live').textContent = frozen ? 'resume' : 'freeze';
  $('live').classList.toggle('active', frozen !== null);
  message(frozen ? 'frozen: frames are still decoded and counted' : '');
  dirty = true;
};
$('slider').onchange = () => {
  dragging = false;
  post('/replay', `seek ${$('slider').value}`);
};

connect();
requestAnimationFrame(draw);
