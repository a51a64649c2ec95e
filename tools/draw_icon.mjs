// Draws ui/images/icon.png, the program's mark: a saffron studio microphone on a
// stand, three sound-wave arcs at its upper right and the initial in white on
// its head, 128 x 128 on a transparent background. Run it after changing the
// drawing and commit the PNG:
//   node tools/draw_icon.mjs
// It renders through Debian's chromium (playwright-core drives it).
import { writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const SVG = `
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="saffron" gradientUnits="userSpaceOnUse" x1="14" y1="6" x2="112" y2="122">
      <stop offset="0" stop-color="#e8650a"/>
      <stop offset="1" stop-color="#f5a623"/>
    </linearGradient>
    <linearGradient id="head" gradientUnits="userSpaceOnUse" x1="30" y1="8" x2="80" y2="76">
      <stop offset="0" stop-color="#e35d08"/>
      <stop offset="1" stop-color="#f49a1e"/>
    </linearGradient>
  </defs>
  <g fill="none" stroke="url(#saffron)" stroke-linecap="round" stroke-linejoin="round">
    <!-- holder, stem and base -->
    <path d="M22 50v4a30 30 0 0 0 60 0v-4" stroke-width="7"/>
    <path d="M52 84v18" stroke-width="7"/>
    <path d="M32 110h40" stroke-width="8"/>
    <!-- sound waves -->
    <path d="M91 22a22 22 0 0 1 0 26" stroke-width="6"/>
    <path d="M100 12a36 36 0 0 1 0 46" stroke-width="6" opacity="0.8"/>
    <path d="M109 3a50 50 0 0 1 0 64" stroke-width="6" opacity="0.6"/>
  </g>
  <!-- head -->
  <rect x="31" y="8" width="42" height="68" rx="21" fill="url(#head)"/>
  <rect x="31" y="8" width="42" height="68" rx="21" fill="none" stroke="#ffffff" stroke-opacity="0.22" stroke-width="2"/>
  <!-- the initial -->
  <path d="M42 27h20L42 55h20" fill="none" stroke="#ffffff" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/>
</svg>`;

const out = fileURLToPath(new URL("../ui/images/icon.png", import.meta.url));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
    const page = await browser.newPage({ viewport: { width: 128, height: 128 }, deviceScaleFactor: 1 });
    await page.setContent(`<!doctype html><html><body style="margin:0;background:transparent">${SVG}</body></html>`);
    const png = await page.locator("svg").screenshot({ omitBackground: true });
    await writeFile(out, png);
    console.log(`wrote ${out} (${png.length} bytes)`);
} finally {
    await browser.close();
}
