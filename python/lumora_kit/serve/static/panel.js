// The camera panel: reads the multipart preview itself (to learn each
// frame's stamp and age), shows the newest frame only, and drives the JSON API.
"use strict";

const $ = (id) => document.getElementById(id);
const HEADER_END = [13, 10, 13, 10];
const CONTROL_POLL_MS = 2000;
const HISTOGRAM_POLL_MS = 300;
const CLOCK_SYNC_MS = 10000;
const STATUS_POLL_MS = 1000;
const CLOCK_SAMPLES = 5;

const view = {
  clockOffset: 0,      // server clock minus this browser's, in ms
  arrivals: [],        // arrival times of the last second's frames
  lastAge: null,       // the last frame's age on arrival, in ms
  lastCaptured: null,  // when the camera took the last frame shown, on this browser's clock
  decoding: false,
  pending: null,       // the newest frame that arrived while one was decoding
  undrawable: 0,       // frames the browser could not decode
  dropped: 0,          // frames that arrived while newer ones waited to be shown
  received: 0,
  ages: [],            // the last frames' ages on arrival, in ms
  streamBroken: false, // the last stream failed: the next frame reloads modes and controls
  statusSaid: "",      // the problem the last status showed
};
const AGES_KEPT = 600;
window.lumoraPanel = view;  // for scripts and benchmarks driving the page

function say(text, bad = false) {
  const box = $("message");
  box.textContent = text;
  box.className = bad ? "bad" : "";
}

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body),
  };
  const response = await fetch(path, options);
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

// -- clock and status ----------------------------------------------------------

// Wall-clock time in ms, finer than Date.now().
const now = () => performance.timeOrigin + performance.now();

// The server's clock against this one: of a few round trips, the shortest
// says it best.
async function syncClock() {
  let best = Infinity;
  let status = null;
  for (let i = 0; i < CLOCK_SAMPLES; i++) {
    const sent = now();
    const answer = await api("/api/status");
    const received = now();
    if (received - sent < best) {
      best = received - sent;
      view.clockOffset = answer.server_time * 1000 - (sent + received) / 2;
      status = answer;
    }
  }
  showStatus(status);
}

function showStatus(status) {
  $("camera-name").textContent = status.camera.name;
  $("camera-rate").textContent = status.camera_rate ? `${status.camera_rate.toFixed(1)} fps` : "–";
  const problem = status.failure || (status.stalled && `the camera is stalled: ${status.stalled}`) || status.preview_problem;
  if (problem) say(problem, true);
  else if ($("message").textContent === view.statusSaid) say("");  // what the status said is over
  view.statusSaid = problem;
}

async function pollStatus() {
  showStatus(await api("/api/status"));
}

// -- preview -------------------------------------------------------------------

function indexOf(bytes, pattern, from) {
  outer: for (let i = from; i <= bytes.length - pattern.length; i++) {
    for (let j = 0; j < pattern.length; j++) if (bytes[i + j] !== pattern[j]) continue outer;
    return i;
  }
  return -1;
}

