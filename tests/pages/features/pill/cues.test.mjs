// The sound cues as shipped: the files the tool writes, read back with a
// parser of their own.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { cueWav } from "../../../../tools/make_cues.mjs";
import { UI_DIR } from "../../helpers.mjs";

function parse(bytes) {
    const ascii = (at) => bytes.toString("ascii", at, at + 4);
    return {
        riff: ascii(0),
        riffSize: bytes.readUInt32LE(4),
        wave: ascii(8),
        fmt: ascii(12),
        fmtSize: bytes.readUInt32LE(16),
        format: bytes.readUInt16LE(20),
        channels: bytes.readUInt16LE(22),
        rate: bytes.readUInt32LE(24),
        byteRate: bytes.readUInt32LE(28),
        align: bytes.readUInt16LE(32),
        bits: bytes.readUInt16LE(34),
        data: ascii(36),
        dataSize: bytes.readUInt32LE(40),
        samples: Array.from({ length: (bytes.length - 44) / 2 }, (_, i) => bytes.readInt16LE(44 + 2 * i)),
    };
}

for (const [name, hz] of [
    ["start", 880],
    ["done", 440],
]) {
    test(`sounds/${name}.wav: 120 ms of ${hz} Hz at peak 614, as the tool writes it`, () => {
        const bytes = readFileSync(`${UI_DIR}sounds/${name}.wav`);
        assert.ok(bytes.equals(cueWav(hz)), "the committed file is not what the tool writes");
        const wav = parse(bytes);
        assert.deepEqual(
            { ...wav, samples: undefined },
            {
                riff: "RIFF", riffSize: 36 + 5292 * 2, wave: "WAVE", fmt: "fmt ", fmtSize: 16, format: 1, channels: 1,
                rate: 44100, byteRate: 88200, align: 2, bits: 16, data: "data", dataSize: 5292 * 2, samples: undefined,
            },
        );
        assert.equal(bytes.length, 44 + 5292 * 2);
        assert.equal(wav.samples.length, 5292);
        assert.equal(Math.max(...wav.samples.map(Math.abs)), 614);
        assert.equal(wav.samples[0], 0, "no fade, no offset: it starts at the zero of the sine");
        const peakDb = 20 * Math.log10(614 / 32768);
        assert.ok(Math.abs(peakDb - -34.5) < 0.1, `${peakDb} dBFS`);
        // Upward zero crossings over 0.12 s count the cycles.
        let ups = 0;
        for (let i = 1; i < wav.samples.length; i += 1) if (wav.samples[i - 1] < 0 && wav.samples[i] >= 0) ups += 1;
        assert.ok(Math.abs(ups / 0.12 - hz) < 10, `${ups / 0.12} Hz`);
        // No fade: the last full cycle is as loud as the first.
        const period = Math.round(44100 / hz);
        const peakOf = (from) => Math.max(...wav.samples.slice(from, from + period).map(Math.abs));
        assert.ok(peakOf(5292 - period) >= 612 && peakOf(0) >= 612);
    });
}
