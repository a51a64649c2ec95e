// The page side of the boundary with the core. Pages reach the core only
// through named commands (one reply or one rejection per call) and hear from
// it only through named events. This module is the only one that touches the
// bridge object the page host injects; every other module imports the names,
// the payload types and the helpers from here.

// ---------------------------------------------------------------------------
// The bridge

/** The global under which the page host injects the bridge. */
export const BRIDGE_GLOBAL = "__ZELMAPP__";

/** Removes an event handler or window listener again. */
export type Unlisten = () => void;

/** One event as a handler receives it. The payload may be null or absent for
 *  every event, so a handler cannot read a field without checking first. */
export interface BridgeEvent<P> {
    event: string;
    payload?: P | null;
    id: number;
}

export interface PhysicalPosition {
    x: number;
    y: number;
}

export interface PhysicalSize {
    width: number;
    height: number;
}

/** The display a window is on, in physical pixels. */
export interface Monitor {
    position: PhysicalPosition;
    size: PhysicalSize;
}

export type WindowLabel = "main" | "help" | "notes" | "overlay" | "failure";

/** The window the page is shown in. Which operations a window may use is
 *  fixed by its page permissions; a refused call rejects. */
export interface BridgeWindow {
    readonly label: WindowLabel;
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    isMaximized(): Promise<boolean>;
    close(): Promise<void>;
    startDragging(): Promise<void>;
    outerPosition(): Promise<PhysicalPosition>;
    scaleFactor(): Promise<number>;
    onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten>;
    onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten>;
    onCloseRequested(handler: () => void): Promise<Unlisten>;
}

/** What the page host injects as `window.__ZELMAPP__`. */
export interface Bridge {
    /** Sends a command; resolves with the reply, rejects with the rejection value. */
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    /** Registers a handler. Registration is itself a request to the core and
     *  completes later: an event sent before it completes is lost. */
    listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<Unlisten>;
    /** Hands a URL to the system's default handler (the link opener). */
    openUrl(url: string): Promise<void>;
    readonly window: BridgeWindow;
    currentMonitor(): Promise<Monitor | null>;
    /** Plays one of the page's own cue files ("sounds/start.wav") through the
     *  host, in place of the cue it is playing; resolves once it is handed
     *  over. Present only where the host plays cues itself (Linux, whose
     *  view's media player starts its first play late), and refused to every
     *  page but the pill's. */
    playCue?(path: string): Promise<void>;
    /** Tells the host the outline the window's page draws, in the window's
     *  device pixels: on a screen that no compositor blends, the host cuts a
     *  see-through window to it. Present only where the host cuts windows
     *  (Linux), and refused to every page but the pill's. */
    setOutline?(boxes: OutlineBox[]): Promise<void>;
}

/** One rounded box a see-through window's page draws, in device pixels. */
export interface OutlineBox {
    x: number;
    y: number;
    width: number;
    height: number;
    radius: number;
}

/** Raised by the wrappers below when the page runs without the bridge (a page
 *  opened in a plain browser, or one the host has not prepared yet). */
export class BridgeMissingError extends Error {
    constructor() {
        super("the page bridge is not available");
        this.name = "BridgeMissingError";
    }
}

/** What the main window's head script asked before the pages started
 *  (features/settings/first-reads.js): each answer taken once, each
 *  registration shared while the pages start; null when there is none. */
interface FirstAnswers {
    takeRead(cmd: string): Promise<unknown> | null;
    takeListen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<Unlisten> | null;
}
export const FIRST_ANSWERS_GLOBAL = "__ZELMAPP_FIRST__";
const withFirstAnswers = new WeakMap<object, Bridge>();

/** The injected bridge, or null outside the program. Every call site checks.
 *  Where the head asked the page's first reads, the bridge hands those
 *  answers out first. */
export function getBridge(host: object = globalThis): Bridge | null {
    const candidate = (host as Record<string, unknown>)[BRIDGE_GLOBAL];
    if (candidate === null || typeof candidate !== "object") return null;
    const b = candidate as Partial<Bridge>;
    if (typeof b.invoke !== "function" || typeof b.listen !== "function") return null;
    const first = (host as Record<string, unknown>)[FIRST_ANSWERS_GLOBAL] as FirstAnswers | undefined;
    if (first === undefined || first === null) return candidate as Bridge;
    let wrapped = withFirstAnswers.get(candidate);
    if (wrapped === undefined) {
        const bridge = candidate as Bridge;
        wrapped = Object.freeze(
            Object.create(bridge, {
                invoke: {
                    value: (cmd: string, args?: Record<string, unknown>) =>
                        (args === undefined ? first.takeRead(cmd) : null) ?? (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args)),
                },
                listen: {
                    value: (event: string, handler: (event: BridgeEvent<unknown>) => void) =>
                        first.takeListen(event, handler) ?? bridge.listen(event, handler),
                },
            }),
        ) as Bridge;
        withFirstAnswers.set(candidate, wrapped);
    }
    return wrapped;
}

/** Sends a command by name. A command without parameters is sent without an
 *  argument object. */
