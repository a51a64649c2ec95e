// The messages between the page host and its web process extension
// (web_process/page_events.cpp), which hands a window's events to its page
// without a script of their own.
//
// A window's view runs each script it is given as a fresh source, parsed
// and compiled anew, and answers every one: for a burst of events twenty
// times a second (the pill's meter) that is a compilation in the page's
// process and an answer for the program's main thread each time. The
// extension takes the events as a message that wants no answer and calls the
// bridge's deliver function with them directly.
#pragma once

namespace zelmapp::platform::lnx {

// Page → view, once the page of a web process can take events: from then on
// the view's events travel as PAGE_EVENTS_MESSAGE.
inline constexpr const char* PAGE_EVENTS_READY = "zelmapp-page-events-ready";
// View → page: (event name, JSON array of the payloads in order).
inline constexpr const char* PAGE_EVENTS_MESSAGE = "zelmapp-page-events";
// View → page, with one descriptor and no parameters: a datagram socket on
// which the host then sends readings (PageHost::emit_readings) from
// whichever thread has them, each datagram the event's name, a zero byte
// and the JSON array of its payloads. The main threads of neither process
// take part in sending them, and the page's takes each as it comes. A page
// is sent a new socket whenever its process is new; the old one is closed.
inline constexpr const char* PAGE_EVENTS_STREAM = "zelmapp-page-events-stream";
// The largest datagram the extension takes; longer readings travel as messages.
inline constexpr unsigned PAGE_EVENTS_STREAM_MAX = 16384;

}  // namespace zelmapp::platform::lnx