function parseHeaders(bytes) {
  const headers = {};
  for (const line of new TextDecoder().decode(bytes).split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return headers;
}

function joined(a, b) {
  const both = new Uint8Array(a.length + b.length);
  both.set(a);
  both.set(b, a.length);
  return both;
}

// Each part: a boundary line and headers up to an empty line, then
// Content-Length bytes of JPEG. A part's bytes are copied once, into its own
// array, however many chunks they come in.
async function readStream() {
  const response = await fetch("/stream.mjpg", {cache: "no-store"});
  if (!response.ok) {
    const answer = await response.json().catch(() => ({}));
    throw new Error(answer.error || `the stream answered ${response.status}`);
  }
  const reader = response.body.getReader();
  let head = new Uint8Array(0);   // bytes of the headers read so far
  let body = null;                 // the JPEG being filled, once its headers are read
  let filled = 0;
  let headers = null;
  for (;;) {
    const {value, done} = await reader.read();
    if (done) throw new Error("the stream ended");
    let chunk = value;
    while (chunk.length) {
      if (body === null) {
        head = joined(head, chunk);
        chunk = new Uint8Array(0);
        const end = indexOf(head, HEADER_END, 0);
        if (end < 0) break;
        headers = parseHeaders(head.subarray(0, end));
        body = new Uint8Array(Number(headers["content-length"]));
        filled = 0;
        chunk = head.subarray(end + HEADER_END.length);
        head = new Uint8Array(0);
      }
      const taken = Math.min(body.length - filled, chunk.length);
      body.set(chunk.subarray(0, taken), filled);
      filled += taken;
      chunk = chunk.subarray(taken);
      if (filled === body.length) {
        // A part that is not a frame says why the stream ends.
        if ((headers["content-type"] || "").startsWith("application/json")) {
          const answer = JSON.parse(new TextDecoder().decode(body));
          throw new Error(answer.error || "the stream ended");
        }
        onFrame(body, headers);
        body = null;
      }
    }
  }
}

function onFrame(jpeg, headers) {
  const arrived = now();
  if (view.streamBroken) {
    view.streamBroken = false;
    reload();  // the camera may have been replugged, in another mode, its controls reset
  }
  view.arrivals.push(arrived);
  while (view.arrivals[0] < arrived - 1000) view.arrivals.shift();
  const captured = Number(headers["x-frame-captured"]) * 1000;
  view.lastAge = arrived + view.clockOffset - captured;
  view.lastCaptured = captured - view.clockOffset;
  view.received++;
  view.ages.push(view.lastAge);
  if (view.ages.length > AGES_KEPT) view.ages.shift();
  const frame = {
    blob: new Blob([jpeg], {type: "image/jpeg"}),
    sequence: headers["x-frame-sequence"],
    format: headers["x-frame-format"],
    preview: headers["x-preview-size"],
  };
  if (view.decoding) {
    if (view.pending) view.dropped++;
    view.pending = frame;
  } else {
    show(frame);
  }
}

// Decoded off the page's thread, then drawn at once: the canvas never shows
// a half-loaded or empty frame.
async function show(frame) {
  view.decoding = true;
  const canvas = $("preview");
  try {
    const bitmap = await createImageBitmap(frame.blob);
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    canvas.getContext("2d").drawImage(bitmap, 0, 0);
    bitmap.close();
    canvas.dataset.sequence = frame.sequence;
    canvas.dataset.format = frame.format;
    $("frame-info").textContent = `#${frame.sequence} · ${frame.format} · preview ${frame.preview}`;
  } catch (error) {
    view.undrawable++;
    $("frame-info").textContent = `#${frame.sequence} · ${frame.format} · the browser cannot draw this frame`;
  }
  view.decoding = false;
  const next = view.pending;
  view.pending = null;
  if (next) show(next);
}

function showRate() {
  const time = now();
  while (view.arrivals.length && view.arrivals[0] < time - 1000) view.arrivals.shift();
  $("rate").textContent = `${view.arrivals.length} fps`;
  // The age of the frame on show: it grows while no new one comes, so a
  // stalled stream shows as one. Clocks that disagree by a millisecond or
  // two could make it negative.
  const age = view.lastCaptured === null ? 0 : Math.max(0, view.arrivals.length ? view.lastAge : time - view.lastCaptured);
  const shown = age < 10 ? `${age.toFixed(1)} ms` : age < 2000 ? `${age.toFixed(0)} ms` : `${(age / 1000).toFixed(1)} s`;
  $("age").textContent = view.lastAge === null ? "–" : shown;
}

async function runStream() {
  for (;;) {
    try {
      await readStream();
    } catch (error) {
      view.streamBroken = true;
      say(`preview: ${error.message}; trying again`, true);
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// -- histogram -----------------------------------------------------------------

async function drawHistogram() {
  const canvas = $("histogram");
  const context = canvas.getContext("2d");
  try {
    const answer = await api("/api/histogram");
    context.clearRect(0, 0, canvas.width, canvas.height);
    if (!answer.bins) {
      $("histogram-note").textContent = answer.reason || "no histogram";
      return;
    }
    $("histogram-note").textContent = "luminance";
    const peak = Math.max(1, ...answer.bins);
    context.fillStyle = "#c9ced6";
    answer.bins.forEach((count, level) => {
      const height = Math.round((count / peak) * canvas.height);
      context.fillRect(level, canvas.height - height, 1, height);
    });
  } catch (error) {
    $("histogram-note").textContent = error.message;
  }
}

// -- modes ---------------------------------------------------------------------

function modeText(f) {
  return `${f.pixel_format} ${f.width}×${f.height}` + (f.fps ? ` · ${Number(f.fps.toFixed(3))} fps` : "");
}

function showModes(answer) {
  const select = $("mode");
  select.replaceChildren();
  answer.formats.forEach((f, index) => {
    const option = new Option(modeText(f), String(index));
    option.dataset.format = JSON.stringify(f);
    const current = answer.current;
    option.selected = f.pixel_format === current.pixel_format && f.width === current.width &&
      f.height === current.height && (!current.fps || f.fps === current.fps);
    select.add(option);
  });
}

async function changeMode() {
  const f = JSON.parse($("mode").selectedOptions[0].dataset.format);
  const wanted = {pixel_format: f.pixel_format, width: f.width, height: f.height};
  if (f.fps) wanted.fps = f.fps;
  try {
    showModes(await api("/api/format", wanted));
    say(`mode ${modeText(f)}`);
  } catch (error) {
    say(error.message, true);
    showModes(await api("/api/formats"));
  }
}

// -- controls ------------------------------------------------------------------

const controls = new Map();   // name -> {row, input, output, auto, sending, queued}
let touched = null;           // the control the user is moving: polls leave it alone

function element(tag, attributes = {}, text = "") {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (text) node.textContent = text;
  return node;
}

function buildControl(c) {
  const row = element("div", {class: "control", "data-name": c.name});
  if (!c.writable) row.classList.add("readonly");
  const output = element("output");
  row.append(element("span", {class: "name"}, c.name.replaceAll("_", " ")), output);
  let input;
  if (c.kind === "menu") {
    input = element("select", {name: c.name});
    for (const [value, label] of Object.entries(c.menu)) input.add(new Option(label, value));
    input.addEventListener("change", () => send(c.name, Number(input.value)));
  } else if (c.kind === "switch") {
    input = element("input", {type: "checkbox", name: c.name});
    input.addEventListener("change", () => send(c.name, input.checked ? 1 : 0));
  } else {
    input = element("input", {type: "range", name: c.name, min: c.min, max: c.max, step: Math.max(1, c.step)});
    input.addEventListener("input", () => { touched = c.name; output.textContent = input.value; send(c.name, Number(input.value)); });
    input.addEventListener("change", () => { touched = null; });
  }
  input.disabled = !c.writable;
  row.append(input, element("span", {class: "meta"}, `${c.min}…${c.max}, step ${Math.max(1, c.step)}, default ${c.default}`));
  const actions = element("span", {class: "actions"});
  let auto = null;
  if (c.has_auto_mode) {
    const label = element("label");
    auto = element("input", {type: "checkbox", name: `${c.name}-auto`});
    auto.addEventListener("change", () => send(c.name, {auto: auto.checked}));
    label.append(auto, " auto");
    actions.append(label);
  }
  if (c.writable) {
    const reset = element("button", {type: "button", title: `back to ${c.default}`}, "reset");
    reset.addEventListener("click", () => send(c.name, "default"));
    actions.append(reset);
  }
  row.append(actions);
  $("controls").append(row);
  const entry = {row, input, output, auto, sending: false, queued: undefined};
  controls.set(c.name, entry);
  return entry;
}

function showControls(answer) {
  const list = answer.controls;
  const refused = Object.entries(answer.refused || {});
  const note = refused.length ? `the camera refused to read ${refused.map(([name, why]) => `${name} (${why})`).join(", ")}`
    : list.length ? "" : "this camera has no controls";
  $("controls-note").textContent = note;
  for (const c of list) {
    const entry = controls.get(c.name) || buildControl(c);
    entry.output.textContent = c.text ?? c.value;
    if (entry.auto) entry.auto.checked = c.automatic;
    if (touched === c.name) continue;
    if (c.kind === "switch") entry.input.checked = c.value !== 0;
    else entry.input.value = String(c.value);
  }
}

// One request per control at a time; a value moved meanwhile goes next.
async function send(name, value) {
  const entry = controls.get(name);
  if (entry.sending) {
    entry.queued = value;
    return;
  }
  entry.sending = true;
  try {
    showControls(await api("/api/controls", {[name]: value}));
    say("");
  } catch (error) {
    say(error.message, true);
  } finally {
    entry.sending = false;
  }
  if (entry.queued !== undefined) {
    const next = entry.queued;
    entry.queued = undefined;
    await send(name, next);
  }
}

async function pollControls() {
  if ([...controls.values()].some((entry) => entry.sending)) return;
  showControls(await api("/api/controls"));
}

// -- start ---------------------------------------------------------------------

function every(ms, work) {
  const tick = async () => {
    if (!document.hidden) {
      try { await work(); } catch (error) { say(error.message, true); }
    }
    setTimeout(tick, ms);
  };
  tick();
}

async function reload() {
  try {
    showModes(await api("/api/formats"));
    showControls(await api("/api/controls"));
    say("");
  } catch (error) {
    say(error.message, true);
  }
}

async function start() {
  $("mode").addEventListener("change", changeMode);
  try {
    await syncClock();
    showModes(await api("/api/formats"));
    showControls(await api("/api/controls"));
  } catch (error) {
    say(error.message, true);
  }
  runStream();
  setInterval(showRate, 250);
  every(HISTOGRAM_POLL_MS, drawHistogram);
  every(CONTROL_POLL_MS, pollControls);
  every(CLOCK_SYNC_MS, syncClock);
  every(STATUS_POLL_MS, pollStatus);
  document.body.dataset.ready = "true";
}

start();