export function invoke<T = unknown>(
    cmd: CommandName,
    args?: Record<string, unknown>,
    bridge: Bridge | null = getBridge(),
): Promise<T> {
    if (!bridge) return Promise.reject(new BridgeMissingError());
    try {
        const reply = args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args);
        return Promise.resolve(reply) as Promise<T>;
    } catch (e) {
        return Promise.reject(e);
    }
}

/** Registers a handler for one of the core's events; resolves once the
 *  registration has completed. */
export function listen<E extends EventName>(
    event: E,
    handler: (event: BridgeEvent<EventPayloads[E]>) => void,
    bridge: Bridge | null = getBridge(),
): Promise<Unlisten> {
    if (!bridge) return Promise.reject(new BridgeMissingError());
    try {
        return Promise.resolve(bridge.listen(event, handler as (event: BridgeEvent<unknown>) => void));
    } catch (e) {
        return Promise.reject(e);
    }
}

/** Hands a URL, exactly as written, to the link opener. */
export function openUrl(url: string, bridge: Bridge | null = getBridge()): Promise<void> {
    if (!bridge || typeof bridge.openUrl !== "function") return Promise.reject(new BridgeMissingError());
    try {
        return Promise.resolve(bridge.openUrl(url));
    } catch (e) {
        return Promise.reject(e);
    }
}

/** The window this page is shown in, or null without the bridge. */
export function currentWindow(bridge: Bridge | null = getBridge()): BridgeWindow | null {
    if (!bridge || bridge.window === null || typeof bridge.window !== "object") return null;
    return bridge.window;
}

/** The display the window is on; null where the platform cannot say or the
 *  bridge is absent. */
export async function currentMonitor(bridge: Bridge | null = getBridge()): Promise<Monitor | null> {
    if (!bridge || typeof bridge.currentMonitor !== "function") return null;
    return (await bridge.currentMonitor()) ?? null;
}

/** The host's own cue player, or null where the page plays its cues itself. */
export function hostCuePlayer(bridge: Bridge | null = getBridge()): ((path: string) => Promise<void>) | null {
    if (!bridge || typeof bridge.playCue !== "function") return null;
    const play = bridge.playCue.bind(bridge);
    return (path) => {
        try {
            return Promise.resolve(play(path));
        } catch (e) {
            return Promise.reject(e);
        }
    };
}

// ---------------------------------------------------------------------------
// Commands: one constant per command of the core's command table, under the
// name the table gives it.

// Application shell: diagnostics, help, routes, text focus
export const CMD_GET_DIAGNOSTIC_SUMMARY = "get_diagnostic_summary";
export const CMD_SAVE_DIAGNOSTIC_FILE = "save_diagnostic_file";
export const CMD_OPEN_HELP = "open_help";
export const CMD_OPEN_MAIN_WINDOW = "open_main_window";
export const CMD_TAKE_PENDING_ROUTE = "take_pending_route";
export const CMD_SET_MAIN_WINDOW_TEXT_FOCUS = "set_main_window_text_focus";

// Settings and preferences
export const CMD_GET_SETTINGS = "get_settings";
export const CMD_GET_SAVE_BANNER = "get_save_banner";
export const CMD_GET_APP_VERSION = "get_app_version";
export const CMD_GET_BUILD_ID = "get_build_id";
export const CMD_GET_BUILD_FEATURES = "get_build_features";
export const CMD_GET_NETWORK_HOSTS = "get_network_hosts";
export const CMD_GET_DISK_LEFTOVERS = "get_disk_leftovers";
export const CMD_GET_DATA_DIR = "get_data_dir";
export const CMD_OPEN_DATA_DIR = "open_data_dir";
export const CMD_OPEN_NOTICES_FOLDER = "open_notices_folder";
export const CMD_GET_OPEN_SOURCE_NOTICES = "get_open_source_notices";
export const CMD_SET_ONBOARDING_SEEN = "set_onboarding_seen";
export const CMD_GET_LAUNCH_AT_LOGIN_STATE = "get_launch_at_login_state";
export const CMD_SET_LAUNCH_AT_LOGIN = "set_launch_at_login";
export const CMD_SET_OPEN_WINDOW_SHORTCUT = "set_open_window_shortcut";
export const CMD_SET_SHORTCUT = "set_shortcut";
export const CMD_GET_OPEN_WINDOW_SHORTCUT_ACTIVE = "get_open_window_shortcut_active";

// Audio capture and the microphone test
export const CMD_LIST_INPUT_DEVICES = "list_input_devices";
export const CMD_SET_INPUT_DEVICE = "set_input_device";
export const CMD_SET_SILENCE_MS = "set_silence_ms";
export const CMD_SET_SOUNDS_ENABLED = "set_sounds_enabled";
export const CMD_START_MIC_TEST = "start_mic_test";
export const CMD_STOP_MIC_TEST = "stop_mic_test";
export const CMD_SET_CONTINUOUS_LISTENING = "set_continuous_listening";

