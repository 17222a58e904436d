// Video mode: enrolment, verification and identification driven by a stream
// of sensor frames. A sequence is a prepare call, one QMFVVideoOnImage per
// frame and a final call; all its state lives in the video fields of the
// engine handle (docs/video.md).
#pragma once

#include "engine/handle.h"

namespace qmfv {

// Kinds of sequence (video_mode).
constexpr int kVideoNone = 0;
constexpr int kVideoVerify = 1;
constexpr int kVideoIdentify = 2;
constexpr int kVideoEnrol = 3;

// Frame results of QMFVVideoOnImage.
constexpr int kFrameNothing = 0;  // nothing usable; keep sending frames
constexpr int kFrameTaken = 1;    // frame taken; keep sending frames
constexpr int kFrameSure = 2;     // sure match; call the final function
constexpr int kFrameFull = 3;     // the sequence is full; call the final function

// A verification is full after this many scored frames (its score row holds
// the ten best).
constexpr int kVideoVerifyFrames = kVideoRowLength;

// The rest of a verification frame once its score is known: a score above 0
// joins the best-first list in row 0 of video_scores (video_count is its
// length), and the result is 2 when the list's best reaches verify_accept,
// else 1 while fewer than ten frames are scored, else 3. A score of 0 or
// less gives 0 and changes nothing.
int video_verify_take(QMFVEngine& h, int score);

// True when the current sequence has no room for another frame: an
// enrolment whose buffer cannot take one more capture, an identification
// with all five rows filled.
bool video_full(const QMFVEngine& h);

}  // namespace qmfv
