// The fixed texts of the diagnostic file, byte for byte.
#include "shell/diag_file.h"

namespace zelmapp::diag {

// clang-format off
const std::string_view STABLE_HEADER = R"zelm(ZelmApp — diagnostic log
========================
This is the only diagnostic file ZelmApp keeps. If you are reporting a problem,
this is the file to send.

It holds three kinds of entry.

**A system-info block**, written once each time ZelmApp starts: the app version,
the OS version, which typing method and dictation mode are set, and which speech
model is running.

**Dictation reports.** One per dictation whose text was NOT typed into your app,
recording which window had the foreground at the moment it was withheld and
which one had it when the session started. There is a second kind, and it is not
a failure: when ZelmApp's pill is covering the window you were dictating into, it
brings that window back to the front before typing. Those entries say so in full,
because moving a window is something you should be able to see a record of.

**Log lines.** What ZelmApp would have printed to a console, if a released build
had one.

This file contains no transcript text, no note titles, no window titles, no file
paths and no application names. Anything
that could not be shown to be free of those is replaced by a line saying what
kind of thing was withheld, so you can see that something was held back rather
than wondering. The hex numbers are window handles: meaningless outside the run
that produced them, and useful only for telling one window from another.

Nothing here is sent anywhere. Delete the file whenever you like.

)zelm";

// The third line must go on containing TESTING_PHRASE exactly: summary() searches the log for it
// to choose its own header. If the two drifted apart, a testing log would be summarised under the
// stable header, which promises that no application names are present. The stable header must not
// contain the phrase for the same reason. The raw literal keeps every line break and indent as
// written, and the closing empty line sets the header apart from the first entry. The header has
// empty lines inside it too, so splitting it like entries would break it into several pieces.
const std::string_view TESTING_HEADER = R"zelm(ZelmApp — diagnostic log, TESTING BUILD
=======================================
*** Written by a TESTING build of ZelmApp — it records more than a stable build does. ***

This is the only diagnostic file ZelmApp keeps. If you are reporting a problem,
this is the file to send.

A testing build is a release candidate, used for internal testing, and it keeps
more detail so that a problem can be traced to its cause. Beyond what a stable
build keeps, this file records:

  - the names of the applications you dictate into (for example notepad.exe),
    and the Windows class names of their windows and text controls;
  - how each dictation was typed, and why: which window had the caret and the
    keyboard focus, and which path ZelmApp chose because of it;
  - this computer's hardware: the processor model, how many cores it has, how
    many threads speech recognition uses, and how much memory there is;
  - its power state: plugged in or on battery, the battery level, battery saver,
    the Windows power mode and plan, and whether Windows is throttling ZelmApp
    to save power (EcoQoS);
  - how long each transcription took, and how much processor time it used.

It still NEVER records what you said. No transcript text, no audio, no note
titles, no window titles and no file paths.
Anything that could not be shown to be free of those is replaced by a line
saying what kind of thing was withheld. The hex numbers are window handles:
meaningless outside the run that produced them.

It holds three kinds of entry: a system-info block written each time ZelmApp
starts, dictation reports for any dictation whose text was not typed into your
app, and log lines — what ZelmApp would have printed to a console.

Nothing here is sent anywhere. Delete the file whenever you like.

)zelm";

// This text has to match what is already in files on disk, so it must not be reworded, rewrapped
// or brought up to date. Its 512 KB is part of the old wording and has no link to
// LogOptions::size_limit, which defaults to 4 MiB. The line break right after the opening
// parenthesis belongs to the value: the notice starts with a line feed, then the line of
// asterisks, and ends with a single line feed. There is no empty line within it, so a split at
// empty lines keeps it in one piece.
const std::string_view OLD_STOP_NOTICE = R"zelm(
*** RECORDING STOPPED — THIS IS THE LAST ENTRY ***
This file reached its 512 KB limit, so ZelmApp stopped adding to it.
Anything that happened after this point was NOT recorded here: the absence of
entries below this line is not evidence that the problem stopped.
Nothing was deleted. Move this file somewhere else (or delete it) and ZelmApp
will start a fresh one the next time it has something to record.
)zelm";
// clang-format on

}  // namespace zelmapp::diag