// Speech models and recognition
export const CMD_LIST_MODELS = "list_models";
export const CMD_LIST_MODEL_CATALOG = "list_model_catalog";
export const CMD_DOWNLOAD_MODEL = "download_model";
export const CMD_MODEL_DOWNLOAD_IN_PROGRESS = "model_download_in_progress";
export const CMD_DELETE_MODEL = "delete_model";
export const CMD_OPEN_MODELS_DIR = "open_models_dir";
export const CMD_SET_MODEL = "set_model";
export const CMD_GET_MODEL_STATUS = "get_model_status";
export const CMD_CHECK_MODEL_MEMORY = "check_model_memory";
export const CMD_SET_LANGUAGE = "set_language";
export const CMD_GET_PREVIEW_MODEL_STATE = "get_preview_model_state";
export const CMD_DOWNLOAD_PREVIEW_MODEL = "download_preview_model";
export const CMD_CANCEL_PREVIEW_MODEL_DOWNLOAD = "cancel_preview_model_download";
export const CMD_REMOVE_PREVIEW_MODEL = "remove_preview_model";

// Dictation sessions
export const CMD_START_LISTENING = "start_listening";
export const CMD_STOP_LISTENING = "stop_listening";
export const CMD_CANCEL_LISTENING = "cancel_listening";
export const CMD_GET_APP_STATE = "get_app_state";
export const CMD_SET_DICTATION_MODE = "set_dictation_mode";
export const CMD_SET_LONG_DICTATION_HOLD = "set_long_dictation_hold";

// Text transforms and the prompt library
export const CMD_GET_TRANSFORM_DEFAULTS = "get_transform_defaults";
export const CMD_SET_TRANSFORM_FLAGS = "set_transform_flags";
export const CMD_SET_FILLER_WORDS = "set_filler_words";
export const CMD_SET_BACKTRACK_TRIGGERS = "set_backtrack_triggers";
export const CMD_SET_DICTIONARY = "set_dictionary";
export const CMD_SET_SNIPPETS = "set_snippets";
export const CMD_SET_VOCABULARY = "set_vocabulary";
export const CMD_GET_APP_CHOICES = "get_app_choices";
export const CMD_PICK_APP = "pick_app";
export const CMD_SET_NO_PUNCTUATION_APPS = "set_no_punctuation_apps";
export const CMD_SET_PUNCTUATION = "set_punctuation";
export const CMD_SET_SPOKEN_PUNCTUATION = "set_spoken_punctuation";
export const CMD_GET_PROMPTS = "get_prompts";
export const CMD_SET_PROMPTS = "set_prompts";
export const CMD_SET_PROMPT_ORDER = "set_prompt_order";
export const CMD_RESET_PROMPTS = "reset_prompts";
export const CMD_RENDER_PROMPT = "render_prompt";
export const CMD_RENDER_HISTORY_PROMPT = "render_history_prompt";
export const CMD_OPEN_PROMPTS_PAGE = "open_prompts_page";

// Text delivery, notices and the failure window
export const CMD_COPY_TO_CLIPBOARD = "copy_to_clipboard";
export const CMD_SET_INJECT_MODE = "set_inject_mode";
export const CMD_SET_TRAILING_SPACE = "set_trailing_space";
export const CMD_GET_PENDING_NOTICE = "get_pending_notice";
export const CMD_CLEAR_PENDING_NOTICE = "clear_pending_notice";
export const CMD_SHOW_NOTICE_ROW = "show_notice_row";
export const CMD_GET_FAILURE_CARD = "get_failure_card";
export const CMD_RESIZE_FAILURE_WINDOW = "resize_failure_window";
export const CMD_DISMISS_FAILURE_WINDOW = "dismiss_failure_window";
export const CMD_GET_DELIVERY_ACTIVITY = "get_delivery_activity";

// The pill overlay
export const CMD_SYNC_PILL = "sync_pill";
export const CMD_PILL_RENDERED = "pill_rendered";
export const CMD_ACTIVATE_PILL_SLOT = "activate_pill_slot";
export const CMD_SET_PILL_SLOT = "set_pill_slot";
export const CMD_SET_PILL_PINNED = "set_pill_pinned";
export const CMD_NOTE_PILL_GESTURE = "note_pill_gesture";
export const CMD_SET_PILL_HIT_RECT = "set_pill_hit_rect";
export const CMD_RESET_PILL_POSITION = "reset_pill_position";
export const CMD_SET_PILL_POSITION = "set_pill_position";
export const CMD_SET_PILL_INTERACTING = "set_pill_interacting";
export const CMD_SET_SHOW_SHORTCUT_ON_PILL = "set_show_shortcut_on_pill";
export const CMD_SET_SHOW_LIVE_PREVIEW = "set_show_live_preview";

// History, recordings and usage statistics
/** The core's sentence while the newest transcripts could not be written
 *  (they are in memory only, not on disk). */
export const HISTORY_SAVE_FAILED =
    "ZelmApp could not save your latest transcripts to disk, so they are kept only until ZelmApp quits — it tries again with the next change";
