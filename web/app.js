// The page's thread: views, options, reading files through the browser's audio decoder, the
// microphone, playing and saving what is sent, and drawing. The receiver and the generator run
// in worker.js; nothing is decoded here.
'use strict';

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');
let workerReady = false;
let fileId = 0;
// For scripts driving the page: the last file's decode time and length.
window.fskPage = { file: null };

// ---- views ----
const tabs = ['file', 'listen', 'send'];
function show(name) {
  for (const t of tabs) {
    $('tab-' + t).setAttribute('aria-pressed', String(t === name));
    $('view-' + t).hidden = t !== name;
  }
}
for (const t of tabs) $('tab-' + t).addEventListener('click', () => show(t));

function setStatus(text) { $('status').textContent = text; }
function showError(text) {
  const e = $('error');
  e.textContent = text;
  e.hidden = !text;
}

// ---- received text, bytes as they come ----
let textBytes = [];
let utf8 = new TextDecoder('utf-8');
function clearOutput() {
  textBytes = [];
  utf8 = new TextDecoder('utf-8');
  $('text').textContent = '';
  $('characters').textContent = '';
  $('measurement').textContent = '';
  $('mode').textContent = '';
  $('plot').hidden = true;
  $('conditioned-wav').hidden = true;
}
function addText(bytes, last) {
  $('text').textContent += utf8.decode(bytes, { stream: !last });
}

function options() {
  const num = (id) => { const v = parseFloat($(id).value); return Number.isFinite(v) && v > 0 ? v : undefined; };
  const baudot = $('opt-baudot').checked;
  const o = {
    baud: num('opt-baud'), mark: num('opt-mark'), space: num('opt-space'),
    dataBits: baudot ? 5 : Number($('opt-data-bits').value),
    startBits: Number($('opt-start-bits').value),
    stopHalves: Math.round(Number($('opt-stop-bits').value) * 2),
    baudot, asIs: $('opt-as-is').checked, keepConditioned: $('opt-keep-conditioned').checked,
    mode: $('opt-mode').value || undefined,
  };
  for (const k of Object.keys(o)) if (o[k] === undefined) delete o[k];
  return o;
}

const fmt = (x, d) => (Math.abs(x) < 0.5 * Math.pow(10, -d) ? 0 : x).toFixed(d);
function describe(m, c) {
  if (!m) return '';
  if (!m.found) {
    const t = m.strongest.slice(0, 3).map((s) => `${fmt(s.hz, 1)} Hz (${fmt(s.dbfs, 1)} dBFS)`);
    return t.length ? 'strongest tones: ' + t.join(', ') : 'no steady tone either';
  }
  let s = `mark ${fmt(m.markHz, 1)} Hz (${fmt(m.markDbfs, 1)} dBFS), space ${fmt(m.spaceHz, 1)} Hz ` +
    `(${fmt(m.spaceDbfs, 1)} dBFS), ${+m.baud.toPrecision(6)} baud (nominal ${+m.nominalBaud.toPrecision(6)}, ` +
    `clock error ${m.clockErrorPpm >= 0 ? '+' : ''}${m.clockErrorPpm.toFixed(0)} ppm), SNR ${fmt(m.snrDb, 1)} dB`;
  if (c && c.active && c.transplanted) {
    s += `; tone transplant: each tone keys a carrier (the mark's at bin 40, the space's at bin 61) ` +
      `at ${+c.rate.toPrecision(6)} Hz` +
      (c.stretched > 0 ? `, ${c.stretched} characters' 1.5 stop bits stretched to 2` : '');
  } else if (c && c.active && c.taps > 0) {
    s += `; resampled to ${+c.rate.toPrecision(6)} Hz, band-pass ${fmt(c.lowHz, 1)} to ${fmt(c.highHz, 1)} Hz`;
  } else if (c && c.active) {
    s += '; far above the noise at 480 samples a symbol: read as it is';
  }
  return s;
}

