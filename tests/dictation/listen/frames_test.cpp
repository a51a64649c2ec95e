// The per-frame decisions of the listen worker, fed frame by frame with a
// scripted detector: exact chunk bounds, stops and log lines, and the trims
// at the end of a session.
#include "dictation/listen/support.h"

#include <bit>

#include "audio/test_support.h"

namespace zelmapp::audio {
namespace {

using listen_test::Feeder;
using listen_test::LogRecorder;
using listen_test::QUIET;
using listen_test::ScriptHooks;
using listen_test::SPEECH;

// The members are built in declaration order: frames needs hooks, and feeder needs frames. The
// back pointer in hooks ties the struct to its address, so a Rig stays where it was built.
struct Rig {
    ScriptHooks hooks;
    ListenFrames frames;
    Feeder feeder{frames};
    // A silence_ms of 0 means no cutoff, so the session does not end on silence; live chooses
    // between Live and Polished. The start time comes from a default ScriptHooks, the same state
    // the rig's own hooks begin in.
    Rig(bool live, uint32_t silence_ms, bool hold = false, std::string system = "Windows")
        : frames(FrameConfig{7, live, silence_ms, hold, ScriptHooks{}.t, std::move(system)}, hooks) {
        // This must come after frames is built, and before the first frame is fed, because the
        // scripted hooks reach the session through this pointer.
        hooks.frames = &frames;
    }
};

// Two thresholds are at work. One speech frame sets speech_started, which arms the silence timer,
// but confirmed_seen needs eight in a row, 8 × 16 ms = 128 ms, so a click does not count as
// confirmed speech.
TEST(ListenFrames, TheEighthSpeechFrameInARowIsTheFirstConfirmed) {
    Rig seven(true, 0);
    seven.feeder.feed(7, SPEECH);
    // The quiet breaks the run at seven, so the count cannot be completed by frames that come
    // later.
    seven.feeder.feed(8, QUIET);
    EXPECT_FALSE(seven.frames.confirmed_seen);
    EXPECT_TRUE(seven.frames.speech_started) << "one speech frame starts the silence timer";

    Rig eight(true, 0);
    LogRecorder log;
    eight.feeder.feed(2, QUIET);
    eight.feeder.feed(8, SPEECH);
    EXPECT_TRUE(eight.frames.confirmed_seen);
    // The end is a sample position just past the confirming frame: 2 quiet + 8 speech frames = 10,
    // and 10 × 256 = 2,560.
    EXPECT_EQ(eight.frames.last_confirmed_end, 10u * 256);
    EXPECT_TRUE(log.has("audio: first speech frame detected — silence timer active"));
    // starting → awaiting is the packet stage's; the first speech frame writes listening.
    ASSERT_FALSE(eight.hooks.phases.empty());
    EXPECT_EQ(eight.hooks.phases.back(), PHASE_LISTENING);
}

// A pause of 43 frames lasts 43 × 16 = 688 ms, which is what trailing_ms reports. The chunk holds
// its pause too: 125 + 43 = 168 frames, 168 × 256 = 43,008 samples, or 2.69 s.
TEST(ListenFrames, LiveCutsAChunkAtTheFortyThirdSilentFrame) {
    Rig rig(true, 0);
    LogRecorder log;
    rig.feeder.feed(125, SPEECH);  // 2 s
    // The pause runs on for 157 frames past the cut. They must not bring a second chunk, since no
    // speech has come in between.
    rig.feeder.feed(200, QUIET);
    ASSERT_EQ(rig.hooks.chunks.size(), 1u) << "one chunk per pause";
    const auto& c = rig.hooks.chunks[0];
    EXPECT_EQ(c.start, 0u);
    EXPECT_EQ(c.end, (125u + 43u) * 256u);
    EXPECT_EQ(c.trailing_ms, 688u);
    EXPECT_EQ(c.mode, 0);
    EXPECT_TRUE(log.has("audio: soft-pause chunk → 43008 samples (2.69s)"));
    // cut is a position in the buffer, not in the session. It equals the chunk's end here because
    // nothing has been released from the front; once something has, absolute() is needed to
    // compare the two.
    EXPECT_EQ(rig.frames.cut, 43008u);
}

TEST(ListenFrames, LiveJoinsAShortStretchToTheNextChunk) {
    Rig rig(true, 0);
    // The stretch is measured from the cut to the 43rd pause frame, pause
    // included: 47 + 43 frames = 23,040 samples stay under 24,000.
    rig.feeder.feed(47, SPEECH);
    rig.feeder.feed(60, QUIET);
    // The refused pause leaves the cut at 0, so the short stretch is kept and measured again at
    // the next pause.
    EXPECT_TRUE(rig.hooks.chunks.empty());
    rig.feeder.feed(47, SPEECH);
    rig.feeder.feed(60, QUIET);
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    EXPECT_EQ(rig.hooks.chunks[0].start, 0u);
    // The second measure is 47 + 60 + 47 + 43 = 197 frames, or 50,432 samples, well over the
    // 24,000 needed. The first pause goes out whole inside the chunk, all 60 frames of it.
    EXPECT_EQ(rig.hooks.chunks[0].end, (47u + 60u + 47u + 43u) * 256u);
}

// 2,000 ms / 16 ms per frame = 125 frames. The stop falls on the frame that completes the cutoff,
// and the remaining 275 quiet frames of the feed are not analysed.
TEST(ListenFrames, PolishedWithATwoSecondCutoffStopsAtTheHundredAndTwentyFifthSilentFrame) {
    Rig rig(false, 2000);
    LogRecorder log;
    rig.feeder.feed(100, SPEECH);
    rig.feeder.feed(400, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    EXPECT_EQ(rig.feeder.analysed(), 100u + 125u);
    EXPECT_TRUE(rig.frames.auto_stopped);
    // The length of the closing silence is handed on to the end of the session, so it must be the
    // silence really measured, 125 × 16 = 2,000 ms.
    EXPECT_EQ(rig.frames.trailing_for_end_ms, 2000u);
    EXPECT_TRUE(log.has("audio: 2000 ms of silence after speech — auto-stopping (held=false)"));
    EXPECT_TRUE(rig.hooks.chunks.empty()) << "a Polished session is one recording";
}

// A cutoff shorter than a frame cannot be met more finely than by one whole frame of 16 ms. It
// must not round down to zero frames, which would end the session while speech is still going on:
// 10 + 1 = 11 frames analysed.
TEST(ListenFrames, ACutoffOfTenMillisecondsIsOneSilentFrame) {
    Rig rig(false, 10);
    rig.feeder.feed(10, SPEECH);
    rig.feeder.feed(8, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    EXPECT_EQ(rig.feeder.analysed(), 11u);
}

// Before any speech the silence cutoff does not apply; a separate limit of 6,000 ms does, 6,000 /
// 16 = 375 frames. QUIET is not zero, so this is a quiet room and not a dead microphone.
TEST(ListenFrames, QuietRoomWithACutoffStopsAfterSixSeconds) {
    Rig rig(false, 2000);
    LogRecorder log;
    rig.feeder.feed(1000, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    EXPECT_EQ(rig.feeder.analysed(), 375u);
    EXPECT_TRUE(log.has("audio: 6000 ms elapsed with no speech detected — auto-stopping"));
    // No speech came before the stop, so there is no pause after speech to report.
    EXPECT_EQ(rig.frames.trailing_for_end_ms, 0u);

    Rig keep(false, 0);
    keep.feeder.feed(1000, QUIET);
    EXPECT_FALSE(keep.feeder.ended) << "with no cutoff it never stops on its own";
}

// Samples of exact zero are told apart from a quiet room. 93 frames give 23,808 samples, just
// short of the 24,000 that make 1.5 s, and the next frame crosses the line.
TEST(ListenFrames, DigitalZerosShowNoSignalAtOnePointFiveSecondsAndStopAfterSixtySecondsOfIt) {
    Rig rig(false, 2000);
    LogRecorder log;
    rig.feeder.feed(93, 0);
    EXPECT_FALSE(rig.frames.nosignal_shown);
    rig.feeder.feed(1, 0);  // 94 × 256 = 24,064 ≥ 24,000
    EXPECT_TRUE(rig.frames.nosignal_shown);
    EXPECT_EQ(rig.hooks.phases.back(), PHASE_NOSIGNAL);
    EXPECT_TRUE(log.has("audio: session 7 has received only digital silence — the microphone may be muted or misrouted"));
    rig.feeder.feed(5000, 0);
    ASSERT_TRUE(rig.feeder.ended);
    // The frame that shows no-signal is itself the first of the 3,750, so 3,749 more are needed:
    // 94 + 3,749 = 3,843 analysed. The longer wait replaces the 6 s limit for a room without
    // speech.
    EXPECT_EQ(rig.feeder.analysed(), 94u + 3749u) << "3750 frames while nosignal is shown, not 375";
    EXPECT_TRUE(log.has("audio: 60000 ms of no sound from the microphone — auto-stopping"));
}

// Once sound has been heard, zeros must last 3 s, not 1.5 s, before no-signal appears. 187 × 256 =
// 47,872 samples fall short of 48,000, and one more frame makes 48,128.
TEST(ListenFrames, ZerosAfterSoundShowNoSignalAfterThreeSecondsAndTheNextSampleRestoresThePhase) {
    Rig rig(true, 0);
    LogRecorder log;
    rig.feeder.feed(20, SPEECH);
    rig.feeder.feed(187, 0);  // 47,872 < 48,000
    EXPECT_FALSE(rig.frames.nosignal_shown);
    rig.feeder.feed(1, 0);
    EXPECT_TRUE(rig.frames.nosignal_shown);
    EXPECT_TRUE(log.has("audio: session 7 has received only digital silence for 3000 ms after sound — "
                        "the microphone may have been muted"));
    // One frame of non-zero samples clears no-signal, though it is not speech. The phase goes back
    // to listening, because speech had already begun before the zeros.
    rig.feeder.feed(1, QUIET);
    EXPECT_FALSE(rig.frames.nosignal_shown);
    EXPECT_EQ(rig.hooks.phases.back(), PHASE_LISTENING);
    EXPECT_TRUE(log.has("audio: session 7 microphone sent a non-zero sample — no-signal cleared"));
}

// The mute reading is a second way into no-signal, independent of the samples: the frames fed here
// are non-zero, and no stretch of zeros has to build up first. The system name affects the log
// line, not the decision.
TEST(ListenFrames, AFreshMutedReadingShowsNoSignalAtOnce) {
    for (std::string system : {"Windows", "Linux"}) {
        SCOPED_TRACE(system);
        Rig rig(true, 0, false, system);
        LogRecorder log;
        rig.hooks.mute = mic_mute::MuteReading::Muted;
        rig.feeder.feed(1, QUIET);
        EXPECT_TRUE(rig.frames.nosignal_shown);
        EXPECT_TRUE(log.has("audio: session 7 microphone is muted in " + system + " — showing no-signal"));
        // A stale reading reads as unknown (mic_mute::current), which clears it.
        rig.hooks.mute = mic_mute::MuteReading::Unknown;
        rig.feeder.feed(1, QUIET);
        EXPECT_FALSE(rig.frames.nosignal_shown);
    }
}

// With Hold, passing 60 s of speech changes what the 2,000 ms cutoff does: it cuts a segment and
// begins the hold, and the session ends after 20 s of silence instead. 3,813 × 16 ms = 61.008 s
// puts the speech just past the limit.
TEST(ListenFrames, HoldAtSixtyOneSecondsCutsAHoldBoundaryAndStopsAfterTwentySeconds) {
    Rig rig(false, 2000, /*hold=*/true);
    LogRecorder log;
    const uint64_t speech = 3813;  // 61 s
    rig.feeder.feed(speech, SPEECH);
    EXPECT_TRUE(rig.frames.hold_latched);
    EXPECT_TRUE(log.has("audio: session 7 passed 60s of speech — Hold armed (20s of silence will end it, not 2000ms)"));
    // These 125 frames are the 2,000 ms that would have ended the session had Hold not been armed.
    rig.feeder.feed(125, QUIET);
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    EXPECT_EQ(rig.hooks.chunks[0].start, 0u);
    EXPECT_EQ(rig.hooks.chunks[0].end, (speech + 125) * 256);
    EXPECT_EQ(rig.hooks.chunks[0].trailing_ms, 2000u);
    // Mode 1 marks a segment cut at a hold or keep-listening boundary, where a Live soft pause
    // gives mode 0.
    EXPECT_EQ(rig.hooks.chunks[0].mode, 1);
    EXPECT_TRUE(rig.frames.holding);
    EXPECT_TRUE(rig.frames.segmented);
    EXPECT_EQ(rig.hooks.phases.back(), PHASE_HOLDING);
    // The watcher starts with the hold and must be stopped with it, so the number of starts
    // matters as much as the fact of one.
    EXPECT_EQ(rig.hooks.watchers_started, 1);
    EXPECT_TRUE(log.has("audio: session 7 holding the mic open for up to 20s"));
    rig.feeder.feed(2000, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    // The 20 s run from the start of the pause, not from the boundary: 20,000 / 16 = 1,250 frames,
    // the first 125 included. Of the 2,000 frames fed here, 1,125 are used.
    EXPECT_EQ(rig.feeder.analysed(), speech + 1250);
    EXPECT_EQ(rig.frames.trailing_for_end_ms, 20000u);
    EXPECT_TRUE(log.has("audio: 20000 ms of silence after speech — auto-stopping (held=true)"));
}

// Held silence is not passed on to the next segment, apart from a 200 ms lead-in, 3,200 samples,
// that keeps the onset of the first word. The trim moves the cut forward and the session goes on
// under the same number.
TEST(ListenFrames, SpeakingDuringAHoldTrimsAllButTheLast200msOfTheHeldSilence) {
    Rig rig(false, 2000, true);
    LogRecorder log;
    rig.feeder.feed(3813, SPEECH);
    rig.feeder.feed(600, QUIET);
    ASSERT_TRUE(rig.frames.holding);
    const uint64_t resume_at = (3813 + 600) * 256;
    // A single speech frame ends the hold; it does not wait for the eight that confirm speech. A
    // longer wait would leave the 20 s timer running while the user is already talking.
    rig.feeder.feed(1, SPEECH);
    EXPECT_FALSE(rig.frames.holding);
    EXPECT_EQ(rig.hooks.watchers_stopped, 1);
    // The cut is compared as a session position, since the boundary chunk may have been released
    // and the buffer shifted: 4,413 × 256 − 3,200 = 1,126,528.
    EXPECT_EQ(rig.frames.absolute(rig.frames.cut), resume_at - 3200);
    EXPECT_EQ(rig.hooks.phases.back(), PHASE_LISTENING);
    // 475 held frames after the boundary, less 200 ms: (475 × 256 − 3200) / 16000 = 7.4 s.
    EXPECT_TRUE(log.has("audio: trimmed 7.4s of held silence from the next segment"));
    EXPECT_TRUE(log.has("audio: speech resumed during the hold — still session 7"));
    EXPECT_FALSE(rig.feeder.ended);
}

// The hold does not shorten a cutoff that is longer than its own 20 s. The 30 s chosen by the user
// stand: 30,000 / 16 = 1,875 frames of silence.
TEST(ListenFrames, AHeldSessionWithAThirtySecondCutoffStopsAfter1875Frames) {
    Rig rig(false, 30000, true);
    LogRecorder log;
    rig.feeder.feed(3813, SPEECH);
    rig.feeder.feed(3000, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    EXPECT_EQ(rig.feeder.analysed(), 3813u + 1875u);
    EXPECT_TRUE(log.has("audio: 30000 ms of silence after speech — auto-stopping (held=true)"));
}

// A change of foreground ends a hold without waiting for its 20 s. The session must be holding
// first, which 200 quiet frames ensure, as the hold begins at the 125th.
TEST(ListenFrames, AForegroundChangeDuringAHoldStopsWithThePauseSoFar) {
    Rig rig(true, 2000, true);
    rig.feeder.feed(3813, SPEECH);
    rig.feeder.feed(200, QUIET);
    ASSERT_TRUE(rig.frames.holding);
    rig.hooks.changed = true;
    rig.feeder.feed(1, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    // The pause counts the frame on which the change was seen: 201 × 16 = 3,216 ms, not the 20,000
    // ms of a hold that ran out.
    EXPECT_EQ(rig.frames.trailing_for_end_ms, 201u * 16);
}

// Polished with no cutoff cuts long recordings into segments at long pauses. The pause must exceed
// 217 frames, so it is cut at the 218th, 3,488 ms in: 343 × 256 = 87,808 samples, or 5.49 s.
TEST(ListenFrames, KeepListeningCutsABoundaryAfterAboutThreePointFiveSecondsAndKeeps200msLeadIn) {
    Rig rig(false, 0);
    LogRecorder log;
    rig.feeder.feed(125, SPEECH);
    rig.feeder.feed(250, QUIET);  // 4 s
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    const auto& c = rig.hooks.chunks[0];
    EXPECT_EQ(c.start, 0u);
    EXPECT_EQ(c.end, (125u + 218u) * 256u) << "quiet gap over 217 frames";
    EXPECT_EQ(c.trailing_ms, 218u * 16);
    EXPECT_EQ(c.mode, 1);
    EXPECT_TRUE(log.has("audio: Flow segment at the continuous boundary → 87808 samples (5.49s)"));
    // Once a segment has been delivered its samples leave the front of the buffer, which keeps
    // memory bounded in a session with no end of its own. From here on buffer positions and
    // session positions differ.
    EXPECT_GT(rig.frames.released, 0u) << "delivered audio is released";
    // After the boundary: a blip 75 frames before the resumed speech, then the speech.
    Rig blip(false, 0);
    blip.feeder.feed(125, SPEECH);
    blip.feeder.feed(275, QUIET);  // global frames 125..399; the boundary at 342
    ASSERT_EQ(blip.hooks.chunks.size(), 1u);
    blip.feeder.feed(3, SPEECH);   // an unconfirmed blip at global frames 400..402
    blip.feeder.feed(72, QUIET);   // 403..474
    blip.feeder.feed(20, SPEECH);  // resumed speech from global frame 475
    // The lead-in counts from the blip, not from the confirmed run, because a blip 1.2 s ahead may
    // be the start of what is said. 102,400 − 3,200 = 99,200, which is 387.5 frames: the cut falls
    // in the middle of a frame.
    EXPECT_EQ(blip.frames.absolute(blip.frames.cut), 400u * 256 - 3200) << "200 ms before the blip";
    // 300 quiet frames are more than the 218 that make a boundary, so the second segment is cut
    // and its start can be checked against the moved cut.
    blip.feeder.feed(300, QUIET);
    ASSERT_EQ(blip.hooks.chunks.size(), 2u);
    EXPECT_EQ(blip.hooks.chunks[1].start, 400u * 256 - 3200);
}

// The boundary takes 218 of the 250 quiet frames and 32 stay banked. When speech resumes, those
// 8,192 samples are cut down to the 3,200 of the lead-in.
TEST(ListenFrames, KeepListeningWithoutABlipStartsTheNextSegment200msBeforeTheSpeech) {
    Rig rig(false, 0);
    LogRecorder log;
    rig.feeder.feed(125, SPEECH);
    rig.feeder.feed(250, QUIET);
    rig.feeder.feed(20, SPEECH);  // at global frame 375
    EXPECT_EQ(rig.frames.absolute(rig.frames.cut), 375u * 256 - 3200);
    // 375 × 256 − 3200 − 343 × 256 = 4992 samples.
    EXPECT_TRUE(log.has("audio: trimmed 0.3s of banked silence from the next segment"));
}

// After 90 s of a segment a shorter pause is enough to cut: 93 frames, 1,488 ms, against the usual
// 218. A long talk is thus split between sentences where possible, ahead of the forced cut at 300
// s.
TEST(ListenFrames, KeepListeningRollsOverAtAPauseAfterNinetySeconds) {
    Rig rig(false, 0);
    LogRecorder log;
    const uint64_t talk = 5938;  // 95 s
    rig.feeder.feed(talk, SPEECH);
    EXPECT_TRUE(rig.hooks.chunks.empty()) << "no pause, no rollover before 300 s";
    // One frame more than needed is fed, to show that the chunk ends at the frame that completed
    // the pause and not at the end of what was fed.
    rig.feeder.feed(94, QUIET);  // 1.5 s
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    EXPECT_EQ(rig.hooks.chunks[0].start, 0u);
    EXPECT_EQ(rig.hooks.chunks[0].end, (talk + 93) * 256) << "at the 93rd quiet frame";
    EXPECT_EQ(rig.hooks.chunks[0].trailing_ms, 93u * 16);
    EXPECT_TRUE(log.has("audio: Flow segment at a rollover (pause) → 1543936 samples (96.50s)"));
}

// Speech without a pause is cut in any case at 300 s: 4,800,000 / 256 = 18,750 frames exactly. The
// 10 further frames belong to the next segment.
TEST(ListenFrames, KeepListeningForcesARolloverAtThreeHundredSeconds) {
    Rig rig(false, 0);
    LogRecorder log;
    rig.feeder.feed(18760, SPEECH);
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    EXPECT_EQ(rig.hooks.chunks[0].start, 0u);
    EXPECT_EQ(rig.hooks.chunks[0].end, 4'800'000u);
    EXPECT_TRUE(log.has("audio: Flow segment at a rollover (forced) → 4800000 samples (300.00s)"));
    EXPECT_LT(rig.frames.recording.size(), 20u * 256) << "the delivered stretch is released";
}

// The same limit applies to silence, but there is nothing to deliver. The stretch is dropped
// without a chunk and released, so a session left open in a quiet room does not grow.
TEST(ListenFrames, ThreeHundredSecondsWithoutSpeechAreDroppedAndReleased) {
    Rig rig(false, 0);
    LogRecorder log;
    rig.feeder.feed(18760, QUIET);
    EXPECT_TRUE(rig.hooks.chunks.empty());
    EXPECT_TRUE(log.has("audio: rollover dropped 300.0s with no speech to deliver"));
    EXPECT_LT(rig.frames.recording.size(), 20u * 256);
    // Released and buffered samples together must add up to all that came in. Session positions
    // are worked out from this sum, so a sample lost from it would shift the later ones.
    EXPECT_EQ(rig.frames.released + rig.frames.recording.size(), 18760u * 256);
}

// Before its first segment the session asks a hook for leave to segment. On a refusal no chunk is
// cut and no audio is released, since the recording will be decoded in one piece and must be
// complete.
TEST(ListenFrames, WhenTheLatchRefusesNothingIsSegmentedAndTheRecordingStaysWhole) {
    Rig rig(false, 0);
    rig.hooks.latch = false;  // a stop already chose thinking
    rig.feeder.feed(125, SPEECH);
    // 250 quiet frames pass the 218 of the boundary, so a cut would have been made had the latch
    // agreed.
    rig.feeder.feed(250, QUIET);
    EXPECT_TRUE(rig.hooks.chunks.empty());
    EXPECT_FALSE(rig.frames.segmented);
    EXPECT_EQ(rig.frames.released, 0u);
    EXPECT_EQ(rig.frames.recording.size(), 375u * 256);
    EXPECT_FALSE(rig.frames.final_chunk(false)) << "not segmented: no final chunk";
}

// While the pill is pressed the pause count is held at zero, however long the silence lasts. The
// 100 quiet frames before the press are lost to the count as well, or the stop would come 25
// frames after the release.
TEST(ListenFrames, ThePillPressResetsTheTimers) {
    Rig rig(false, 2000);
    rig.feeder.feed(10, SPEECH);
    rig.feeder.feed(100, QUIET);
    rig.hooks.pill = true;
    rig.feeder.feed(500, QUIET);
    EXPECT_FALSE(rig.feeder.ended);
    EXPECT_EQ(rig.frames.pause_frames, 0u);
    rig.hooks.pill = false;
    rig.feeder.feed(500, QUIET);
    ASSERT_TRUE(rig.feeder.ended);
    // A full cutoff is counted afresh after the release: 10 + 100 + 500 + 125 = 735 frames.
    EXPECT_EQ(rig.feeder.analysed(), 10u + 100u + 500u + 125u);
}

// The trim counts from the end of the last confirmed speech, 100 × 256 = 25,600, and keeps 32,000
// samples after it. From 108,160 samples 50,560 go, which the log rounds to 3.2 s.
TEST(ListenFrames, TheTrailingTrimKeepsTwoSecondsAfterTheLastConfirmedSpeech) {
    Rig rig(true, 0);
    LogRecorder log;
    rig.feeder.feed(100, SPEECH);
    rig.feeder.feed(10, QUIET);  // no chunk yet: the pause is short
    // The tail: 5 s of quiet after the stop.
    rig.frames.recording.insert(rig.frames.recording.end(), 80000, QUIET);
    // The tail was put into the buffer without analysis. It is scored before the trim, so that
    // speech said just before the stop is noticed and not taken for silence.
    rig.frames.score_tail();
    EXPECT_FALSE(rig.frames.tail_speech);
    rig.frames.trailing_trim();
    EXPECT_EQ(rig.frames.recording.size(), 100u * 256 + 32000);
    EXPECT_TRUE(log.has("audio: trimmed 3.2s of trailing silence from the utterance"));
    EXPECT_TRUE(rig.frames.final_chunk(false));
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    // The final chunk runs to the end of the trimmed buffer, so the trim has to come before it.
    EXPECT_EQ(rig.hooks.chunks[0].end, 100u * 256 + 32000);
}

// trim_to_cap returns the number of samples it removed and also records it in past_cap. Live and
// Polished have caps of their own, and a second call on a buffer at the cap removes nothing.
TEST(ListenFrames, APacketPastTheCapIsCutToExactlyTheCap) {
    for (bool live : {true, false}) {
        Rig rig(live, 0);
        LogRecorder log;
        const uint64_t cap = live ? LIVE_CAP : POLISHED_CAP;
        rig.frames.recording.assign(cap + 100, QUIET);
        EXPECT_EQ(rig.frames.trim_to_cap(), 100u);
        EXPECT_EQ(rig.frames.recording.size(), cap);
        EXPECT_EQ(rig.frames.past_cap, 100u);
        EXPECT_TRUE(log.has("audio: packet carried the session 100 samples past the cap — trimmed"));
        EXPECT_EQ(rig.frames.trim_to_cap(), 0u);
    }
}

// The scores a new detector gives the whole frames of `samples`: what the
// decode's own pre-pass would give them.
std::vector<float> fresh_scores(std::span<const int16_t> samples) {
    auto vad = VoiceDetector::create();
    EXPECT_TRUE(vad.has_value());
    std::vector<float> out(samples.size() / VAD_FRAME);
    if (vad) vad->score_run(samples, out);
    return out;
}

// Comparing bits is stricter than ==, which takes 0.0 and −0.0 for equal, and it lets a NaN match
// itself. The sizes are compared first, so the loop cannot read past the shorter vector.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
    return true;
}

// Each stretch the worker cuts carries the scores of a detector fresh at its
// first sample, kept as the audio came in, so that its decode need not score
// it again: they must be the very scores the decode's own fresh detector
// gives that audio, bit for bit, wherever the cut falls (a lead-in puts a cut
// half a frame off the worker's own frames), and so must the scores of a
// Polished recording decoded in one piece. The sound is the detector's
// fixture over and over; the first sample of each frame tells the scripted
// session detector where the speech is.
TEST(ListenFrames, WhatIsDecodedCarriesTheScoresOfADetectorFreshAtItsFirstSample) {
    const auto wav = test::read_wav16(test::fixture("vad_mix_16k.wav"));
    ASSERT_TRUE(wav.has_value());
    const std::vector<int16_t>& sound = wav->samples;
    // Each script lists runs of frames as a length and whether they are speech. A case decoded in
    // one piece expects no chunks, and its scores are taken from the whole recording instead.
    struct Case {
        const char* what;
        bool live;
        uint32_t silence_ms;
        std::vector<std::pair<uint64_t, bool>> frames;  // how many, speech
        std::size_t chunks;                              // final chunk included
        bool in_one_piece;
    };
    // In the first script the boundaries fall in the 275 and the 300 quiet frames, both over 218,
    // and the last 40 speech frames make the final chunk. In the third, 30 quiet frames stay under
    // the 125 of its cutoff, so the session runs until the script ends.
    const Case cases[] = {
        {"Polished, keep listening: boundaries and lead-ins", false, 0,
         {{125, true}, {275, false}, {3, true}, {72, false}, {20, true}, {300, false}, {40, true}}, 3, false},
        {"Live: soft pauses", true, 0, {{150, true}, {50, false}, {100, true}, {50, false}, {60, true}}, 3, false},
        {"Polished with a cutoff, stopped by the user", false, 2000, {{100, true}, {30, false}, {60, true}}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptHooks hooks;
        ListenFrames frames(FrameConfig{7, c.live, c.silence_ms, false, hooks.t, "Windows"}, hooks);
        hooks.frames = &frames;
        auto made = VoiceDetector::create();
        ASSERT_TRUE(made.has_value());
        // The scripted session detector is not alike: nothing is borrowed.
        frames.stretch = StretchScores(std::move(*made), false);
        std::size_t at = 0;  // into the sound
        auto append = [&](std::size_t samples, bool speech) {
            for (std::size_t i = 0; i < samples; ++i, ++at) {
                // The frame grid is counted from the start of the session. The buffer's own size
                // would not do: after a release that ends half a frame off the grid, the speech
                // marks would land on the wrong samples.
                const bool first = (frames.released + frames.recording.size()) % VAD_FRAME == 0;
                frames.recording.push_back(first ? (speech ? SPEECH : QUIET) : sound[at % sound.size()]);
            }
        };
        for (auto [n, speech] : c.frames) {
            // In packets of four frames, as the worker takes them.
            for (uint64_t left = n; left > 0;) {
                const uint64_t k = std::min<uint64_t>(left, 4);
                append(k * VAD_FRAME, speech);
                left -= k;
                // analyse returns true when the session should stop. No script reaches a cutoff,
                // so a stop here would mean that the rest of the script went unheard.
                ASSERT_FALSE(frames.analyse());
                // Release follows analysis, which is what cuts the chunks and so decides how much
                // of the front is no longer needed.
                frames.release();
            }
        }
        // The stop: a tail of part of a frame and more, then the session's end.
        append(3 * VAD_FRAME + 77, false);
        frames.score_tail();
        frames.trailing_trim();
        frames.final_chunk(false);

        ASSERT_EQ(hooks.chunks.size(), c.chunks);
        bool off_the_frames = false;
        for (const auto& chunk : hooks.chunks) {
            off_the_frames = off_the_frames || chunk.start % VAD_FRAME != 0;
            ASSERT_TRUE(chunk.scores.has_value()) << "chunk at " << chunk.start;
            // A chunk's length need not be a multiple of 256, so the division rounds down and a
            // last partial frame has no score.
            EXPECT_EQ(chunk.scores->size(), chunk.samples.size() / VAD_FRAME) << "chunk at " << chunk.start;
            EXPECT_TRUE(same_bits(*chunk.scores, fresh_scores(chunk.samples))) << "chunk at " << chunk.start;
        }
        // This guards the test itself. The lead-in of the first script puts a cut at 99,200, 128
        // samples past a frame's start; without such a cut the hardest case would go untested.
        if (!c.live && !c.in_one_piece) EXPECT_TRUE(off_the_frames) << "a cut half a frame off was tried";
        const auto whole = frames.recording_scores();
        if (c.in_one_piece) {
            ASSERT_TRUE(whole.has_value());
            EXPECT_TRUE(same_bits(*whole, fresh_scores(frames.recording)));
            // Two score lists of pure silence could match and prove little, so some frames must
            // reach the speech threshold.
            EXPECT_GT(std::count_if(whole->begin(), whole->end(), [](float v) { return v >= SPEECH_THRESHOLD; }), 10)
                << "the fixture's speech was scored as speech";
        }
    }
}

// Until the first cut the stretch begins where the session's own detector
// began, fresh, so the second detector borrows its scores and scores nothing
// itself: a Polished recording decoded in one piece costs no second scoring,
// and a Live session pays for its frames after its first cut only.
TEST(ListenFrames, TheSecondDetectorScoresOnlyWhatTheSessionsOwnCannotGive) {
    const auto wav = test::read_wav16(test::fixture("vad_mix_16k.wav"));
    ASSERT_TRUE(wav.has_value());
    // The session detector is the real one here, as in the worker.
    struct RealHooks : ScriptHooks {
        VoiceDetector vad = std::move(*VoiceDetector::create());
        // The override has to move the scripted clock itself, by the 16 ms that a frame of 256
        // samples lasts.
        float score(std::span<const int16_t, VAD_FRAME> f) override {
            t += std::chrono::milliseconds(16);
            return vad.score(f);
        }
    };
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "Live" : "Polished");
        RealHooks hooks;
        ListenFrames frames(FrameConfig{7, live, 0, false, hooks.t, "Windows"}, hooks);
        hooks.frames = &frames;
        // The flag says that the session's detector and this one are alike, which is what allows
        // scores to be borrowed. It holds here since both are new and hear the same audio from
        // sample 0.
        frames.stretch = StretchScores(std::move(*VoiceDetector::create()), true);
        // The fixture three times over: speech, then over a second of zeros and noise.
        uint64_t frames_fed = 0;
        for (int round = 0; round < 3; ++round) {
            // Each round takes whole packets of four frames and leaves out a shorter remainder, so
            // frames_fed counts exactly the frames the session receives.
            for (std::size_t at = 0; at + 4 * VAD_FRAME <= wav->samples.size(); at += 4 * VAD_FRAME) {
                frames.recording.insert(frames.recording.end(), wav->samples.begin() + at,
                                        wav->samples.begin() + at + 4 * VAD_FRAME);
                frames_fed += 4;
                ASSERT_FALSE(frames.analyse());
                frames.release();
            }
        }
        frames.score_tail();
        frames.trailing_trim();
        frames.final_chunk(false);
        if (!live) {
            // No boundary was cut, so the stretch still begins where the session began and all its
            // scores can be borrowed.
            EXPECT_TRUE(hooks.chunks.empty());
            const auto whole = frames.recording_scores();
            ASSERT_TRUE(whole.has_value());
            EXPECT_TRUE(same_bits(*whole, fresh_scores(frames.recording)));
            EXPECT_EQ(frames.stretch.own_frames(), 0u);
        } else {
            ASSERT_GE(hooks.chunks.size(), 2u) << "the soft pauses cut the speech";
            for (const auto& chunk : hooks.chunks) {
                ASSERT_TRUE(chunk.scores.has_value());
                EXPECT_TRUE(same_bits(*chunk.scores, fresh_scores(chunk.samples))) << "chunk at " << chunk.start;
            }
            // The frames before the end of the first chunk were borrowed. If that chunk ended at
            // sample 43,008, for example, 168 of the frames fed would not count against the second
            // detector.
            EXPECT_LE(frames.stretch.own_frames(), frames_fed - hooks.chunks[0].end / VAD_FRAME);
            EXPECT_GT(frames.stretch.own_frames(), 0u);
        }
    }
}

// The worker's detector scores the frames of a pass together. That must
// change nothing: the same frames seen as speech, the same stop at the same
// frame, the same chunks and scores bit for bit, whatever the packets' sizes,
// and each frame scored once, those a stop left unanalysed in its packet
// included (they are the tail's). The sound is the detector's fixture twice,
// then digital silence.
TEST(ListenFrames, FramesScoredTogetherDecideAsFramesScoredOneByOne) {
    const auto wav = test::read_wav16(test::fixture("vad_mix_16k.wav"));
    ASSERT_TRUE(wav.has_value());
    std::vector<int16_t> sound = wav->samples;
    sound.insert(sound.end(), wav->samples.begin(), wav->samples.end());
    // 200 frames of zeros last 3.2 s, longer than the 2 s cutoff, so the case with a cutoff is
    // certain to meet its silence.
    sound.insert(sound.end(), 200 * VAD_FRAME, 0);
    // Both ways of scoring go through one real detector and add to one count, so scored can be
    // compared between runs. meter is used to collect the speech decision made for each frame.
    struct DetectorHooks : ScriptHooks {
        VoiceDetector vad = std::move(*VoiceDetector::create());
        bool runs = false;
        std::size_t scored = 0;
        std::vector<bool> speech;
        float score(std::span<const int16_t, VAD_FRAME> f) override {
            ++scored;
            return vad.score(f);
        }
        bool scores_runs() override { return runs; }
        void score_run(std::span<const int16_t> samples, std::span<float> scores) override {
            scored += scores.size();
            vad.score_run(samples, scores);
        }
        void meter(float, bool s) override { speech.push_back(s); }
    };
    // left_by_the_stop is the one field that may differ between the two runs: scoring one by one
    // does not run ahead of the analysis.
    struct Outcome {
        std::vector<bool> speech;
        uint64_t analysed = 0, recorded = 0;
        std::size_t scored = 0, left_by_the_stop = 0;
        bool stopped = false;
        std::vector<std::tuple<uint64_t, uint64_t, uint32_t, std::vector<float>>> chunks;
        std::optional<std::vector<float>> whole;
    };
    // Each run builds its own hooks and detectors. A detector carries state from frame to frame,
    // so one shared between runs would make the second start differently.
    auto run = [&](bool live, uint32_t silence_ms, bool runs) {
        DetectorHooks hooks;
        hooks.runs = runs;
        ListenFrames frames(FrameConfig{7, live, silence_ms, false, hooks.t, "Windows"}, hooks);
        hooks.frames = &frames;
        frames.stretch = StretchScores(std::move(*VoiceDetector::create()), true);
        // Packets of uneven sizes, most of them not whole frames.
        const std::size_t sizes[] = {1000, 300, 2500, 700, 256, 1800, 12000};
        std::size_t at = 0;
        bool stopped = false;
        for (std::size_t i = 0; at < sound.size() && !stopped; ++i) {
            const std::size_t n = std::min(sizes[i % std::size(sizes)], sound.size() - at);
            frames.recording.insert(frames.recording.end(), sound.begin() + at, sound.begin() + at + n);
            at += n;
            stopped = frames.analyse();
            if (!stopped) frames.release();
        }
        Outcome o;
        // This is read before score_tail, which moves the analysis on through the tail. At this
        // point the difference is the frames scored ahead in the packet where the stop fell.
        o.left_by_the_stop = hooks.scored - frames.absolute(frames.analysis) / VAD_FRAME;
        // The tail the stop leaves: part of a frame and more.
        frames.recording.insert(frames.recording.end(), wav->samples.begin(), wav->samples.begin() + 3 * VAD_FRAME + 77);
        frames.score_tail();
        // The analysed position is taken before the trim, which can shorten the buffer, so that it
        // covers each frame that was scored.
        o.analysed = frames.absolute(frames.analysis);
        frames.trailing_trim();
        frames.final_chunk(false);
        o.speech = hooks.speech;
        o.recorded = frames.absolute(frames.recording.size());
        o.scored = hooks.scored;
        o.stopped = stopped;
        // A chunk without scores is stored with an empty list, so a run that lost its scores
        // differs from one that kept them.
        for (const auto& c : hooks.chunks) o.chunks.emplace_back(c.start, c.end, c.trailing_ms, c.scores.value_or(std::vector<float>{}));
        o.whole = frames.recording_scores();
        return o;
    };
    struct Case {
        const char* what;
        bool live;
        uint32_t silence_ms;
    };
    const Case cases[] = {
        {"Polished with a cutoff: the stop falls inside a packet", false, 2000},
        {"Polished, keep listening: released silence and boundaries", false, 0},
        {"Live: soft pauses", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = run(c.live, c.silence_ms, false);
        const Outcome together = run(c.live, c.silence_ms, true);
        EXPECT_EQ(together.speech, one.speech);
        EXPECT_EQ(together.analysed, one.analysed);
        EXPECT_EQ(together.recorded, one.recorded);
        EXPECT_EQ(together.stopped, one.stopped);
        EXPECT_EQ(together.scored, one.scored) << "each frame scored once";
        // Equal totals could hide the same double scoring in both runs. This ties the count to the
        // audio: one score for each 256 samples analysed, the tail included.
        EXPECT_EQ(one.scored, one.analysed / VAD_FRAME);
        ASSERT_EQ(together.chunks.size(), one.chunks.size());
        for (std::size_t i = 0; i < one.chunks.size(); ++i) {
            EXPECT_EQ(std::get<0>(together.chunks[i]), std::get<0>(one.chunks[i]));
            EXPECT_EQ(std::get<1>(together.chunks[i]), std::get<1>(one.chunks[i]));
            EXPECT_EQ(std::get<2>(together.chunks[i]), std::get<2>(one.chunks[i]));
            EXPECT_TRUE(same_bits(std::get<3>(together.chunks[i]), std::get<3>(one.chunks[i]))) << "chunk " << i;
        }
        ASSERT_EQ(together.whole.has_value(), one.whole.has_value());
        if (one.whole) {
            EXPECT_TRUE(same_bits(*together.whole, *one.whole));
        }
        EXPECT_GT(std::count(one.speech.begin(), one.speech.end(), true), 10) << "the fixture's speech was heard";
        if (c.silence_ms > 0) {
            EXPECT_TRUE(one.stopped) << "the silence stopped the session";
            // Without frames left over, the stop would have fallen at the end of a packet, and the
            // handing of ready scores to the tail would not have been tried.
            EXPECT_GT(together.left_by_the_stop, 0u) << "the stop left frames of its packet scored";
        }
        if (c.live) {
            EXPECT_GE(one.chunks.size(), 2u) << "the soft pauses cut the speech";
        }
    }
}

// The soft pause takes 43 of the 60 quiet frames, and 17 remain after the cut. They hold no
// speech, so final_chunk returns false instead of sending silence to be transcribed.
TEST(ListenFrames, NoFinalChunkWhenOnlySilenceFollowedASoftPauseChunk) {
    Rig rig(true, 0);
    rig.feeder.feed(125, SPEECH);
    rig.feeder.feed(60, QUIET);
    ASSERT_EQ(rig.hooks.chunks.size(), 1u);
    EXPECT_FALSE(rig.frames.final_chunk(false));
}

}  // namespace
}  // namespace zelmapp::audio