/** How the core labels a recording line in a deletion's answer. */
export const RECORDINGS_LINE_LABEL = "saved recordings";
export const CMD_GET_HISTORY = "get_history";
export const CMD_GET_HISTORY_HEARD = "get_history_heard";
export const CMD_DELETE_HISTORY_ENTRY = "delete_history_entry";
export const CMD_DELETE_HISTORY_ENTRIES = "delete_history_entries";
export const CMD_CLEAR_HISTORY = "clear_history";
export const CMD_SET_HISTORY_ENTRY_NAME = "set_history_entry_name";
export const CMD_SAVE_HISTORY_AS_NOTES = "save_history_as_notes";
export const CMD_SET_HISTORY_SIZE = "set_history_size";
export const CMD_SET_HISTORY_UNLIMITED = "set_history_unlimited";
export const CMD_SET_PERSIST_HISTORY = "set_persist_history";
export const CMD_REVEAL_HISTORY_FILE = "reveal_history_file";
export const CMD_GET_HISTORY_DISK_WARNING = "get_history_disk_warning";
export const CMD_COPY_NOTICE_TEXT = "copy_notice_text";
export const CMD_SET_SAVE_RECORDINGS = "set_save_recordings";
export const CMD_GET_RECORDINGS_USAGE = "get_recordings_usage";
export const CMD_GET_HISTORY_RECORDINGS = "get_history_recordings";
export const CMD_DELETE_HISTORY_RECORDING = "delete_history_recording";
export const CMD_DELETE_SELECTED_RECORDINGS = "delete_selected_recordings";
export const CMD_PREVIEW_RECORDINGS_CLEANUP = "preview_recordings_cleanup";
export const CMD_OPEN_RECORDINGS_DIR = "open_recordings_dir";
export const CMD_EXPORT_RECORDING = "export_recording";
export const CMD_READ_RECORDING = "read_recording";
export const CMD_GET_STATS = "get_stats";
export const CMD_SET_STATS_ENABLED = "set_stats_enabled";
export const CMD_SET_TYPING_BASELINE_WPM = "set_typing_baseline_wpm";
export const CMD_RESET_STATS = "reset_stats";
export const CMD_ACKNOWLEDGE_MILESTONE = "acknowledge_milestone";
export const CMD_SAVE_STATS_CARD = "save_stats_card";

// The notes pad
export const CMD_GET_NOTES = "get_notes";
export const CMD_SAVE_NOTE = "save_note";
export const CMD_DELETE_NOTE = "delete_note";
export const CMD_SET_NOTE_PINNED = "set_note_pinned";
export const CMD_OPEN_NOTES_WINDOW = "open_notes_window";
export const CMD_TAKE_PENDING_NOTE = "take_pending_note";
export const CMD_OPEN_NOTES_DIR = "open_notes_dir";
export const CMD_PICK_NOTES_DIR = "pick_notes_dir";
export const CMD_SET_NOTES_DIR = "set_notes_dir";
export const CMD_SET_NOTES_UNSAVED = "set_notes_unsaved";

// Updates
export const CMD_CHECK_FOR_UPDATE = "check_for_update";
export const CMD_DOWNLOAD_UPDATE = "download_update";
export const CMD_INSTALL_UPDATE = "install_update";
export const CMD_GET_UPDATE_STATE = "get_update_state";
export const CMD_GET_UPDATE_CHANNEL = "get_update_channel";
export const CMD_SET_UPDATE_AUTO_CHECK = "set_update_auto_check";

