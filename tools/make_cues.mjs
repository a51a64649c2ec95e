// Writes the two sound cues the pill plays, ui/sounds/start.wav and
// ui/sounds/done.wav: 120 ms of a steady sine tone at amplitude 614 of 32767
// (about -34.5 dBFS), 880 Hz for the start of a dictation and 440 Hz for its
// end, with no fade; RIFF/WAVE, 16-bit PCM, one channel, 44,100 Hz. Run it
// after changing the tones and commit the files:
//   node tools/make_cues.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const RATE = 44_100;
export const FRAMES = 5_292; // 120 ms
export const AMPLITUDE = 614;
export const CUES = { start: 880, done: 440 };

/** One cue's file: the 44-byte header, then the samples, little-endian. */
export function cueWav(hz) {
    const data = FRAMES * 2;
    const out = Buffer.alloc(44 + data);
    out.write("RIFF", 0, "ascii");
    out.writeUInt32LE(36 + data, 4);
    out.write("WAVE", 8, "ascii");
    out.write("fmt ", 12, "ascii");
    out.writeUInt32LE(16, 16); // the format chunk's size
    out.writeUInt16LE(1, 20); // PCM
    out.writeUInt16LE(1, 22); // one channel
    out.writeUInt32LE(RATE, 24);
    out.writeUInt32LE(RATE * 2, 28); // bytes per second
    out.writeUInt16LE(2, 32); // bytes per frame
    out.writeUInt16LE(16, 34); // bits per sample
    out.write("data", 36, "ascii");
    out.writeUInt32LE(data, 40);
    for (let n = 0; n < FRAMES; n += 1) {
        out.writeInt16LE(Math.round(AMPLITUDE * Math.sin((2 * Math.PI * hz * n) / RATE)), 44 + 2 * n);
    }
    return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const dir = fileURLToPath(new URL("../ui/sounds/", import.meta.url));
    for (const [name, hz] of Object.entries(CUES)) writeFileSync(`${dir}${name}.wav`, cueWav(hz));
}
