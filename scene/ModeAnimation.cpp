// Kelvora: animating a surface along a displacement field, and recording it as a movie.
#include "ModeAnimation.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "FileReplacement.h"
#include "FilterErrorWatch.h"
#include "PathFunctions.h"
#include "UserMessage.h"
#include "ViewOutputs.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkOggTheoraWriter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

#include <cstdio>

namespace
{
// Shared by Animate, which shows it, and ModeAnimationProblem, which returns it, so both report an
// invalid index in the same words.
constexpr const char* kInvalidSurfacesMessage = "Selected objects not valid!";
constexpr const char* kAnimatedSuffix = "_animated";
// Digits of the frame number in the names of a BMP series (zero-filled).
constexpr int kSeriesDigits = 8;
// Frames per second of a Theora movie: the desktop program records one frame per 100 ms tick.
constexpr int kMovieFrameRate = 10;
} // namespace

//------------------------------------------------------------------------------
void C3DScene::Animate(int sourceIndex, int displacementIndex, int& animatedIndex, double value)
{
  // The source is checked first because both the creating and the moving branch read it. A bad
  // source index is reported on screen, while a bad displacement index further down just returns.
  if (!IsValidIndex(sourceIndex))
  {
    kelvora::showError(kInvalidSurfacesMessage);
    return;
  }
  // An index beyond the number of surfaces means the copy has yet to be made. This call then adds
  // it, hands its index back through the reference and moves nothing, so value and
  // displacementIndex go unused. With three surfaces before and one added, animatedIndex becomes
  // 3.
  if (animatedIndex > GetNumberOfSurfaces())
  {
    CreateSurface(GetPolyData(sourceIndex), GetSurfaceName(sourceIndex) + kAnimatedSuffix);
    animatedIndex = GetNumberOfSurfaces() - 1;
    return;
  }
  if (!IsValidIndex(animatedIndex) || !IsValidIndex(displacementIndex))
  {
    return;
  }
  vtkPolyData* animated = GetPolyData(animatedIndex);
  vtkPoints* source = GetPolyData(sourceIndex)->GetPoints();
  vtkPoints* displacement = GetPolyData(displacementIndex)->GetPoints();
  vtkPoints* target = animated->GetPoints();
  if (!source || !displacement || !target)
  {
    return;
  }
  const vtkIdType count = source->GetNumberOfPoints();
  // GetPoint and SetPoint do no range check, so a differing count would read or write past the end
  // of the arrays.
  if (displacement->GetNumberOfPoints() != count || target->GetNumberOfPoints() != count)
  {
    return;
  }
  // Positions are computed from the source and not from the last animated position, so rounding
  // does not build up and value 0 puts the copy back onto the source. With p = (1, 0, 0), d = (0,
  // 2, 0) and value 0.5 the point lands at (1, 1, 0).
  for (vtkIdType i = 0; i < count; ++i)
  {
    double p[3];
    double d[3];
    source->GetPoint(i, p);
    displacement->GetPoint(i, d);
    target->SetPoint(i, p[0] + value * d[0], p[1] + value * d[1], p[2] + value * d[2]);
  }
  // SetPoint does not touch the modification time; without these two calls the pipeline would go
  // on drawing the old positions.
  target->Modified();
  animated->Modified();
}