/** Every command, in one list, so that a test can hold it against the core's table. */
export const ALL_COMMANDS = [
    CMD_GET_DIAGNOSTIC_SUMMARY,
    CMD_SAVE_DIAGNOSTIC_FILE,
    CMD_OPEN_HELP,
    CMD_OPEN_MAIN_WINDOW,
    CMD_TAKE_PENDING_ROUTE,
    CMD_SET_MAIN_WINDOW_TEXT_FOCUS,
    CMD_GET_SETTINGS,
    CMD_GET_SAVE_BANNER,
    CMD_GET_APP_VERSION,
    CMD_GET_BUILD_ID,
    CMD_GET_BUILD_FEATURES,
    CMD_GET_NETWORK_HOSTS,
    CMD_GET_DISK_LEFTOVERS,
    CMD_GET_DATA_DIR,
    CMD_OPEN_DATA_DIR,
    CMD_OPEN_NOTICES_FOLDER,
    CMD_GET_OPEN_SOURCE_NOTICES,
    CMD_SET_ONBOARDING_SEEN,
    CMD_GET_LAUNCH_AT_LOGIN_STATE,
    CMD_SET_LAUNCH_AT_LOGIN,
    CMD_SET_OPEN_WINDOW_SHORTCUT,
    CMD_SET_SHORTCUT,
    CMD_GET_OPEN_WINDOW_SHORTCUT_ACTIVE,
    CMD_LIST_INPUT_DEVICES,
    CMD_SET_INPUT_DEVICE,
    CMD_SET_SILENCE_MS,
    CMD_SET_SOUNDS_ENABLED,
    CMD_START_MIC_TEST,
    CMD_STOP_MIC_TEST,
    CMD_SET_CONTINUOUS_LISTENING,
    CMD_LIST_MODELS,
    CMD_LIST_MODEL_CATALOG,
    CMD_DOWNLOAD_MODEL,
    CMD_MODEL_DOWNLOAD_IN_PROGRESS,
    CMD_DELETE_MODEL,
    CMD_OPEN_MODELS_DIR,
    CMD_SET_MODEL,
    CMD_GET_MODEL_STATUS,
    CMD_CHECK_MODEL_MEMORY,
    CMD_SET_LANGUAGE,
    CMD_GET_PREVIEW_MODEL_STATE,
    CMD_DOWNLOAD_PREVIEW_MODEL,
    CMD_CANCEL_PREVIEW_MODEL_DOWNLOAD,
    CMD_REMOVE_PREVIEW_MODEL,
    CMD_START_LISTENING,
    CMD_STOP_LISTENING,
    CMD_CANCEL_LISTENING,
    CMD_GET_APP_STATE,
    CMD_SET_DICTATION_MODE,
    CMD_SET_LONG_DICTATION_HOLD,
    CMD_GET_TRANSFORM_DEFAULTS,
    CMD_SET_TRANSFORM_FLAGS,
    CMD_SET_FILLER_WORDS,
    CMD_SET_BACKTRACK_TRIGGERS,
    CMD_SET_DICTIONARY,
    CMD_SET_SNIPPETS,
    CMD_SET_VOCABULARY,
    CMD_GET_APP_CHOICES,
    CMD_PICK_APP,
    CMD_SET_NO_PUNCTUATION_APPS,
    CMD_SET_PUNCTUATION,
    CMD_SET_SPOKEN_PUNCTUATION,
    CMD_GET_PROMPTS,
    CMD_SET_PROMPTS,
    CMD_SET_PROMPT_ORDER,
    CMD_RESET_PROMPTS,
    CMD_RENDER_PROMPT,
    CMD_RENDER_HISTORY_PROMPT,
    CMD_OPEN_PROMPTS_PAGE,
    CMD_COPY_TO_CLIPBOARD,
    CMD_SET_INJECT_MODE,
    CMD_SET_TRAILING_SPACE,
    CMD_GET_PENDING_NOTICE,
    CMD_CLEAR_PENDING_NOTICE,
    CMD_SHOW_NOTICE_ROW,
    CMD_GET_FAILURE_CARD,
    CMD_RESIZE_FAILURE_WINDOW,
    CMD_DISMISS_FAILURE_WINDOW,
    CMD_GET_DELIVERY_ACTIVITY,
    CMD_SYNC_PILL,
    CMD_PILL_RENDERED,
    CMD_ACTIVATE_PILL_SLOT,
    CMD_SET_PILL_SLOT,
    CMD_SET_PILL_PINNED,
    CMD_NOTE_PILL_GESTURE,
    CMD_SET_PILL_HIT_RECT,
    CMD_RESET_PILL_POSITION,
    CMD_SET_PILL_POSITION,
    CMD_SET_PILL_INTERACTING,
    CMD_SET_SHOW_SHORTCUT_ON_PILL,
    CMD_SET_SHOW_LIVE_PREVIEW,
    CMD_GET_HISTORY,
    CMD_GET_HISTORY_HEARD,
    CMD_DELETE_HISTORY_ENTRY,
    CMD_DELETE_HISTORY_ENTRIES,
    CMD_CLEAR_HISTORY,
    CMD_SET_HISTORY_ENTRY_NAME,
    CMD_SAVE_HISTORY_AS_NOTES,
    CMD_SET_HISTORY_SIZE,
    CMD_SET_HISTORY_UNLIMITED,
    CMD_SET_PERSIST_HISTORY,
    CMD_REVEAL_HISTORY_FILE,
    CMD_GET_HISTORY_DISK_WARNING,
    CMD_COPY_NOTICE_TEXT,
    CMD_SET_SAVE_RECORDINGS,
    CMD_GET_RECORDINGS_USAGE,
    CMD_GET_HISTORY_RECORDINGS,
    CMD_DELETE_HISTORY_RECORDING,
    CMD_DELETE_SELECTED_RECORDINGS,
    CMD_PREVIEW_RECORDINGS_CLEANUP,
    CMD_OPEN_RECORDINGS_DIR,
    CMD_EXPORT_RECORDING,
    CMD_READ_RECORDING,
    CMD_GET_STATS,
    CMD_SET_STATS_ENABLED,
    CMD_SET_TYPING_BASELINE_WPM,
    CMD_RESET_STATS,
    CMD_ACKNOWLEDGE_MILESTONE,
    CMD_SAVE_STATS_CARD,
    CMD_GET_NOTES,
    CMD_SAVE_NOTE,
    CMD_DELETE_NOTE,
    CMD_SET_NOTE_PINNED,
    CMD_OPEN_NOTES_WINDOW,
    CMD_TAKE_PENDING_NOTE,
    CMD_OPEN_NOTES_DIR,
    CMD_PICK_NOTES_DIR,
    CMD_SET_NOTES_DIR,
    CMD_SET_NOTES_UNSAVED,
    CMD_CHECK_FOR_UPDATE,
    CMD_DOWNLOAD_UPDATE,
    CMD_INSTALL_UPDATE,
    CMD_GET_UPDATE_STATE,
    CMD_GET_UPDATE_CHANNEL,
    CMD_SET_UPDATE_AUTO_CHECK,
] as const;

export type CommandName = (typeof ALL_COMMANDS)[number];

// ---------------------------------------------------------------------------
// Events: every name is "zelmapp://" and a kebab-case name. Sent to every
// window unless noted.

export const EV_STATE = "zelmapp://state";
export const EV_TRANSCRIPTION = "zelmapp://transcription";
export const EV_INJECT_ERROR = "zelmapp://inject-error";
export const EV_VAD = "zelmapp://vad";
export const EV_MIC_LEVEL = "zelmapp://mic-level";
export const EV_PILL = "zelmapp://pill";
/** Addressed to the overlay window. Addressing is not privacy: no other page
 *  listens for it, and no page logs, stores or copies its text. */
