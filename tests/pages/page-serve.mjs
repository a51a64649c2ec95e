// Serves ui/ to headless Chromium under the program's content-security policy
// on a made-up origin (no port is opened), for the screenshot scripts.
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const UI = fileURLToPath(new URL("../../ui/", import.meta.url));
export const ORIGIN = "http://zelmapp.localhost";
export const POLICY =
    "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; " +
    "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost; " +
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
const TYPES = {
    ".html": "text/html",
    ".css": "text/css",
    ".js": "text/javascript",
    ".png": "image/png",
    ".woff2": "font/woff2",
    ".svg": "image/svg+xml",
    ".map": "application/json",
};

/** A Playwright route handler: files of ui/, the pages with the policy, 404 for the rest. */
export async function serve(route) {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    let path = decodeURIComponent(url.pathname).replace(/^\/+/, "") || "index.html";
    path = normalize(path);
    if (path.startsWith("..")) return route.fulfill({ status: 404, body: "" });
    try {
        const body = await readFile(join(UI, path));
        const headers = { "content-type": TYPES[extname(path)] ?? "application/octet-stream" };
        if (path.endsWith(".html")) headers["content-security-policy"] = POLICY;
        return route.fulfill({ status: 200, headers, body });
    } catch {
        return route.fulfill({ status: 404, body: "" });
    }
}
