// Kelvora: animating a surface along a displacement field, and recording it as a movie.
#pragma once

#include "CAnimationFunctions.h"

#include <vtkSmartPointer.h>

#include <memory>
#include <string>

class C3DScene;
class CSurfaceObject;
class vtkOggTheoraWriter;
class vtkRenderWindow;

namespace kelvora
{

/// The values of the "Animate mode" dialog.
struct ModeAnimationSettings
{
  int sourceIndex = 0;
  int displacementIndex = 1;
  double amplitude = 1.0;
  int behaviour = CAnimationFunctions::kTriangle;
  int steps = CAnimationFunctions::kDefaultSteps;
};

/// Why the source and displacement surfaces cannot be animated (an invalid index, or point
/// counts that differ, so that every step would leave the surface as it is); empty when they can.
std::string ModeAnimationProblem(const C3DScene& scene, int sourceIndex, int displacementIndex);

/// A running mode animation: the periodic function, the source and displacement surfaces and the
/// animated copy. The desktop program steps it on a timer, kelvora-cli frame by frame.
class ModeAnimation
{
public:
  /// Sets the function's amplitude, steps (the cycle restarts) and behaviour and adds the animated
  /// copy of the source (the scene's Animate with value 0). False when the source is invalid.
  bool Start(C3DScene& scene, const ModeAnimationSettings& settings);
  /// Moves the animated surface to the function's next value. The surfaces are followed when
  /// others are removed; false (and nothing changes) when one of the three is gone.
  bool Step(C3DScene& scene);
  /// Finds the source, displacement and animated surfaces again after surfaces were removed
  /// (the indices shift down). False, with the indices as they were, when one of them is gone.
  bool Follow(const C3DScene& scene);
  bool IsCycleDone() const { return function_.IsCycleDone(); }
  /// The index of the animated surface; C3DScene::kAnimatedSurfaceNotCreated before Start.
  int GetAnimatedIndex() const { return animatedIndex_; }
  const CAnimationFunctions& GetFunction() const { return function_; }

private:
  /// The current index of `surface` in the scene; -1 when it is no longer there.
  static int IndexOf(const C3DScene& scene, const CSurfaceObject* surface);

  CAnimationFunctions function_;
  int sourceIndex_ = 0;
  int displacementIndex_ = 0;
  int animatedIndex_ = 0;
  const CSurfaceObject* source_ = nullptr;
  const CSurfaceObject* displacement_ = nullptr;
  const CSurfaceObject* animated_ = nullptr;
};

/// Records what a render window shows, one frame per call: an Ogg Theora movie (.ogv) or a
/// numbered series of BMP images. A movie is written into a temporary file and takes the
/// target's place when it ends, so that a failed recording leaves an old movie as it was.
class MovieRecorder
{
public:
  MovieRecorder();
  ~MovieRecorder();
  MovieRecorder(const MovieRecorder&) = delete;
  MovieRecorder& operator=(const MovieRecorder&) = delete;

  /// The file a movie name is written to: a name ending in ".avi" (any case) gets ".ogv" instead,
  /// since the toolkit here writes no AVI files. Other names stay.
  static std::string MovieFileName(const std::string& path);

  /// Starts recording by the path's lower-cased extension: "ogv" writes a Theora movie to the
  /// path; "bmp" writes the frames as <path without extension>00000001.bmp, 00000002.bmp, ...
  /// False, with the reason, for other extensions or when the movie file cannot be made.
  bool Start(vtkRenderWindow* window, const std::string& path);
  /// Writes what the window shows as the next frame. On a failure (the disk is full, the window
  /// changed its size during a movie) the recording ends: false with the reason.
  bool WriteFrame();
  /// Ends the recording; a movie then replaces the target. False, with the reason, when it could
  /// not be completed.
  bool End();

  bool IsRecording() const { return recording_; }
  /// Frames written since Start.
  int GetFramesWritten() const { return framesWritten_; }
  /// The movie file, or the base name of the BMP series.
  const std::string& GetPath() const { return path_; }
  /// The file the last failure concerns (the movie, or one image of the series).
  const std::string& GetFailedFile() const { return failedFile_; }
  const std::string& GetReason() const { return reason_; }

  /// The name of frame `number` (counted from 1) of a BMP series with base name `base`.
  static std::string SeriesFrameName(const std::string& base, int number);

private:
  bool Fail(const std::string& file, const std::string& reason);
  void Reset();

  struct Movie;
  std::unique_ptr<Movie> movie_;
  vtkRenderWindow* window_ = nullptr;
  bool recording_ = false;
  int framesWritten_ = 0;
  std::string path_;
  std::string failedFile_;
  std::string reason_;
};

/// Records one cycle of a started animation frame by frame, as the desktop program's timer ticks
/// would: each tick steps the animation and renders; the tick on which the cycle completes ends
/// the recording instead of writing a frame (a cycle of 60 steps gives 59 frames). False, with the
/// recorder's file and reason, when recording fails; the animation's surfaces have gone, too.
bool RecordModeAnimation(C3DScene& scene, vtkRenderWindow* window, ModeAnimation& animation,
  MovieRecorder& recorder, const std::string& path);

} // namespace kelvora