export const EV_LIVE_CAPTION = "zelmapp://live-caption";
export const EV_SOUND_CUE = "zelmapp://sound-cue";
export const EV_QUICK_SETTINGS_CHANGED = "zelmapp://quick-settings-changed";
export const EV_MODEL_DOWNLOAD_PROGRESS = "zelmapp://model-download-progress";
export const EV_MODEL_READY = "zelmapp://model-ready";
export const EV_PREVIEW_DOWNLOAD = "zelmapp://preview-model-download";
export const EV_HISTORY_CHANGED = "zelmapp://history-changed";
export const EV_RECORDING_SAVED = "zelmapp://recording-saved";
export const EV_STAGING_LEFTOVERS = "zelmapp://staging-leftovers";
export const EV_VAULT_LOADED = "zelmapp://vault-loaded";
export const EV_OPEN_NOTE = "zelmapp://open-note";
export const EV_NOTE_DELETED = "zelmapp://note-deleted";
export const EV_DELIVERY_ACTIVITY = "zelmapp://delivery-activity";
export const EV_NAVIGATE = "zelmapp://navigate";
export const EV_NOTICE = "zelmapp://notice";
export const EV_SETTINGS_SAVE_FAILED = "zelmapp://settings-save-failed";
export const EV_SETTINGS_SAVE_OK = "zelmapp://settings-save-ok";
export const EV_LAUNCH_AT_LOGIN_SETTLED = "zelmapp://launch-at-login-settled";
export const EV_UPDATE_STATE_CHANGED = "zelmapp://update-state-changed";
export const EV_FAILURE_CARD = "zelmapp://failure-card";

/** Every event, in one list, so that a test can hold it against what the core sends. */
export const ALL_EVENTS = [
    EV_STATE,
    EV_TRANSCRIPTION,
    EV_INJECT_ERROR,
    EV_VAD,
    EV_MIC_LEVEL,
    EV_PILL,
    EV_LIVE_CAPTION,
    EV_SOUND_CUE,
    EV_QUICK_SETTINGS_CHANGED,
    EV_MODEL_DOWNLOAD_PROGRESS,
    EV_MODEL_READY,
    EV_PREVIEW_DOWNLOAD,
    EV_HISTORY_CHANGED,
    EV_RECORDING_SAVED,
    EV_STAGING_LEFTOVERS,
    EV_VAULT_LOADED,
    EV_OPEN_NOTE,
    EV_NOTE_DELETED,
    EV_DELIVERY_ACTIVITY,
    EV_NAVIGATE,
    EV_NOTICE,
    EV_SETTINGS_SAVE_FAILED,
    EV_SETTINGS_SAVE_OK,
    EV_LAUNCH_AT_LOGIN_SETTLED,
    EV_UPDATE_STATE_CHANGED,
    EV_FAILURE_CARD,
] as const;

export type EventName = (typeof ALL_EVENTS)[number];

// ---------------------------------------------------------------------------
// Payloads: mirrors of the core's records under the core's names. Field names
// are the core's snake_case names; a value the core may lack travels as null;
// enumerations travel as lower-case or kebab-case strings.

/** The dictation state as the status row shows it. */
export type AppState = "idle" | "listening" | "thinking" | "typing";

/** Where the program keeps its data, as `get_data_dir` answers. */
export interface DataPaths {
    data_dir: string;
    notes_dir: string;
    history_file: string;
    models_dir: string;
}

export interface StatePayload {
    state: AppState;
    /** The dictation the transition belongs to; session ids only grow. */
    session_id: number;
}

export interface TranscriptionPayload {
    /** The dictation's final text. */
    text: string;
    /** Milliseconds from the end of listening to the text being ready. */
    elapsed_ms: number;
    session_id: number;
}

export interface InjectErrorPayload {
    session_id: number;
    /** One sentence for the user; never written to the console. */
    error: string;
}

export interface VadEventPayload {
    /** Whether the frame scored as speech. */
    speech: boolean;
    /** The frame's level, about 0 to 1; null when it was not a finite number. */
    level: number | null;
    session_id: number;
}

export interface MicLevelPayload {
    /** 0..1 the level heard since the previous event; negative when the
     *  microphone could not be opened or started. */
    level: number;
}

export type PresencePolicy = "summoned" | "pinned";
export type KeycapPolicy = "shown" | "hidden";
export type SilencePolicy = "stops-on-silence" | "keep-listening";
// "no-model": no model is loading and none is loaded; the face carries the reason.
export type StartAvailability = "ready" | "model-loading" | "no-model";
export type RestExtent = "collapsed" | "expanded";
export type SlotAction = "open-zelmpad";
export type SessionPhase =
    | "starting"
    | "awaiting"
    | "nosignal"
    | "listening"
    | "holding"
    | "disconnected"
    | "disconnected-typing"
    | "transcribing"
    | "typing"
    | "finalizing";
export type SessionCutoff = "silence" | "explicit-stop";
export type StopReason = "auto" | "explicit" | "cancel";
export type SessionOutcome = "delivered" | "nothing-heard" | "no-sound" | "unconfirmed" | "problem";