// ---- modes ----
// The receiver's table of modes (rx/modes.h), from the worker once it is ready.
let modes = [];
function setModes(list) {
  modes = list;
  const select = $('opt-mode');
  for (const m of list) {
    const o = document.createElement('option');
    o.value = m.name;
    o.textContent = `${m.name}: ${m.description}`;
    select.appendChild(o);
  }
}
// The mode decoded and its tones as the input has them (not the conditioned carriers), as
// fskrx -v says it: "RTTY (rtty): mark 1585 Hz, space 1415 Hz, 45.45 baud".
function describeMode(name, m) {
  const mode = modes.find((x) => x.name === name);
  if (!mode) return '';
  const label = mode.description.split(',')[0];
  let s = `${label} (${name})`;
  if (m && m.found) {
    s += `: mark ${+m.markHz.toFixed(1)} Hz, space ${+m.spaceHz.toFixed(1)} Hz, ` +
      `${+m.baud.toPrecision(4)} baud`;
  }
  if (mode.messages) {
    s += `. Its messages are not shown here yet (fskrx --mode ${name} prints them): ` +
      'the demodulator\'s characters are below';
  }
  return s;
}

// ---- the picture ----
// Dark blue to white by level, 0 to 1.
function paint(data, i, v) {
  data[i] = Math.round(255 * Math.max(0, Math.min(1, 2 * v - 1)));
  data[i + 1] = Math.round(255 * Math.max(0, Math.min(1, 1.6 * v - 0.3)));
  data[i + 2] = Math.round(80 + 175 * Math.min(1, 1.5 * v));
  data[i + 3] = 255;
}
// The bins around the signal: the measured tones and band-pass, else the accepted bins.
function binRange(p, m, c) {
  let lo = 0, hi = p.bins - 1;
  const toBin = (hz) => hz * 512 / p.rate;
  if (m && m.found && c && c.active) {
    const band = c.taps > 0;
    lo = Math.floor(toBin(band ? Math.min(m.markHz, c.lowHz) : m.markHz)) - 12;
    hi = Math.ceil(toBin(band ? Math.max(m.spaceHz, c.highHz) : m.spaceHz)) + 12;
  } else if (p.accepted.length) {
    const acc = Array.from(p.accepted).filter((b) => b >= 0);
    if (acc.length) { lo = Math.min(...acc) - 25; hi = Math.max(...acc) + 25; }
  }
  return [Math.max(0, lo), Math.min(p.bins - 1, hi)];
}
function drawPicture(canvas, p, m, c) {
  const g = canvas.getContext('2d');
  const W = canvas.width, H = canvas.height, textH = 24;
  g.fillStyle = '#000';
  g.fillRect(0, 0, W, H);
  const cols = p.accepted.length;
  if (!cols) return;
  const bins = p.bins;
  const plotH = H - textH;
  const toBin = (hz) => hz * 512 / p.rate;
  const [lo, hi] = binRange(p, m, c);
  const shown = hi - lo + 1;
  let max = -Infinity;
  for (const v of p.spectra) if (v > max) max = v;
  const img = g.createImageData(cols, shown);
  for (let x = 0; x < cols; x++) {
    for (let b = lo; b <= hi; b++) {
      const v = Math.max(0, Math.min(1, (p.spectra[x * bins + b] - (max - 40)) / 40));
      paint(img.data, ((hi - b) * cols + x) * 4, v);
    }
  }
  const off = document.createElement('canvas');
  off.width = cols;
  off.height = shown;
  off.getContext('2d').putImageData(img, 0, 0);
  g.imageSmoothingEnabled = false;
  g.drawImage(off, 0, 0, W, plotH);
  const y = (bin) => plotH - (bin - lo + 0.5) * plotH / shown;
  const xs = W / cols;
  // The frequency scale at the left.
  g.fillStyle = '#ccc';
  g.font = '11px sans-serif';
  for (const f of [lo + 2, Math.round((lo + hi) / 2), hi - 2]) {
    g.fillText(`${Math.round(f * p.rate / 512)} Hz`, 4, y(f) + 4);
  }
  // The accepted bin of each column.
  g.fillStyle = '#ff2020';
  for (let x = 0; x < cols; x++) {
    if (p.accepted[x] >= 0) g.fillRect(x * xs, y(p.accepted[x]) - 1.5, Math.max(1.5, xs), 3);
  }
  // The measured tones and the band-pass, in the demodulator's bins.
  if (m && m.found && c && c.active) {
    // Ticks at both edges, so that they hide none of the accepted bins.
    const line = (hz, color, label) => {
      if (!(hz > 0)) return;
      const b = toBin(hz);
      g.strokeStyle = color;
      g.lineWidth = 2;
      g.beginPath();
      g.moveTo(W - 60, y(b));
      g.lineTo(W, y(b));
      g.moveTo(0, y(b));
      g.lineTo(18, y(b));
      g.stroke();
      if (label) {
        g.fillStyle = color;
        g.fillText(label, W - 58, y(b) - 4);
      }
    };
    g.font = '11px sans-serif';
    line(m.markHz, '#ffd000', 'mark');
    line(m.spaceHz, '#40ff80', 'space');
    line(c.lowHz, '#a0a0a0', 'band');
    line(c.highHz, '#a0a0a0', 'band');
    g.lineWidth = 1;
  }
  // The text along the time axis, framing errors as a red ×.
  g.fillStyle = '#fff';
  g.font = '12px monospace';
  // What is drawn, for scripts driving the page: the characters and their x.
  const strip = [];
  let lastX = -10;
  for (const mk of p.marks) {
    const x = (mk.frame / p.stride) * xs;
    if (mk.byte < 0) {
      g.fillStyle = '#ff4040';
      g.fillText('×', x, H - 6);
      g.fillStyle = '#fff';
      strip.push({ x, text: '×' });
    } else if (x - lastX >= 7) {
      const ch = mk.byte >= 32 && mk.byte < 127 ? String.fromCharCode(mk.byte) : '·';
      g.fillText(ch, x, H - 6);
      strip.push({ x, text: ch });
      lastX = x;
    }
  }
  return strip;
}

