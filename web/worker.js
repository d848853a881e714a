// The page's worker: the receiver and the generator (fskweb.js, WebAssembly) run here, off the
// page's thread. Files arrive as the browser's float samples; the microphone's samples arrive
// from the AudioWorklet through a port of their own.
'use strict';
importScripts('fskweb.js');

let fsk = null;
let modeNames = null;
// The modes' table comes from the receiver, for the page's selector.
const ready = createFskModule().then((m) => {
  fsk = m;
  const modes = fsk.modes();
  modeNames = new Set(modes.map((x) => x.name));
  postMessage({ type: 'ready', modes });
});

// A session for `options`: a mode the receiver does not know is refused, not decoded as
// automatic.
function newSession(rate, options) {
  if (options.mode && !modeNames.has(options.mode)) throw new Error(`no mode '${options.mode}'`);
  return new fsk.Session(rate, options);
}

// Float samples into the module's memory as 16-bit, converted as fskrx converts them.
function toInt16(floats) {
  const n = floats.length;
  const fp = fsk._malloc(Math.max(1, n) * 4);
  const sp = fsk._malloc(Math.max(1, n) * 2);
  fsk.HEAPF32.set(floats, fp >> 2);
  fsk.Session.toInt16(fp, sp, n);
  fsk._free(fp);
  return sp;
}

function decodeFile(msg) {
  const t0 = performance.now();
  const session = newSession(msg.rate, msg.options);
  const sp = toInt16(msg.samples);
  postMessage({ type: 'status', id: msg.id, text: 'measuring' });
  let measurement;
  try {
    measurement = session.decodeFile(sp, msg.samples.length);
  } finally {
    fsk._free(sp);
  }
  const out = session.take();
  const picture = session.picture();
  const seconds = (performance.now() - t0) / 1000;
  session.delete();
  postMessage({ type: 'file', id: msg.id, measurement, out, picture, seconds,
    audioSeconds: msg.samples.length / msg.rate }, [out.text.buffer]);
}

// The live receiver: one session per listening.
let live = null;
let liveBuffer = 0;
let liveBufferSize = 0;
let levelSum = 0;
let levelCount = 0;
let lastPost = 0;

function liveFeed(floats) {
  if (!live) return;
  if (floats.length > liveBufferSize) {
    if (liveBuffer) fsk._free(liveBuffer);
    liveBufferSize = floats.length;
    liveBuffer = fsk._malloc(liveBufferSize * 6);
  }
  fsk.HEAPF32.set(floats, liveBuffer >> 2);
  const sp = liveBuffer + floats.length * 4;
  fsk.Session.toInt16(liveBuffer, sp, floats.length);
  for (let i = 0; i < floats.length; i++) levelSum += floats[i] * floats[i];
  levelCount += floats.length;
  live.session.feed(sp, floats.length);
  const now = performance.now();
  if (now - lastPost > 100) {
    lastPost = now;
    const rms = Math.sqrt(levelSum / Math.max(1, levelCount));
    levelSum = 0;
    levelCount = 0;
    const out = live.session.take();
    const picture = live.session.picture();
    postMessage({ type: 'live', out, picture, dbfs: 20 * Math.log10(rms * Math.SQRT2 + 1e-9) });
  }
}

onmessage = async (e) => {
  const msg = e.data;
  await ready;
  try {
    if (msg.type === 'file') {
      decodeFile(msg);
    } else if (msg.type === 'listen') {
      if (live) live.session.delete();
      live = { session: newSession(msg.rate, msg.options) };
      msg.port.onmessage = (m) => liveFeed(m.data);
    } else if (msg.type === 'stop') {
      if (live) {
        live.session.finish();
        postMessage({ type: 'live', out: live.session.take(), picture: live.session.picture(), dbfs: -90 });
        live.session.delete();
        live = null;
      }
    } else if (msg.type === 'generate') {
      const s = fsk.generate(msg.text, msg.rate, msg.mark, msg.space, msg.baud, msg.dataBits, 8000);
      postMessage({ type: 'generated', samples: s, rate: msg.rate }, [s.buffer]);
    }
  } catch (err) {
    postMessage({ type: 'error', text: String(err && err.message ? err.message : err) });
  }
};
