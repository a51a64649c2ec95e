// One-off maker of the voice-activity reference scores: runs the weights file
// through ONNX Runtime with the same frame mapping as audio/vad.cpp and writes
// one score per 256-sample frame. Only needed when the fixture changes; the
// build and the tests never run it.
//
//   cd "$(mktemp -d)" && npm install onnxruntime-node@1.23.2
//   node /path/to/tools/vad_reference.mjs WEIGHTS.onnx FIXTURE.wav OUT.scores
//
// Mapping: the model scores 512-sample windows with the 64 samples before the
// window as context. Frame k (256 samples) is scored by the window that ends
// with it (frames k-1 and k, zeros before the start), and the recurrent state
// runs on from frame to frame.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const require = createRequire(path.join(process.cwd(), 'resolve-here.js'));
const ort = require('onnxruntime-node');

const [weights, wavPath, outPath] = process.argv.slice(2);
if (!weights || !wavPath || !outPath) {
  console.error('usage: vad_reference.mjs WEIGHTS.onnx FIXTURE.wav OUT.scores');
  process.exit(2);
}

function readPcm16Mono(file) {
  const b = readFileSync(file);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error('not a WAV file');
  let pos = 12;
  let fmt = null;
  while (pos + 8 <= b.length) {
    const id = b.toString('ascii', pos, pos + 4);
    const size = b.readUInt32LE(pos + 4);
    const body = pos + 8;
    if (id === 'fmt ') {
      fmt = { format: b.readUInt16LE(body), channels: b.readUInt16LE(body + 2), rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      if (!fmt || fmt.format !== 1 || fmt.channels !== 1 || fmt.rate !== 16000 || fmt.bits !== 16) throw new Error('want 16 kHz mono 16-bit PCM');
      const n = Math.floor(size / 2);
      const out = new Int16Array(n);
      for (let i = 0; i < n; i++) out[i] = b.readInt16LE(body + 2 * i);
      return out;
    }
    pos = body + size + (size & 1);
  }
  throw new Error('no data chunk');
}

const FRAME = 256, WINDOW = 512, CONTEXT = 64;
const samples = readPcm16Mono(wavPath);
const session = await ort.InferenceSession.create(weights);
const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]));
const state = new Float32Array(2 * 128);
const at = (i) => (i >= 0 && i < samples.length ? samples[i] / 32768 : 0);

const lines = [];
const frames = Math.floor(samples.length / FRAME);
for (let k = 0; k < frames; k++) {
  const start = (k + 1) * FRAME - WINDOW;  // the window ends with frame k
  const input = new Float32Array(CONTEXT + WINDOW);
  for (let i = 0; i < CONTEXT + WINDOW; i++) input[i] = at(start - CONTEXT + i);
  const r = await session.run({
    input: new ort.Tensor('float32', input, [1, input.length]),
    state: new ort.Tensor('float32', state, [2, 1, 128]),
    sr,
  });
  state.set(r.stateN.data);
  lines.push(r.output.data[0].toFixed(6));
}
writeFileSync(outPath, lines.join('\n') + '\n');
console.log(`${frames} frames scored`);