// ---- decoding a file ----
// The file's own sample rate, read from its header, so that the browser decodes it without
// resampling. null when the header is not one of these.
function sniffRate(buf) {
  const b = new Uint8Array(buf);
  const dv = new DataView(buf);
  const tag = (o, s) => s.split('').every((ch, i) => b[o + i] === ch.charCodeAt(0));
  if ((tag(0, 'RIFF') || tag(0, 'RF64')) && tag(8, 'WAVE')) {
    for (let o = 12; o + 8 <= b.length;) {
      const size = dv.getUint32(o + 4, true);
      if (tag(o, 'fmt ')) return dv.getUint32(o + 12, true);
      o += 8 + size + (size & 1);
    }
    return null;
  }
  if (tag(0, 'fLaC')) return (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
  if (tag(0, 'OggS')) {
    for (let o = 0; o + 16 < Math.min(b.length, 512); o++) {
      if (b[o] === 1 && tag(o + 1, 'vorbis')) return dv.getUint32(o + 12, true);
      if (tag(o, 'OpusHead')) return 48000;
      if (b[o] === 0x7f && tag(o + 1, 'FLAC')) {
        const s = o + 9 + 4 + 4 + 10;
        return (b[s] << 12) | (b[s + 1] << 4) | (b[s + 2] >> 4);
      }
    }
    return null;
  }
  let o = 0;
  if (tag(0, 'ID3')) o = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
  for (; o + 4 < Math.min(b.length, o + 65536); o++) {
    if (b[o] === 0xff && (b[o + 1] & 0xe0) === 0xe0) {
      const version = (b[o + 1] >> 3) & 3;
      const index = (b[o + 2] >> 2) & 3;
      if (version === 1 || index === 3 || ((b[o + 1] >> 1) & 3) === 0) continue;
      const base = [44100, 48000, 32000][index];
      return version === 3 ? base : version === 2 ? base / 2 : base / 4;
    }
  }
  return null;
}

// A file's decode is known by the number it got when it was chosen: a file chosen later wins,
// whichever of them the browser finishes reading first, and nothing of an earlier one is shown.
async function decodeFile(file) {
  const id = ++fileId;
  showError('');
  clearOutput();
  if (!workerReady) {
    showError('The decoder is still loading; try again in a moment.');
    return;
  }
  setStatus('reading ' + file.name);
  let buf;
  try {
    buf = await file.arrayBuffer();
  } catch (e) {
    if (id !== fileId) return;
    setStatus('failed');
    showError(`${file.name}: cannot be read (${e.message})`);
    return;
  }
  if (id !== fileId) return;
  let rate = sniffRate(buf);
  let note = '';
  if (!rate || rate < 3000 || rate > 768000) {
    rate = 48000;
    note = ' (the file\'s sample rate was not found in its header: decoded at 48000 Hz)';
  }
  let audio;
  try {
    audio = await new OfflineAudioContext(1, 1, rate).decodeAudioData(buf);
  } catch (e) {
    if (id !== fileId) return;
    setStatus('failed');
    showError(`${file.name}: not audio that this browser can decode (${e.message || e.name})`);
    return;
  }
  if (id !== fileId) return;
  if (audio.length === 0) {
    setStatus('failed');
    showError(`${file.name}: no samples to decode`);
    return;
  }
  // fskrx asks which channel of a multi-channel file to take; here the option says it.
  const channel = Math.max(1, Math.round(Number($('opt-channel').value) || 1));
  if (channel > audio.numberOfChannels) {
    setStatus('failed');
    showError(`${file.name}: no channel ${channel}; the file has ${audio.numberOfChannels}`);
    return;
  }
  if (audio.numberOfChannels > 1) note += `; channel ${channel} of ${audio.numberOfChannels}`;
  const samples = audio.getChannelData(channel - 1).slice();
  setStatus('measuring');
  // The options as they were when the file went to the worker, for what its answer means.
  const o = options();
  pending.set(id, { name: file.name, rate, note, options: o });
  worker.postMessage({ type: 'file', id, rate, samples, options: o }, [samples.buffer]);
}
const pending = new Map();

function fileDone(msg) {
  const job = pending.get(msg.id);
  pending.delete(msg.id);
  if (msg.id !== fileId) return;
  const m = msg.measurement;
  const out = msg.out;
  addText(out.text, true);
  const speed = msg.audioSeconds / msg.seconds;
  window.fskPage.file = { seconds: msg.seconds, audioSeconds: msg.audioSeconds, speed };
  const timing = `${job.name}: ${msg.audioSeconds.toFixed(1)} s at ${job.rate} Hz${job.note}, ` +
    `decoded in ${msg.seconds.toFixed(2)} s (${speed.toFixed(0)} times real time)`;
  const asIs = job.options.asIs === true;
  if (!asIs && !m.found) {
    $('measurement').textContent = describe(m) + '. ' + timing;
    setStatus('no two-tone FSK signal found');
    // Keying of a synchronous mode heard, as fskrx says it: no text unless it is chosen.
    const hint = out.suggestedMode ? `; keying of the ${out.suggestedMode} mode heard, ` +
      `synchronous bytes and no text: choose it as the mode` : '';
    showError(`${job.name}: no two-tone FSK signal found; ${describe(m)}${hint}`);
    return;
  }
  $('mode').textContent = describeMode(out.mode, m);
  $('measurement').textContent = (asIs ? 'as is' : describe(m, out.conditioning)) + '. ' + timing +
    `; ${out.frames} frames, ${out.framingErrors} framing errors`;
  // Ended as fskrx --bits ends them, with fskdemod's closing line.
  $('characters').textContent = out.characters + '\n-- FIN\n';
  const link = $('conditioned-wav');
  if (link.href) URL.revokeObjectURL(link.href);
  link.hidden = !out.conditioned;
  if (out.conditioned) {
    link.href = URL.createObjectURL(new Blob([wavBytes(out.conditioned, Math.round(out.conditionedRate))],
      { type: 'audio/wav' }));
  }
  $('plot').hidden = false;
  window.fskPage.file.strip = drawPicture($('plot'), msg.picture, m, out.conditioning);
  setStatus('done');
}

$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  // Emptied, so that choosing the same file again decodes it again.
  $('file').value = '';
  if (file) decodeFile(file);
});
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) decodeFile(e.dataTransfer.files[0]);
});