namespace kelvora
{

//------------------------------------------------------------------------------
std::string ModeAnimationProblem(const C3DScene& scene, int sourceIndex, int displacementIndex)
{
  if (!scene.IsValidIndex(sourceIndex) || !scene.IsValidIndex(displacementIndex))
  {
    return kInvalidSurfacesMessage;
  }
  const vtkIdType sourcePoints = scene.GetPolyData(sourceIndex)->GetNumberOfPoints();
  const vtkIdType displacementPoints = scene.GetPolyData(displacementIndex)->GetNumberOfPoints();
  if (sourcePoints != displacementPoints)
  {
    return "The displacement surface " + scene.GetSurfaceName(displacementIndex) + " has " +
      std::to_string(displacementPoints) + " points and the source " +
      scene.GetSurfaceName(sourceIndex) + " has " + std::to_string(sourcePoints) +
      ": a displacement gives one vector per point of the source";
  }
  // Two empty surfaces have equal counts and pass the test above, so the empty case needs a
  // message of its own.
  if (sourcePoints == 0)
  {
    return "The source surface " + scene.GetSurfaceName(sourceIndex) + " has no points";
  }
  return {};
}

//------------------------------------------------------------------------------
bool ModeAnimation::Start(C3DScene& scene, const ModeAnimationSettings& settings)
{
  function_.SetAmplitude(settings.amplitude);
  function_.SetSteps(settings.steps);
  function_.SetBehaviour(settings.behaviour);
  sourceIndex_ = settings.sourceIndex;
  displacementIndex_ = settings.displacementIndex;
  // This index sends the Animate call below into its creating branch. Clearing animated_ makes
  // Follow, and with it Step, fail if this start does not succeed, even when an earlier run left
  // its other pointers behind.
  animatedIndex_ = C3DScene::kAnimatedSurfaceNotCreated;
  animated_ = nullptr;
  const int before = scene.GetNumberOfSurfaces();
  scene.Animate(sourceIndex_, displacementIndex_, animatedIndex_, 0);
  // Animate returns nothing, so success is read from the surface count.
  if (scene.GetNumberOfSurfaces() == before)
  {
    return false;
  }
  // Taken once the copy exists. The pointers serve as identities: IndexOf compares their addresses
  // and does not read through them, so they may outlive the surface they named.
  source_ = scene.GetSurface(sourceIndex_);
  displacement_ = scene.GetSurface(displacementIndex_);
  animated_ = scene.GetSurface(animatedIndex_);
  return true;
}

//------------------------------------------------------------------------------
int ModeAnimation::IndexOf(const C3DScene& scene, const CSurfaceObject* surface)
{
  // The null test sits in the loop condition, so a null pointer skips the search and gives -1,
  // just as a removed surface does.
  for (int index = 0; surface && index < scene.GetNumberOfSurfaces(); ++index)
  {
    if (scene.GetSurface(index) == surface)
    {
      return index;
    }
  }
  return -1;
}

//------------------------------------------------------------------------------
bool ModeAnimation::Follow(const C3DScene& scene)
{
  // Follow the records rather than the indices, and report a surface that has gone rather than
  // move some other one.
  const int source = IndexOf(scene, source_);
  const int displacement = IndexOf(scene, displacement_);
  const int animated = IndexOf(scene, animated_);
  // The members are written after all three lookups have succeeded, so a failure cannot leave a
  // mix of old and new indices. With the surfaces at 0, 1 and 3, removing surface 2 gives 0, 1 and
  // 2.
  if (source < 0 || displacement < 0 || animated < 0)
  {
    return false;
  }
  sourceIndex_ = source;
  displacementIndex_ = displacement;
  animatedIndex_ = animated;
  return true;
}

//------------------------------------------------------------------------------
bool ModeAnimation::Step(C3DScene& scene)
{
  // Surfaces may have been removed meanwhile.
  if (!Follow(scene))
  {
    return false;
  }
  // NextValue advances the function, so it is called once the surfaces are known to be there; a
  // failed step does not use up a tick.
  scene.Animate(sourceIndex_, displacementIndex_, animatedIndex_, function_.NextValue());
  return true;
}

//------------------------------------------------------------------------------
struct MovieRecorder::Movie
{
  explicit Movie(const std::string& path)
    : replacement(path)
  {
  }
  // Declared first and so destroyed last: the writer is gone before the replacement and its
  // temporary file are.
  FileReplacement replacement;
  vtkNew<vtkWindowToImageFilter> grab;
  vtkNew<vtkOggTheoraWriter> writer;
  bool started = false; ///< the writer has begun the file
  /// Finishes the writer's file, once it has begun one.
  void finish()
  {
    if (started)
    {
      writer->End();
      started = false;
    }
  }
};

// Defined here, where Movie is a complete type, because the unique_ptr member needs that to delete
// it.
MovieRecorder::MovieRecorder() = default;

//------------------------------------------------------------------------------
MovieRecorder::~MovieRecorder()
{
  if (movie_)
  {
    // An unfinished movie is dropped; the temporary file goes with the replacement.
    movie_->finish();
  }
}

//------------------------------------------------------------------------------
std::string MovieRecorder::MovieFileName(const std::string& path)
{
  return fileExtension(path) == "avi" ? pathWithoutExtension(path) + ".ogv" : path;
}

//------------------------------------------------------------------------------
std::string MovieRecorder::SeriesFrameName(const std::string& base, int number)
{
  char digits[32];
  // The width is a minimum: base "run" and number 12 give run00000012.bmp, and a number with more
  // than eight digits is written in full.
  std::snprintf(digits, sizeof(digits), "%0*d", kSeriesDigits, number);
  return base + digits + ".bmp";
}

//------------------------------------------------------------------------------
void MovieRecorder::Reset()
{
  // The path, the frame count and the failure texts are left alone, so the getters still answer
  // after a recording has ended.
  movie_.reset();
  window_ = nullptr;
  recording_ = false;
}

//------------------------------------------------------------------------------
bool MovieRecorder::Fail(const std::string& file, const std::string& reason)
{
  if (movie_)
  {
    movie_->finish();
  }
  Reset();
  failedFile_ = file;
  reason_ = reason;
  return false;
}

//------------------------------------------------------------------------------
bool MovieRecorder::Start(vtkRenderWindow* window, const std::string& path)
{
  if (recording_)
  {
    End();
  }
  framesWritten_ = 0;
  failedFile_.clear();
  reason_.clear();
  path_ = path;
  const std::string extension = fileExtension(path);
  // A series has no file to open or to finish, so movie_ stays null. While recording_ is true,
  // WriteFrame and End take a null movie_ as the sign of a BMP series.
  if (extension == "bmp")
  {
    path_ = pathWithoutExtension(path);
    window_ = window;
    recording_ = true;
    return true;
  }
  if (extension != "ogv")
  {
    return Fail(path, "movies are written as .ogv files or a series of .bmp images");
  }
  if (existsButIsNotARegularFile(path))
  {
    return Fail(path, "not a regular file");
  }
  // Built in a local pointer and handed to movie_ when it is fully set up, so Fail finds no
  // half-made movie here.
  auto movie = std::make_unique<Movie>(path);
  if (!movie->replacement.isOpen())
  {
    return Fail(path, movie->replacement.reason());
  }
  movie->grab->SetInput(window);
  movie->grab->ReadFrontBufferOff();
  movie->writer->SetInputConnection(movie->grab->GetOutputPort());
  movie->writer->SetFileName(movie->replacement.temporaryPath().c_str());
  movie->writer->SetRate(kMovieFrameRate);
  movie_ = std::move(movie);
  window_ = window;
  recording_ = true;
  return true;
}

//------------------------------------------------------------------------------
bool MovieRecorder::WriteFrame()
{
  if (!recording_)
  {
    return false;
  }
  if (!movie_)
  {
    const std::string file = SeriesFrameName(path_, framesWritten_ + 1);
    std::string reason;
    if (!WriteImageFile(CaptureWindow(window_), file, reason))
    {
      return Fail(file, reason);
    }
    ++framesWritten_;
    return true;
  }
  // Set up before the writer starts, so that errors from beginning the file are caught as well as
  // those from writing a frame.
  FilterErrorWatch watch(movie_->writer);
  // A new picture in the window does not mark the filter as changed; without this the writer would
  // receive the first frame again and again.
  movie_->grab->Modified();
  if (!movie_->started)
  {
    movie_->writer->Start();
    movie_->started = true;
  }
  movie_->writer->Write();
  if (watch.failed() || movie_->writer->GetError())
  {
    const int code = movie_->writer->GetError();
    std::string reason = watch.failed() ? watch.reason() : "the movie writer failed";
    if (code == vtkGenericMovieWriter::ChangedResolutionError)
    {
      reason = "the view changed its size while the movie was recorded";
    }
    return Fail(path_, reason);
  }
  ++framesWritten_;
  return true;
}

//------------------------------------------------------------------------------
bool MovieRecorder::End()
{
  if (!recording_)
  {
    return false;
  }
  if (!movie_)
  {
    Reset();
    return true;
  }
  if (framesWritten_ == 0)
  {
    return Fail(path_, "the movie has no frames");
  }
  // The writer has to close its file before commit puts it in the target's place, or the target
  // could be an incomplete movie.
  movie_->finish();
  if (!movie_->replacement.commit())
  {
    return Fail(path_, movie_->replacement.reason());
  }
  Reset();
  return true;
}

//------------------------------------------------------------------------------
bool RecordModeAnimation(C3DScene& scene, vtkRenderWindow* window, ModeAnimation& animation,
  MovieRecorder& recorder, const std::string& path)
{
  if (!recorder.Start(window, path))
  {
    return false;
  }
  // Each pass is one tick; a cycle ends after at most steps + 1 of them.
  while (true)
  {
    if (!animation.Step(scene))
    {
      recorder.End();
      return false;
    }
    // Rendering comes between the step and the capture because the recorder takes what the window
    // shows.
    window->Render();
    if (animation.IsCycleDone())
    {
      return recorder.End();
    }
    // A failed WriteFrame has already ended the recording through Fail, so End is not called here.
    if (!recorder.WriteFrame())
    {
      return false;
    }
  }
}

} // namespace kelvora
