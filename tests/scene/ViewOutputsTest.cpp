// Camera files, screenshots, scene export, the mode animation and its movies. The rendering tests
// draw off screen and need an X server (the suite runs under xvfb-run).
#include "ViewOutputs.h"
#include "CAnimationFunctions.h"
#include "Fixtures.h"
#include "ModeAnimation.h"
#include "SceneFixture.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

namespace
{
using kelvora::CameraState;

// Side of the off-screen window in the rendering tests (pixels).
constexpr int kImageSize = 120;

//------------------------------------------------------------------------------
// The periodic functions
//------------------------------------------------------------------------------

TEST(AnimationFunctions, EachBehaviourOverOneCycleOfFourSteps)
{
  // Four steps visit t = 0, 0.25, 0.5, 0.75 and, since the phase must pass 1 to wrap, t = 1 on
  // the fifth call, which ends the cycle. Values are before the amplitude of 2.
  struct Case
  {
    int behaviour;
    std::array<double, 5> values;
  };
  const Case cases[] = {
    { CAnimationFunctions::kLinear, { -1, -0.5, 0, 0.5, 1 } },
    { CAnimationFunctions::kPositiveLinear, { 0, 0.25, 0.5, 0.75, 1 } },
    { CAnimationFunctions::kTriangle, { 0, 1, 0, -1, 0 } },
    { CAnimationFunctions::kSine, { 0, 1, 0, -1, 0 } },
    { CAnimationFunctions::kPositiveTriangle, { 0, 0.5, 1, 0.5, 0 } },
    { CAnimationFunctions::kPositiveSine, { 0, 0.5, 1, 0.5, 0 } },
    { 6, { 0, 0, 0, 0, 0 } }, // no such behaviour
  };
  constexpr double kAmplitude = 2;
  for (const Case& c : cases)
  {
    CAnimationFunctions function;
    function.SetAmplitude(kAmplitude);
    function.SetBehaviour(c.behaviour);
    function.SetSteps(4);
    for (std::size_t call = 0; call < c.values.size(); ++call)
    {
      EXPECT_FALSE(function.IsCycleDone()) << "behaviour " << c.behaviour << " call " << call;
      EXPECT_NEAR(function.NextValue(), kAmplitude * c.values[call], 1e-12)
        << "behaviour " << c.behaviour << " call " << call;
    }
    EXPECT_TRUE(function.IsCycleDone()) << "behaviour " << c.behaviour;
    EXPECT_EQ(function.GetPhase(), 0);
  }
}

TEST(AnimationFunctions, DefaultsAndSixtyStepCycle)
{
  CAnimationFunctions function;
  EXPECT_EQ(function.GetBehaviour(), CAnimationFunctions::kTriangle);
  EXPECT_EQ(function.GetSteps(), 60);
  EXPECT_EQ(function.GetAmplitude(), 1);
  // Sixtieths counted exactly pass 1 after the 61st call, as quarters do after the fifth, and as
  // every count does: 60 values before the one at phase 1. (Summed up, twentieths and sixtieths
  // passed 1 a call early, eighths and quarters did not.)
  for (const int steps : { 4, 8, 20, 60, 7 })
  {
    function.SetSteps(steps);
    int calls = 0;
    while (!function.IsCycleDone() && calls < 1000)
    {
      function.NextValue();
      ++calls;
    }
    EXPECT_EQ(calls, steps + 1) << steps;
  }
  // Setting the steps restarts the cycle.
  function.SetSteps(10);
  EXPECT_FALSE(function.IsCycleDone());
  EXPECT_EQ(function.GetPhase(), 0);
}

//------------------------------------------------------------------------------
// The scene's Animate and the animation driver
//------------------------------------------------------------------------------

class ModeAnimationTest : public fixtures::SceneFixture
{
protected:
  /// A surface whose points are `points`.
  int addPoints(const std::vector<std::array<double, 3>>& points, const std::string& name)
  {
    auto cloud = fixtures::pointCloud(static_cast<int>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
    {
      cloud->GetPoints()->SetPoint(static_cast<vtkIdType>(i), points[i].data());
    }
    return add(cloud, name);
  }
  std::array<double, 3> point(int index, vtkIdType id)
  {
    std::array<double, 3> p;
    scene_->GetPolyData(index)->GetPoint(id, p.data());
    return p;
  }
};

TEST_F(ModeAnimationTest, AnimatedPointsFollowTheFunctionValue)
{
  const int source = addPoints({ { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 } }, "mode");
  const int displacement = addPoints({ { 1, 1, 0 }, { 0, -1, 0 }, { 0.5, 0, 2 } }, "shift");

  kelvora::ModeAnimationSettings settings;
  settings.sourceIndex = source;
  settings.displacementIndex = displacement;
  settings.amplitude = 3;
  settings.steps = 4; // Triangle: 0, 1, 0, -1, 0
  kelvora::ModeAnimation animation;
  ASSERT_TRUE(animation.Start(*scene_, settings));
  const int animated = animation.GetAnimatedIndex();
  EXPECT_EQ(animated, 2);
  EXPECT_EQ(scene_->GetSurfaceName(animated), "mode_animated");

  ASSERT_TRUE(animation.Step(*scene_)); // value 0: the source's shape
  EXPECT_EQ(point(animated, 1), point(source, 1));
  ASSERT_TRUE(animation.Step(*scene_)); // value 3 at the quarter phase
  const std::array<double, 3> expected[] = { { 4, 3, 0 }, { 0, -1, 0 }, { 1.5, 0, 9 } };
  for (vtkIdType id = 0; id < 3; ++id)
  {
    const auto p = point(animated, id);
    for (int axis = 0; axis < 3; ++axis)
    {
      EXPECT_NEAR(p[axis], expected[id][axis], 1e-12) << "point " << id << " axis " << axis;
    }
  }
  ASSERT_TRUE(animation.Step(*scene_));
  ASSERT_TRUE(animation.Step(*scene_)); // value -3 at three quarters
  EXPECT_NEAR(point(animated, 2)[2], 3 - 3 * 2, 1e-12);
  // The source is never moved.
  EXPECT_EQ(point(source, 2), (std::array<double, 3>{ 0, 0, 3 }));
}

TEST_F(ModeAnimationTest, MismatchedOrMissingSurfacesChangeNothing)
{
  const int source = addPoints({ { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 } }, "mode");
  const int shorter = addPoints({ { 1, 1, 1 }, { 1, 1, 1 } }, "short");
  EXPECT_NE(kelvora::ModeAnimationProblem(*scene_, source, shorter).find("has 2 points"),
    std::string::npos);
  EXPECT_EQ(kelvora::ModeAnimationProblem(*scene_, source, source), "");

  // The scene's step itself leaves the animated surface as it is.
  int animated = C3DScene::kAnimatedSurfaceNotCreated;
  scene_->Animate(source, shorter, animated, 0);
  ASSERT_EQ(animated, 2);
  scene_->Animate(source, shorter, animated, 5);
  EXPECT_EQ(point(animated, 0), (std::array<double, 3>{ 1, 0, 0 }));

  // An invalid source is refused with the message and adds nothing.
  int notCreated = C3DScene::kAnimatedSurfaceNotCreated;
  scene_->Animate(7, shorter, notCreated, 0);
  EXPECT_EQ(messages_.text(), "Selected objects not valid!\n");
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 3);
  EXPECT_EQ(notCreated, C3DScene::kAnimatedSurfaceNotCreated);
}

TEST_F(ModeAnimationTest, StepFollowsRemovalsAndStopsWhenASurfaceIsGone)
{
  const int other = addPoints({ { 9, 9, 9 } }, "other");
  const int source = addPoints({ { 1, 0, 0 } }, "mode");
  const int displacement = addPoints({ { 0, 1, 0 } }, "shift");
  kelvora::ModeAnimationSettings settings{ source, displacement, 1.0, 1, 4 }; // positive linear
  kelvora::ModeAnimation animation;
  ASSERT_TRUE(animation.Start(*scene_, settings));
  scene_->RemoveSurface(other); // every index shifts down by one
  ASSERT_TRUE(animation.Step(*scene_));
  ASSERT_TRUE(animation.Step(*scene_)); // value 0.25
  EXPECT_EQ(animation.GetAnimatedIndex(), 2);
  EXPECT_NEAR(point(2, 0)[1], 0.25, 1e-12);
  EXPECT_EQ(point(0, 0), (std::array<double, 3>{ 1, 0, 0 }));

  scene_->RemoveSurface(1); // the displacement
  EXPECT_FALSE(animation.Step(*scene_));
  EXPECT_EQ(messages_.text(), "");
}

//------------------------------------------------------------------------------
// Camera files
//------------------------------------------------------------------------------

class CameraFileTest : public fixtures::SceneFixture
{
protected:
  static CameraState sampleState()
  {
    CameraState state;
    state.position = { 1.5, -2.25, 10.125 };
    state.focalPoint = { 0.1, 0.2, 0.3 };
    state.viewAngle = 25;
    state.viewUp = { 0, 1, 0 };
    state.clippingRange = { 0.5, 40 };
    return state;
  }
};

TEST_F(CameraFileTest, SavedFileHasFiveLinesAndLoadsBack)
{
  vtkNew<vtkCamera> camera;
  kelvora::ApplyCameraState(camera, sampleState());
  const std::string path = folder_.file("view.kvc");
  std::string reason;
  ASSERT_TRUE(kelvora::SaveCamera(camera, path, reason)) << reason;
  EXPECT_EQ(fixtures::readFile(path), "1.5 -2.25 10.125\n0.1 0.2 0.3\n25\n0 1 0\n0.5 40\n");

  CameraState loaded;
  ASSERT_TRUE(kelvora::LoadCamera(path, loaded, reason)) << reason;
  const CameraState expected = sampleState();
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_DOUBLE_EQ(loaded.position[i], expected.position[i]);
    EXPECT_DOUBLE_EQ(loaded.focalPoint[i], expected.focalPoint[i]);
  }
  EXPECT_DOUBLE_EQ(loaded.clippingRange[1], 40);