// ---- listening ----
let listening = null;
let captureUrl = null;
// Fetched once at the start, so that listening works offline once the page is loaded.
fetch('capture.js').then((r) => r.text()).then((t) => {
  captureUrl = URL.createObjectURL(new Blob([t], { type: 'text/javascript' }));
}).catch(() => { captureUrl = 'capture.js'; });

async function startListening() {
  showError('');
  clearOutput();
  if (!navigator.mediaDevices || !window.AudioWorkletNode) {
    showError('Listening needs the page from https or localhost, in a browser with the microphone and AudioWorklet.');
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
  } catch (e) {
    setStatus('not listening');
    showError(`The microphone could not be opened: ${e.name === 'NotAllowedError' ? 'permission was refused' : e.message || e.name}`);
    return;
  }
  const ctx = new AudioContext();
  try {
    await ctx.audioWorklet.addModule(captureUrl || 'capture.js');
  } catch (e) {
    stream.getTracks().forEach((t) => t.stop());
    ctx.close();
    showError(`The microphone's audio processor could not be loaded: ${e.message || e.name}`);
    return;
  }
  const source = ctx.createMediaStreamSource(stream);
  const node = new AudioWorkletNode(ctx, 'capture', { numberOfOutputs: 0 });
  const channel = new MessageChannel();
  node.port.postMessage({ port: channel.port1 }, [channel.port1]);
  const o = options();
  worker.postMessage({ type: 'listen', rate: ctx.sampleRate, options: o, port: channel.port2 }, [channel.port2]);
  source.connect(node);
  listening = { ctx, stream, rate: ctx.sampleRate, lastMeasured: false, carriers: 0 };
  $('carrier').textContent = 'no carrier';
  $('listen').textContent = 'Stop listening';
  setStatus(o.asIs || (o.baud && o.mark && o.space) ? `listening at ${ctx.sampleRate} Hz`
    : `measuring: the first seconds at ${ctx.sampleRate} Hz are held while the signal is measured`);
}

