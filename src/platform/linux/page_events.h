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

}  // namespace zelmapp::platform::lnx