/** The dictation chord as last registered, or none granted. */
export type ShortcutStatus = { status: "registered"; keys: string[] } | { status: "unavailable" };

export interface DeliveryIssue {
    /** A sentence about a delivery problem of the dictation on screen. */
    message: string;
}

export interface MicFallback {
    /** The microphone the user chose, as the settings name it. */
    chosen: string;
    /** The microphone that opened instead; null when it would not describe itself. */
    using: string | null;
}

export type PillFace =
    | {
          face: "rest";
          start: StartAvailability;
          start_reason?: string;
          shortcut: ShortcutStatus;
          slot: SlotAction | null;
          extent: RestExtent;
          /** The pinned pill's one short highlight after a summon. */
          attention: boolean;
          /** Up only because the user summoned an unpinned pill. */
          peeked: boolean;
      }
    | {
          face: "session";
          session_id: number;
          phase: SessionPhase;
          cutoff: SessionCutoff;
          shortcut: ShortcutStatus;
          issue: DeliveryIssue | null;
          fallback: MicFallback | null;
          /** The next dictation is already recording behind this one. */
          queued: boolean;
      }
    | {
          face: "result";
          session_id: number;
          reason: StopReason;
          outcome: SessionOutcome;
      };

/** Everything the pill shows. `revision` rises only when the content changes. */
export interface PillSnapshot {
    revision: number;
    presence: PresencePolicy;
    keycaps: KeycapPolicy;
    /** The mode of the next dictation; the settings page reads it. */
    silence: SilencePolicy;
    face: PillFace;
}

/** The live caption: unlike every other payload its keys are camelCase. */
export interface LiveCaptionPayload {
    sessionId: number;
    /** Rises with every caption of a session, the clearing one (empty text) included. */
    revision: number;
    text: string;
}

export interface SoundCuePayload {
    cue: "start" | "done";
    session_id: number;
}

export interface ModelDownloadProgress {
    id: string;
    received: number;
    total: number;
    status: "downloading" | "verifying" | "done" | "error";
    error: string | null;
    source: "primary" | "fallback";
    attempt: number;
}

export interface ModelReadyPayload {
    ok: boolean;
    fell_back: boolean;
    crashed_last_load: boolean;
    multilingual: boolean;
    /** Why no model runs, as a sentence, when `ok` is false; null otherwise. */
    detail: string | null;
}

export interface PreviewDownloadPayload {
    status: "downloading" | "checking" | "done" | "cancelled" | "failed";
    received: number;
    total: number;
    reason: string | null;
}

/** Sent as an empty object: the listener re-reads the history. */
export type RecordingSavedPayload = Record<string, never>;

export interface NoteDeletedPayload {
    id: string;
}

export interface SettingsSaveFailedPayload {
    /** The sentence the settings banner shows. */
    message: string;
}

export interface UpdateCandidate {
    id: number;
    version: string;
    /** Remote text: shown as plain text only. */
    notes: string;
    release_page: string;
}

export type UpdateFailureCode =
    | "network"
    | "feed_unavailable"
    | "invalid_manifest"
    | "unconfigured"
    | "untrusted_source"
    | "signature"
    | "too_large"
    | "download"
    | "busy_dictating"
    | "busy_mic_test"
    | "busy_zelm_pad"
    | "installer_launch"
    | "internal"
    | "certificate"
    | "stalled";

export type UpdateSnapshot =
    | { state: "idle"; kept_version: string | null }
    | { state: "checking"; operation_id: number }
    | { state: "current"; checked_at: string }
    | { state: "no_build_for_this_system"; checked_at: string }
    | { state: "available"; candidate: UpdateCandidate; kept_copy_failed: boolean }
    | {
          state: "downloading";
          candidate: UpdateCandidate;
          operation_id: number;
          downloaded_bytes: number;
          total_bytes: number | null;
      }
    | { state: "verifying"; candidate: UpdateCandidate; operation_id: number }
    | { state: "ready"; candidate: UpdateCandidate; history_in_memory: number; restored: boolean }
    | { state: "preparing_install"; candidate: UpdateCandidate; operation_id: number }
    | { state: "installing"; candidate: UpdateCandidate; operation_id: number }
    | {
          state: "failed";
          code: UpdateFailureCode;
          /** The fixed sentence of `code`, never text from a server. */
          message: string;
          retry: string;
          candidate: UpdateCandidate | null;
      };

/** The update state as pages see it: the snapshot, the version on offer and
 *  the revision it was stored under. */
export type UpdateView = UpdateSnapshot & { offered: string | null; revision: number };

/** What the failure window shows. */
export interface FailureCard {
    headline: string;
    detail: string | null;
    fault: boolean;
    /** The History row that holds the words. */
    row: string;
}

/** The one pending delivery notice (`get_pending_notice`): never the words, only their row. */
export interface PendingNotice {
    message: string;
    headline: string;
    detail: string | null;
    fault: boolean;
    row: string;
    /** The failure window shows this notice's card now; `zelmapp://notice` says when that changes. */
    on_card: boolean;
}

/** A payload-free event: a poke that sends the page back to its query. */
export type Poke = null;