function stopListening() {
  if (!listening) return;
  listening.stream.getTracks().forEach((t) => t.stop());
  listening.ctx.close();
  listening = null;
  worker.postMessage({ type: 'stop' });
  $('listen').textContent = 'Start listening';
  setStatus('done');
}
$('listen').addEventListener('click', () => (listening ? stopListening() : startListening()));

function liveUpdate(msg) {
  const out = msg.out;
  addText(out.text, false);
  $('characters').textContent += out.characters;
  const level = Math.max(-90, Math.min(0, msg.dbfs));
  $('level').value = level;
  $('level-text').textContent = `${level.toFixed(0)} dBFS`;
  if (!listening) return;
  // A transmission held while the signal is measured may be found and lost between two
  // updates: it still counts as found.
  if (out.carrier) $('carrier').textContent = 'carrier found';
  else if (out.carriersFound > listening.carriers) $('carrier').textContent = 'carrier found, then lost';
  else if ($('carrier').textContent === 'carrier found') $('carrier').textContent = 'carrier lost';
  listening.carriers = out.carriersFound;
  if (listening && out.measured && !listening.lastMeasured) {
    listening.lastMeasured = true;
    if (out.measurement.found || options().asIs) {
      setStatus(`listening at ${listening.rate} Hz`);
      if (out.conditioning && out.conditioning.active) {
        listening.range = binRange({ bins: msg.picture.bins, rate: msg.picture.rate, accepted: [] },
          out.measurement, out.conditioning);
      }
      $('measurement').textContent = describe(out.measurement, out.conditioning);
      $('mode').textContent = describeMode(out.mode, out.measurement);
    } else {
      setStatus('no two-tone FSK signal found');
      $('measurement').textContent = describe(out.measurement);
    }
  }
  drawWaterfall(msg.picture);
}

