// The only way a page puts text on the clipboard: through the core's marked
// write, which keeps it out of clipboard history, sync and monitors. There is
// no fallback to the browser's own clipboard, which would write unmarked text.

import { CMD_COPY_TO_CLIPBOARD, getBridge, invoke, type Bridge } from "./ipc.js";

export async function copyText(text: string, bridge: Bridge | null = getBridge()): Promise<void> {
    if (!bridge) throw new Error("clipboard unavailable");
    await invoke(CMD_COPY_TO_CLIPBOARD, { text }, bridge);
}