/** The payload each event carries. */
export interface EventPayloads {
    [EV_STATE]: StatePayload;
    [EV_TRANSCRIPTION]: TranscriptionPayload;
    [EV_INJECT_ERROR]: InjectErrorPayload;
    [EV_VAD]: VadEventPayload;
    [EV_MIC_LEVEL]: MicLevelPayload;
    [EV_PILL]: PillSnapshot;
    [EV_LIVE_CAPTION]: LiveCaptionPayload;
    [EV_SOUND_CUE]: SoundCuePayload;
    [EV_QUICK_SETTINGS_CHANGED]: Poke;
    [EV_MODEL_DOWNLOAD_PROGRESS]: ModelDownloadProgress;
    [EV_MODEL_READY]: ModelReadyPayload;
    [EV_PREVIEW_DOWNLOAD]: PreviewDownloadPayload;
    [EV_HISTORY_CHANGED]: Poke;
    [EV_RECORDING_SAVED]: RecordingSavedPayload;
    [EV_STAGING_LEFTOVERS]: Poke;
    [EV_VAULT_LOADED]: Poke;
    [EV_OPEN_NOTE]: Poke;
    [EV_NOTE_DELETED]: NoteDeletedPayload;
    [EV_DELIVERY_ACTIVITY]: Poke;
    [EV_NAVIGATE]: Poke;
    [EV_NOTICE]: Poke;
    [EV_SETTINGS_SAVE_FAILED]: SettingsSaveFailedPayload;
    [EV_SETTINGS_SAVE_OK]: Poke;
    [EV_LAUNCH_AT_LOGIN_SETTLED]: Poke;
    [EV_UPDATE_STATE_CHANGED]: UpdateView;
    [EV_FAILURE_CARD]: FailureCard;
}

// ---------------------------------------------------------------------------
// Wire conventions

/** A field the core leaves out is read like null. */
export function orNull<T>(value: T | null | undefined): T | null {
    return value === undefined ? null : value;
}

/** True for a JSON object (not null, not an array). */
export function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---------------------------------------------------------------------------
// Poke and query

/**
 * Shows a piece of core state that an event announces: registers the
 * listener and waits until the registration has completed, so that a change
 * between the two cannot be lost, then refreshes once; every later event
 * refreshes again. `refresh` queries and paints, and leaves the screen as it
 * is when its query fails. A failed registration calls `onListenFailed` (a
 * fixed console line) and the load-time refresh still runs. Without the
 * bridge nothing happens.
 */
export async function pokeAndQuery(
    event: EventName,
    refresh: () => void | Promise<void>,
    onListenFailed: () => void,
    bridge: Bridge | null = getBridge(),
): Promise<void> {
    if (!bridge) return;
    try {
        await listen(event, () => void refresh(), bridge);
    } catch {
        onListenFailed();
    }
    await refresh();
}

// ---------------------------------------------------------------------------
// Versions: a reply and an event about the same state can arrive in either
// order. Numbers that only grow let a page drop what is older than what it
// shows.

export type RevisionVerdict = "apply" | "acknowledge" | "drop";

/** A pill snapshot: a higher revision is painted, an equal one is only
 *  acknowledged again, a lower one is dropped. */
export function pillRevisionVerdict(applied: number | null, incoming: number): RevisionVerdict {
    if (applied === null || incoming > applied) return "apply";
    return incoming === applied ? "acknowledge" : "drop";
}

/** True for a payload of the live caption's own shape. */
export function isLiveCaption(value: unknown): value is LiveCaptionPayload {
    return (
        isRecord(value) &&
        typeof value.sessionId === "number" &&
        typeof value.revision === "number" &&
        typeof value.text === "string"
    );
}

/** A live caption: a newer session wins, an older one is dropped, and within
 *  a session the higher revision wins; a payload of the wrong shape is ignored. */
export function captionAccepted(held: LiveCaptionPayload | null, incoming: unknown): incoming is LiveCaptionPayload {
    if (!isLiveCaption(incoming)) return false;
    if (held === null || incoming.sessionId > held.sessionId) return true;
    return incoming.sessionId === held.sessionId && incoming.revision > held.revision;
}

/** The update view: paint a revision not lower than the one shown. */
export function updateRevisionFresh(shown: number | null, incoming: number): boolean {
    return shown === null || incoming >= shown;
}

/** The disk-leftovers report: drop a reply strictly older than the one shown;
 *  an equal generation carries equal content and may be painted again. */
export function generationFresh(shown: number | null, incoming: number): boolean {
    return shown === null || incoming >= shown;
}

/** Session ids only grow: something about an older session than the one
 *  known is provably stale. */
export function sessionNotOlder(known: number | null, incoming: number): boolean {
    return known === null || incoming >= known;
}

/**
 * The page's own numbering of queries whose replies carry no version. Number
 * each request with `issue`; then either apply only the answer to the latest
 * request (`isLatest`), or apply an answer only while no newer-numbered answer
 * has been applied (`claim`).
 */
export class RequestSequence {
    private issued = 0;
    private applied = 0;

    issue(): number {
        this.issued += 1;
        return this.issued;
    }

    isLatest(request: number): boolean {
        return request === this.issued;
    }

    claim(request: number): boolean {
        if (request <= this.applied) return false;
        this.applied = request;
        return true;
    }
}