// Time downwards, the newest frame on top; levels in dB of the conditioned samples, whose
// full-scale sine reads 138 dB in this spectrum.
function drawWaterfall(p) {
  const cv = $('waterfall');
  const g = cv.getContext('2d');
  const rows = p.accepted.length;
  if (!rows) return;
  const bins = p.bins;
  const [lo, hi] = listening && listening.range ? listening.range : [0, bins - 1];
  const shown = hi - lo + 1;
  g.drawImage(cv, 0, rows);
  const img = g.createImageData(cv.width, rows);
  const sx = cv.width / shown;
  for (let r = 0; r < rows; r++) {
    const y = rows - 1 - r;
    for (let x = 0; x < cv.width; x++) {
      const b = lo + Math.floor(x / sx);
      const i = (y * cv.width + x) * 4;
      if (p.accepted[r] === b) {
        img.data[i] = 255; img.data[i + 1] = 32; img.data[i + 2] = 32; img.data[i + 3] = 255;
      } else {
        paint(img.data, i, Math.max(0, Math.min(1, (p.spectra[r * bins + b] - 68) / 60)));
      }
    }
  }
  g.putImageData(img, 0, 0);
}

// ---- sending ----
let sendAudio = null;
function sendParams() {
  return {
    text: $('send-text').value,
    rate: Number($('send-rate').value),
    baud: parseFloat($('send-baud').value),
    mark: parseFloat($('send-mark').value),
    space: parseFloat($('send-space').value),
    dataBits: Number($('send-data-bits').value),
  };
}
let sendThen = null;
function generate(then) {
  showError('');
  const p = sendParams();
  for (const k of ['baud', 'mark', 'space']) {
    if (!(p[k] > 0)) { showError(`Send: ${k} must be a positive number`); return; }
  }
  if (p.mark >= p.rate / 2 || p.space >= p.rate / 2) {
    showError(`Send: tones must lie below half the sample rate (${p.rate / 2} Hz)`);
    return;
  }
  sendThen = then;
  worker.postMessage({ type: 'generate', ...p });
}

function wavBytes(samples, rate) {
  const buf = new ArrayBuffer(44 + samples.length * 2);
  const dv = new DataView(buf);
  const str = (o, s) => { for (let i = 0; i < s.length; i++) dv.setUint8(o + i, s.charCodeAt(i)); };
  str(0, 'RIFF'); dv.setUint32(4, 36 + samples.length * 2, true); str(8, 'WAVE');
  str(12, 'fmt '); dv.setUint32(16, 16, true); dv.setUint16(20, 1, true); dv.setUint16(22, 1, true);
  dv.setUint32(24, rate, true); dv.setUint32(28, rate * 2, true); dv.setUint16(32, 2, true);
  dv.setUint16(34, 16, true); str(36, 'data'); dv.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) dv.setInt16(44 + i * 2, samples[i], true);
  return buf;
}

function generated(msg) {
  const s = msg.samples;
  const link = $('send-wav');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([wavBytes(s, msg.rate)], { type: 'audio/wav' }));
  link.hidden = false;
  $('send-info').textContent = `${(s.length / msg.rate).toFixed(2)} s at ${msg.rate} Hz, 16-bit mono`;
  if (sendThen === 'play') {
    if (sendAudio) sendAudio.close();
    sendAudio = new AudioContext({ sampleRate: msg.rate });
    const b = sendAudio.createBuffer(1, s.length, msg.rate);
    const ch = b.getChannelData(0);
    for (let i = 0; i < s.length; i++) ch[i] = s[i] / 32768;
    const src = sendAudio.createBufferSource();
    src.buffer = b;
    src.connect(sendAudio.destination);
    src.start();
  }
}
$('send-play').addEventListener('click', () => generate('play'));
$('send-make').addEventListener('click', () => generate('wav'));

// ---- the worker's answers ----
worker.onmessage = (e) => {
  const msg = e.data;
  if (msg.type === 'ready') {
    workerReady = true;
    setModes(msg.modes);
    setStatus('ready');
  } else if (msg.type === 'status') {
    if (msg.id === fileId) setStatus(msg.text);
  } else if (msg.type === 'file') {
    fileDone(msg);
  } else if (msg.type === 'live') {
    liveUpdate(msg);
  } else if (msg.type === 'generated') {
    generated(msg);
  } else if (msg.type === 'error') {
    setStatus('failed');
    showError('The decoder failed: ' + msg.text);
  }
};
worker.onerror = (e) => {
  setStatus('failed');
  showError('The decoder could not be loaded: ' + (e.message || 'unknown error'));
};