  // Six significant digits, whatever white space separates the numbers.
  folder_.write("spaced.kvc", "1.23456789 0 5\t0 0 0\n\n30 0 1 0 0.1\n100 extra words");
  ASSERT_TRUE(kelvora::LoadCamera(folder_.file("spaced.kvc"), loaded, reason)) << reason;
  EXPECT_DOUBLE_EQ(loaded.position[0], 1.23456789);
  EXPECT_DOUBLE_EQ(loaded.clippingRange[1], 100);
}

TEST_F(CameraFileTest, BadFilesAreRefusedAndLeaveTheStateAsItWas)
{
  struct Case
  {
    const char* name;
    const char* contents; // null: the file does not exist
    const char* reasonPart;
  };
  const Case cases[] = {
    { "missing.kvc", nullptr, "no such file" },
    { "eleven.kvc", "0 0 1\n0 0 0\n30\n0 1 0\n0.1\n", "only 11" },
    { "empty.kvc", "", "none" },
    { "words.kvc", "0 0 1\n0 0 zero\n", "only 5" },
    { "onfocus.kvc", "1 2 3\n1 2 3\n30\n0 1 0\n0.1 10\n", "focal point" },
    { "upalongview.kvc", "0 0 5\n0 0 0\n30\n0 0 1\n0.1 10\n", "view up" },
    { "angle.kvc", "0 0 5\n0 0 0\n180\n0 1 0\n0.1 10\n", "view angle" },
    { "clipping.kvc", "0 0 5\n0 0 0\n30\n0 1 0\n10 1\n", "clipping range" },
    { "huge.kvc", "0 0 1e999\n0 0 0\n30\n0 1 0\n0.1 10\n", "could be read" },
  };
  for (const Case& c : cases)
  {
    const std::string path = c.contents ? folder_.write(c.name, c.contents) : folder_.file(c.name);
    CameraState state = sampleState();
    std::string reason;
    EXPECT_FALSE(kelvora::LoadCamera(path, state, reason)) << c.name;
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
    EXPECT_EQ(state.position, sampleState().position) << c.name;
    EXPECT_EQ(state.viewAngle, sampleState().viewAngle) << c.name;
  }
  // A folder is no camera file.
  CameraState state;
  std::string reason;
  EXPECT_FALSE(kelvora::LoadCamera(folder_.folder(), state, reason));
}

TEST_F(CameraFileTest, FailedSaveKeepsTheOldFile)
{
  vtkNew<vtkCamera> camera;
  std::string reason;
  EXPECT_FALSE(kelvora::SaveCamera(camera, folder_.file("no/such/folder/view.kvc"), reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(kelvora::SaveCamera(camera, folder_.folder(), reason));
  EXPECT_FALSE(reason.empty());
}

//------------------------------------------------------------------------------
// Rendering: screenshots, cameras on screen, exports and movies
//------------------------------------------------------------------------------

/// The number of pixels in which two images of the same size differ by more than a small amount.
int differingPixels(vtkImageData* a, vtkImageData* b)
{
  int da[3];
  int db[3];
  a->GetDimensions(da);
  b->GetDimensions(db);
  if (da[0] != db[0] || da[1] != db[1])
  {
    return da[0] * da[1];
  }
  int count = 0;
  const int components = a->GetNumberOfScalarComponents();
  for (int y = 0; y < da[1]; ++y)
  {
    for (int x = 0; x < da[0]; ++x)
    {
      const auto* pa = static_cast<unsigned char*>(a->GetScalarPointer(x, y, 0));
      const auto* pb = static_cast<unsigned char*>(b->GetScalarPointer(x, y, 0));
      for (int c = 0; c < components && c < 3; ++c)
      {
        if (std::abs(pa[c] - pb[c]) > 8)
        {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

std::array<int, 3> pixel(vtkImageData* image, int x, int y)
{
  const auto* p = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
  return { p[0], p[1], p[2] };
}

class RenderedSceneTest : public fixtures::SceneFixture
{
protected:
  void SetUp() override
  {
    SceneFixture::SetUp();
    // The desktop program's settings: a blue background.
    const std::string settings = folder_.write(
      "Kelvora.ini", "[settings]\nColorBar=0\nPointSize=2\nBackgroundColor=0 0 255\n");
    kelvora::ApplyViewSettings(*scene_, kelvora::ReadViewSettings(settings));
    view_ = std::make_unique<kelvora::OffScreenView>(*scene_);
    std::string reason;
    ASSERT_TRUE(view_->Open(kImageSize, kImageSize, reason)) << reason;
  }
  void TearDown() override { view_.reset(); }

  /// A box twice as wide as it is high, so that turning the camera changes the picture.
  int addBox()
  {
    auto box = fixtures::triangulatedBox(1);
    vtkPoints* points = box->GetPoints();
    for (vtkIdType id = 0; id < points->GetNumberOfPoints(); ++id)
    {
      double p[3];
      points->GetPoint(id, p);
      points->SetPoint(id, 2 * p[0], p[1], p[2]);
    }
    const int index = add(box, "box");
    scene_->GetRenderer()->ResetCamera();
    return index;
  }
  vtkSmartPointer<vtkImageData> render()
  {
    view_->Render();
    return kelvora::CaptureWindow(view_->GetRenderWindow());
  }

  std::unique_ptr<kelvora::OffScreenView> view_;
};

TEST_F(RenderedSceneTest, ScreenshotShowsTheSurfaceColourOnTheBackground)
{
  addBox(); // red, the first colour of the cycle
  const std::string path = folder_.file("shot.PNG");
  std::string reason;
  ASSERT_TRUE(kelvora::SaveScreenshot(view_->GetRenderWindow(), path, reason)) << reason;

  vtkNew<vtkPNGReader> reader;
  ASSERT_TRUE(reader->CanReadFile(path.c_str()));
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkImageData* image = reader->GetOutput();
  int dimensions[3];
  image->GetDimensions(dimensions);
  EXPECT_EQ(dimensions[0], kImageSize);
  EXPECT_EQ(dimensions[1], kImageSize);
  // The box fills the middle; it is lit, so its red varies, but green and blue stay low.
  const auto middle = pixel(image, kImageSize / 2, kImageSize / 2);
  EXPECT_GT(middle[0], 120);
  EXPECT_LT(middle[1], middle[0] / 2);
  EXPECT_LT(middle[2], middle[0] / 2);
  // The corners show the background of the settings file.
  for (const auto& corner : { pixel(image, 1, 1), pixel(image, kImageSize - 2, kImageSize - 2) })
  {
    EXPECT_EQ(corner, (std::array<int, 3>{ 0, 0, 255 }));
  }
}

TEST_F(RenderedSceneTest, ScreenshotFormatsAndRefusals)
{
  addBox();
  std::string reason;
  for (const char* name : { "a.jpg", "b.bmp", "c.tif", "d.png" })
  {
    EXPECT_TRUE(kelvora::SaveScreenshot(view_->GetRenderWindow(), folder_.file(name), reason))
      << name << ": " << reason;
    EXPECT_GT(std::filesystem::file_size(folder_.file(name)), 100u) << name;
  }
  EXPECT_FALSE(kelvora::SaveScreenshot(view_->GetRenderWindow(), folder_.file("e.gif"), reason));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("e.gif")));
  EXPECT_FALSE(kelvora::SaveScreenshot(
    view_->GetRenderWindow(), folder_.file("missing/folder/f.png"), reason));
  EXPECT_NE(reason.find("folder"), std::string::npos) << reason;
  // A failed write leaves the old file as it was.
  const std::string old = folder_.write("old.png", "old bytes");
  std::filesystem::create_directory(folder_.file("old.png.d"));
  EXPECT_FALSE(
    kelvora::SaveScreenshot(view_->GetRenderWindow(), folder_.file("old.png.d"), reason));
  EXPECT_EQ(fixtures::readFile(old), "old bytes");
}

TEST_F(RenderedSceneTest, SavedAndLoadedCameraGivesTheSameImage)
{
  addBox();
  vtkCamera* camera = scene_->GetRenderer()->GetActiveCamera();
  camera->Azimuth(30);
  camera->Elevation(20);
  camera->OrthogonalizeViewUp();
  scene_->GetRenderer()->ResetCameraClippingRange();
  const auto before = render();
  const std::string path = folder_.file("view.kvc");
  std::string reason;
  ASSERT_TRUE(kelvora::SaveCamera(camera, path, reason)) << reason;

  const double front[3] = { 0, 0, 1 };
  const double up[3] = { 0, 1, 0 };
  kelvora::ApplyCameraPreset(scene_->GetRenderer(), front, up);
  const auto moved = render();
  ASSERT_GT(differingPixels(before, moved), kImageSize * kImageSize / 50)
    << "the test needs a camera change that shows";

  CameraState state;
  ASSERT_TRUE(kelvora::LoadCamera(path, state, reason)) << reason;
  kelvora::ApplyCameraState(camera, state);
  const auto restored = render();
  // Six significant digits may move an edge pixel or two, no more.
  EXPECT_LE(differingPixels(before, restored), kImageSize / 10);
}

TEST_F(RenderedSceneTest, ExportWritesEachFormatBesideTheTarget)
{
  addBox();
  view_->Render();
  std::string reason;
  const std::string obj = folder_.file("scene.obj");
  ASSERT_TRUE(kelvora::ExportScene(view_->GetRenderWindow(), obj, reason)) << reason;
  const std::string objText = fixtures::readFile(obj);
  EXPECT_NE(objText.find("mtllib scene.mtl"), std::string::npos);
  EXPECT_NE(objText.find("\nv "), std::string::npos);
  EXPECT_NE(fixtures::readFile(folder_.file("scene.mtl")).find("newmtl"), std::string::npos);

  const std::string wrl = folder_.file("scene.wrl");
  ASSERT_TRUE(kelvora::ExportScene(view_->GetRenderWindow(), wrl, reason)) << reason;
  EXPECT_EQ(fixtures::readFile(wrl).rfind("#VRML V2.0", 0), 0u);

  const std::string rib = folder_.file("scene.rib");
  ASSERT_TRUE(kelvora::ExportScene(view_->GetRenderWindow(), rib, reason)) << reason;
  // The RenderMan file names its image beside itself, not in the scratch folder it was made in.
  EXPECT_NE(fixtures::readFile(rib).find("Display \"" + folder_.file("scene.tif") + "\""),
    std::string::npos);

  EXPECT_FALSE(kelvora::ExportScene(view_->GetRenderWindow(), folder_.file("scene.stl"), reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(kelvora::ExportScene(
    view_->GetRenderWindow(), folder_.file("missing/folder/scene.obj"), reason));
  // Nothing is left behind but the exported files.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.folder()))
  {
    EXPECT_EQ(entry.path().filename().string().find(".kelvora-export"), std::string::npos);
  }
}

/// The number of frames of an Ogg Theora file: its packets less the three header packets.
int oggTheoraFrames(const std::string& path)
{
  const std::string data = fixtures::readFile(path);
  int packets = 0;
  std::size_t at = 0;
  while (at + 27 <= data.size() && data.compare(at, 4, "OggS") == 0)
  {
    const auto segments = static_cast<unsigned char>(data[at + 26]);
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s)
    {
      const auto lacing = static_cast<unsigned char>(data[at + 27 + s]);
      body += lacing;
      packets += lacing < 255 ? 1 : 0; // a packet ends at a segment shorter than 255
    }
    at += 27 + segments + body;
  }
  return at == data.size() ? packets - 3 : -1;
}

TEST_F(RenderedSceneTest, RecordingWritesOneFrameForEachTickBeforeTheCycleEnds)
{
  const int source = add(fixtures::sphere(1, 8), "mode");
  const int displacement = add(fixtures::sphere(0.2, 8), "shift");
  scene_->GetRenderer()->ResetCamera();
  struct Case
  {
    const char* name;
    int steps;
    int frames;
  };
  // Four quarter steps reach phase 1 after four ticks and wrap on the fifth, which ends the
  // recording: four frames; sixty steps, sixty frames.
  const Case cases[] = { { "quarters.bmp", 4, 4 }, { "sixty.bmp", 60, 60 },
    { "quarters.ogv", 4, 4 } };
  for (const Case& c : cases)
  {
    kelvora::ModeAnimation animation;
    ASSERT_TRUE(animation.Start(
      *scene_, kelvora::ModeAnimationSettings{ source, displacement, 1.0, 2, c.steps }));
    kelvora::MovieRecorder recorder;
    ASSERT_TRUE(kelvora::RecordModeAnimation(
      *scene_, view_->GetRenderWindow(), animation, recorder, folder_.file(c.name)))
      << c.name << ": " << recorder.GetReason();
    EXPECT_EQ(recorder.GetFramesWritten(), c.frames) << c.name;
    EXPECT_FALSE(recorder.IsRecording());
  }
  const std::string base = folder_.file("sixty");
  EXPECT_TRUE(std::filesystem::exists(base + "00000001.bmp"));
  EXPECT_TRUE(std::filesystem::exists(base + "00000060.bmp"));
  EXPECT_FALSE(std::filesystem::exists(base + "00000061.bmp"));
  EXPECT_TRUE(std::filesystem::exists(folder_.file("quarters00000004.bmp")));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("quarters00000005.bmp")));
  EXPECT_EQ(oggTheoraFrames(folder_.file("quarters.ogv")), 4);

  EXPECT_EQ(kelvora::MovieRecorder::MovieFileName("/a/b/movie.AVI"), "/a/b/movie.ogv");
  EXPECT_EQ(kelvora::MovieRecorder::MovieFileName("movie.bmp"), "movie.bmp");
  kelvora::MovieRecorder refused;
  EXPECT_FALSE(refused.Start(view_->GetRenderWindow(), folder_.file("movie.mp4")));
  EXPECT_FALSE(refused.IsRecording());
}

} // namespace
