/*
 * Checks the scene as a list of surfaces together with the display objects they share: lookup
 * table, scalar bar, axes, pick marker and camera. The fixture writes a colour file to a temporary
 * folder, builds the scene from it and captures console output and user messages. Surfaces enter
 * through CreateSurface or LoadFile and are then addressed by position, so removing one shifts
 * those after it. Most expectations are read back from the VTK objects the scene hands out, which
 * shows the state a drawing would use.
 */
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkLookupTable.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr const char* kInvalid = "Selected object not valid!";

/// A scene whose colour cycle comes from a colour file with the given contents.
class SceneTest : public testing::Test
{
protected:
  // The file must be written before the scene is built from the folder. A second call destroys the
  // previous scene, so pointers taken from that one must not be used afterwards.
  void makeScene(const std::string& colorFile)
  {
    folder_.write("ColorManager.ini", colorFile);
    scene_ = std::make_unique<C3DScene>(folder_.folder());
  }
  void SetUp() override { makeScene("255 0 0\n0 255 0\n"); }

  // The index must be valid, since the scene gives a null actor for others.
  std::array<double, 3> colorOf(int index)
  {
    std::array<double, 3> color;
    scene_->GetActor(index)->GetProperty()->GetDiffuseColor(color.data());
    return color;
  }

  // Members are destroyed in reverse order, so the folder outlives the scene. The scene itself is
  // made in SetUp, when both captures already exist, so the output of its construction is caught
  // too.
  fixtures::TempFolder folder_;
  std::unique_ptr<C3DScene> scene_;
  kelvora::ScopedOutputCapture console_;
  kelvora::ScopedUserMessageCapture messages_;
};

TEST_F(SceneTest, RemovingFirstSurfaceShiftsTheOthersDown)
{
  // The different numbers of points identify the data, so the test sees whether names and geometry
  // shift together.
  scene_->CreateSurface(fixtures::pointCloud(1), "a");
  scene_->CreateSurface(fixtures::pointCloud(2), "b");
  scene_->CreateSurface(fixtures::pointCloud(3), "c");
  scene_->RemoveSurface(0);
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetSurfaceName(0), "b");
  EXPECT_EQ(scene_->GetSurfaceName(1), "c");
  EXPECT_EQ(scene_->GetPolyData(1)->GetNumberOfPoints(), 3);
  EXPECT_EQ(scene_->GetRenderer()->GetActors()->GetNumberOfItems(), 3); // two surfaces + marker
  EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(SceneTest, UndoHistoryReturnsEveryStateInOrderWithinItsMemory)
{
  C3DScene& scene = *scene_;
  scene.CreateSurface(fixtures::triangulatedBox(), "box");
  // A step is recorded before its change: it holds the state to return to, under the description
  // of what is about to happen.
  scene.RecordUndoStep("Remove Normals of box");
  scene.RemoveNormals(0);
  scene.RecordUndoStep("Delete box");
  scene.RemoveSurface(0);
  EXPECT_EQ(scene.GetUndoDescription(), "Delete box");
  ASSERT_TRUE(scene.Undo());
  ASSERT_EQ(scene.GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene.GetPolyData(0)->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(scene.GetRedoDescription(), "Delete box");
  ASSERT_TRUE(scene.Undo());
  EXPECT_NE(scene.GetPolyData(0)->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(scene.GetSurfaceName(0), "box");
  // Two steps were recorded and both are undone, so nothing is left to return to.
  EXPECT_FALSE(scene.Undo());
  ASSERT_TRUE(scene.Redo());
  // Two steps forward repeat the removal of the normals and the deletion, which leaves the scene
  // empty.
  ASSERT_TRUE(scene.Redo());
  EXPECT_EQ(scene.GetNumberOfSurfaces(), 0);
  EXPECT_FALSE(scene.Redo());

  // Room for about two steps of the box: the oldest goes first.
  scene.CreateSurface(fixtures::triangulatedBox(), "box");
  const double before = scene.GetUndoMemoryUsed();
  scene.RecordUndoStep("first");
  // The earlier steps may still take up memory, so the cost of one step is measured as a
  // difference.
  const double step = scene.GetUndoMemoryUsed() - before;
  ASSERT_GT(step, 0);
  // The half step of slack tolerates small differences in size, while a third full step does not
  // fit.
  scene.SetUndoMemoryLimit(2.5 * step);
  scene.RecordUndoStep("second");
  scene.RecordUndoStep("third");
  EXPECT_LE(scene.GetUndoMemoryUsed(), 2.5 * step);
  EXPECT_EQ(scene.GetUndoDescription(), "third");
  ASSERT_TRUE(scene.Undo());
  // The step Redo keeps counts too: the history stays within its room.
  EXPECT_LE(scene.GetUndoMemoryUsed(), 2.5 * step);
  EXPECT_EQ(scene.GetRedoDescription(), "third");
}

TEST_F(SceneTest, InvalidIndicesGiveNeutralValuesOrTheMessage)
{
  scene_->CreateSurface(fixtures::pointCloudWithScalars({ 1, 2 }), "only");
  // The first index past the end, one far beyond it, and the value for no selection.
  for (int index : { 1, 7, -1 })
  {
    kelvora::ScopedUserMessageCapture messages;
    // Marks the range, so the check below can tell that a failed query leaves the caller's values
    // alone.
    double range[2] = { -5, -5 };
    EXPECT_EQ(scene_->GetSurfaceName(index), "");
    EXPECT_EQ(scene_->GetSurfaceFileName(index), "");
    EXPECT_EQ(scene_->GetActor(index), nullptr);
    EXPECT_EQ(scene_->GetMapper(index), nullptr);
    EXPECT_FALSE(scene_->GetScalarRange(index, range));
    EXPECT_FALSE(scene_->GetDisplayRange(index, range));
    EXPECT_EQ(range[0], -5);
    EXPECT_FALSE(scene_->HasNormals(index));
    EXPECT_FALSE(scene_->HasBackup(index));
    EXPECT_EQ(scene_->GetStatisticsText(index), "Surface ID out of range");
    // These three calls change things but, like the queries, ignore a bad index without a word.
    scene_->SetDisplayRange(index, range);
    scene_->RemoveNormals(index);
    scene_->RemoveScalars(index);
    EXPECT_TRUE(messages.messages().empty()) << "accessors never show a message";

    scene_->RemoveSurface(index);
    scene_->RestoreBackup(index);
    EXPECT_FALSE(scene_->SaveSurface(index, folder_.file("x.vtk"), true, false, false, false));
    // Removing, restoring and saving each report the bad index once, hence three equal lines.
    EXPECT_EQ(messages.text(), std::string(kInvalid) + "\n" + kInvalid + "\n" + kInvalid + "\n");
  }
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
}

TEST_F(SceneTest, ScalarDisplayFollowsTheScalars)
{
  // One component: coloured through the lookup table, scalar bar switched on.
  scene_->CreateSurface(fixtures::pointCloudWithColors(3), "rgb");
  EXPECT_FALSE(scene_->GetScalarBarVisible()) << "three components do not switch the bar on";
  vtkProperty* rgb = scene_->GetActor(0)->GetProperty();
  // Full ambient and no diffuse or specular light show stored colours as they are, without
  // shading.
  EXPECT_EQ(rgb->GetAmbient(), 1);
  EXPECT_EQ(rgb->GetDiffuse(), 0);
  EXPECT_EQ(rgb->GetSpecular(), 0);
  EXPECT_TRUE(scene_->GetMapper(0)->GetScalarVisibility());

  scene_->CreateSurface(fixtures::pointCloudWithScalars({ 2, 2, 2 }), "constant");
  // Equal values span no range to spread colours over, so the surface is not coloured by them,
  // although the range itself can still be queried.
  EXPECT_FALSE(scene_->GetMapper(1)->GetScalarVisibility());
  double range[2];
  EXPECT_TRUE(scene_->GetScalarRange(1, range));
  EXPECT_EQ(range[0], 2);

  scene_->CreateSurface(fixtures::pointCloudWithScalars({ 1, 5 }), "values");
  EXPECT_TRUE(scene_->GetScalarBarVisible());
  EXPECT_TRUE(scene_->GetScalarBar()->GetVisibility());
  EXPECT_TRUE(scene_->GetMapper(2)->GetScalarVisibility());
  // False says that no display range was set for this surface. The array is filled all the same,
  // with the range of the scalars, 1 to 5.
  EXPECT_FALSE(scene_->GetDisplayRange(2, range));
  EXPECT_EQ(range[0], 1);
  EXPECT_EQ(range[1], 5);
  EXPECT_EQ(scene_->GetMapper(2)->GetLookupTable(), scene_->GetLookupTable());
  vtkProperty* lit = scene_->GetActor(2)->GetProperty();
  EXPECT_DOUBLE_EQ(lit->GetAmbient(), 0.2);
  EXPECT_DOUBLE_EQ(lit->GetDiffuse(), 0.8);
  EXPECT_DOUBLE_EQ(lit->GetSpecular(), 0.3);
  EXPECT_DOUBLE_EQ(lit->GetSpecularPower(), 20);

  const double degenerate[2] = { 3, 3 };
  scene_->SetDisplayRange(2, degenerate);
  // A range of zero width still counts as set. Removing the scalars below clears it along with
  // them.
  EXPECT_TRUE(scene_->GetDisplayRange(2, range));
  scene_->RemoveScalars(2);
  EXPECT_FALSE(scene_->GetScalarRange(2, range));
  EXPECT_FALSE(scene_->GetDisplayRange(2, range));
}

TEST_F(SceneTest, ColourCycleContinuesAfterCloseAll)
{
  scene_->CreateSurface(fixtures::pointCloud(1), "first");
  scene_->CreateSurface(fixtures::pointCloud(1), "second");
  scene_->CreateSurface(fixtures::pointCloud(1), "third");
  EXPECT_EQ(colorOf(0), (std::array<double, 3>{ 1, 0, 0 }));
  EXPECT_EQ(colorOf(1), (std::array<double, 3>{ 0, 1, 0 }));
  // The colour file has two entries, so the third surface starts again with the first.
  EXPECT_EQ(colorOf(2), (std::array<double, 3>{ 1, 0, 0 }));
  scene_->RemoveAllSurfaces();
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 0);
  scene_->CreateSurface(fixtures::pointCloud(1), "after");
  // Three colours were taken before the scene was emptied. The fourth surface therefore gets the
  // second entry, green, where a reset cycle would give red.
  EXPECT_EQ(colorOf(0), (std::array<double, 3>{ 0, 1, 0 })) << "the cycle is not reset";

  makeScene(""); // no colours: every surface is white
  scene_->CreateSurface(fixtures::pointCloud(1), "white");
  EXPECT_EQ(colorOf(0), (std::array<double, 3>{ 1, 1, 1 }));
}

TEST_F(SceneTest, AxesLengthCountsTheOrigin)
{
  scene_->CreateSurface(fixtures::pointCloud(3, 5), "far"); // x from 5 to 7
  // Half the largest extent with the origin included: x runs from 0 to 7, which gives 3.5. The
  // points alone span 2 and would give 1.
  EXPECT_DOUBLE_EQ(scene_->GetAxesLength(), 3.5);
  const double center[3] = { -10, 0, 0 };
  scene_->CreateSurface(fixtures::triangulatedBox(2, center), "box"); // x from -11 to -9
  // Both surfaces together run from -11 to 7 in x, an extent of 18, and half of it is 9.
  EXPECT_DOUBLE_EQ(scene_->GetAxesLength(), 9);
  scene_->RemoveSurface(1);
  EXPECT_DOUBLE_EQ(scene_->GetAxesLength(), 3.5);

  EXPECT_FALSE(scene_->GetAxesVisible());
  // Hidden axes are taken out of the renderer altogether and not just made invisible.
  EXPECT_FALSE(scene_->GetRenderer()->HasViewProp(scene_->GetAxes()));
  scene_->SetAxesVisible(true);
  EXPECT_TRUE(scene_->GetRenderer()->HasViewProp(scene_->GetAxes()));
  scene_->SetAxesVisible(false);
  EXPECT_FALSE(scene_->GetRenderer()->HasViewProp(scene_->GetAxes()));
}

TEST_F(SceneTest, BackupRestoresGeometryMatrixAndNamesOnce)
{
  CSurfaceObject* surface = scene_->CreateSurface(fixtures::pointCloud(4), "scan");
  surface->SetFileName("/data/scan.vtk");
  // Without a backup the call must leave the surface as it is.
  scene_->RestoreBackup(0); // nothing to restore yet
  EXPECT_EQ(scene_->GetPolyData(0)->GetNumberOfPoints(), 4);

  surface->MakeBackup();
  EXPECT_TRUE(scene_->HasBackup(0));
  vtkNew<vtkPolyData> cut;
  cut->DeepCopy(fixtures::pointCloud(2));
  // Overwrites the contents of the same data object, so the restored geometry can only come from a
  // copy that the backup holds itself.
  scene_->GetPolyData(0)->DeepCopy(cut);
  scene_->GetActor(0)->SetPosition(3, 4, 5);
  surface->SetName("scan_cut");
  surface->SetFileName("");

  scene_->RestoreBackup(0);
  // Restoring uses the backup up, which is why the second call further down has no effect.
  EXPECT_FALSE(scene_->HasBackup(0));
  EXPECT_EQ(scene_->GetPolyData(0)->GetNumberOfPoints(), 4);
  EXPECT_EQ(scene_->GetSurfaceName(0), "scan");
  EXPECT_EQ(scene_->GetSurfaceFileName(0), "/data/scan.vtk");
  vtkMatrix4x4* matrix = scene_->GetActor(0)->GetMatrix();
  // The last column of the matrix holds the translation; x and z had been moved by 3 and 5.
  EXPECT_EQ(matrix->GetElement(0, 3), 0);
  EXPECT_EQ(matrix->GetElement(2, 3), 0);

  // A second undo does nothing, even after the surface changed again.
  scene_->GetActor(0)->SetPosition(1, 0, 0);
  scene_->RestoreBackup(0);
  EXPECT_EQ(scene_->GetActor(0)->GetMatrix()->GetElement(0, 3), 1);
}

// Index 0 of the HSV pairs belongs to the lowest scalar value and index 1 to the highest. The two
// colours are the RGB form of these ends, before the table's ramp. For Blue-Skin, hue 2/3,
// saturation 0.7 and value 1 give (0.3, 0.3, 1), because the weakest channel is 1 * (1 - 0.7).
struct ColorPresetCase
{
  int index;
  const char* name;
  double hue[2];
  double saturation[2];
  double value[2];
  double lowest[3];  // colour of the lowest scalar value
  double highest[3]; // and of the highest
};

TEST_F(SceneTest, ColourPresetsSetTheLookupTable)
{
  // Ranges run from the low end of the scalars to the high end; the colours are those of the
  // HSV ends.
  const ColorPresetCase cases[] = {
    { 0, "Rainbow", { 2.0 / 3, 0 }, { 1, 1 }, { 1, 1 }, { 0, 0, 1 }, { 1, 0, 0 } },
    { 1, "Blue-Skin", { 2.0 / 3, 0 }, { 0.7, 0.3 }, { 1, 0.93 }, { 0.3, 0.3, 1 },
      { 0.93, 0.651, 0.651 } },
    { 2, "Grey-Blue", { 0.3, 0.6 }, { 0, 0.8 }, { 0.5, 0.8 }, { 0.5, 0.5, 0.5 },
      { 0.16, 0.416, 0.8 } },
    { 3, "Inverse Rainbow", { 0, 2.0 / 3 }, { 1, 1 }, { 1, 1 }, { 1, 0, 0 }, { 0, 0, 1 } },
    { 4, "Dark Gray-Golden", { 50.0 / 360, 50.0 / 360 }, { 0, 0.85 }, { 0.5, 0.8 },
      { 0.5, 0.5, 0.5 }, { 0.8, 0.6867, 0.12 } },
    { 5, "Hot", { 0, 1.0 / 6 }, { 1, 1 }, { 0.5, 1 }, { 0.5, 0, 0 }, { 1, 1, 0 } },
    { 6, "Bone", { 0, 0 }, { 0, 0 }, { 0.2, 0.8 }, { 0.2, 0.2, 0.2 }, { 0.8, 0.8, 0.8 } },
  };
  // The table passes every channel c through the toolkit's default S-curve ramp,
  // (1 + cos((1 - c) pi)) / 2, and stores it as a byte.
  constexpr double kTableStep = 1.0 / 255;
  // Leaves 0, 0.5 and 1 in place and pushes other values towards the nearer end: 0.3 becomes about
  // 0.206.
  const auto ramp = [](double c) { return (1 + std::cos((1 - c) * vtkMath::Pi())) / 2; };
  vtkLookupTable* table = scene_->GetLookupTable();
  // With this range the scalars 0 and 1 select the two ends of the table.
  table->SetTableRange(0, 1);
  for (const ColorPresetCase& c : cases)
  {
    // Adding 3 modulo 7 gives a different preset for any index from 0 to 6. Without this step
    // Rainbow could pass unapplied, since a new scene already starts with its hue.
    scene_->ApplyColorPreset((c.index + 3) % 7); // start from another preset
    scene_->ApplyColorPreset(c.index);
    for (int end = 0; end < 2; ++end)
    {
      EXPECT_DOUBLE_EQ(table->GetHueRange()[end], c.hue[end]) << c.name;
      EXPECT_DOUBLE_EQ(table->GetSaturationRange()[end], c.saturation[end]) << c.name;
      EXPECT_DOUBLE_EQ(table->GetValueRange()[end], c.value[end]) << c.name;
    }
    double lowest[3], highest[3];
    table->GetColor(0, lowest);
    table->GetColor(1, highest);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(lowest[k], ramp(c.lowest[k]), kTableStep) << c.name << " lowest, component " << k;
      EXPECT_NEAR(highest[k], ramp(c.highest[k]), kTableStep)
        << c.name << " highest, component " << k;
    }
  }

  scene_->ApplyColorPreset(6); // Bone
  scene_->ApplyColorPreset(9); // not a preset: the Bone ranges stay
  EXPECT_DOUBLE_EQ(table->GetValueRange()[0], 0.2);
  EXPECT_DOUBLE_EQ(table->GetSaturationRange()[1], 0);
}

TEST_F(SceneTest, ScalarBarDescribesTheVisibleSurfacesThatShowValuesAtEveryDrawing)
{
  // Fires the renderer's start event by hand, so the observers that update the bar run without a
  // window or an actual rendering.
  const auto drawn = [this]
  {
    // What a drawing does first.
    scene_->GetRenderer()->InvokeEvent(vtkCommand::StartEvent);
    return scene_->GetScalarBar()->GetVisibility() != 0;
  };
  const auto barRange = [this]
  {
    // The range is read from the bar's own table and copied, so later drawings cannot change a
    // value already returned.
    const double* range = scene_->GetScalarBar()->GetLookupTable()->GetRange();
    return std::array<double, 2>{ range[0], range[1] };
  };
  scene_->CreateSurface(fixtures::pointCloudWithScalars({ 0, 10 }), "low");
  scene_->CreateSurface(fixtures::pointCloudWithScalars({ 5, 20 }), "high");
  ASSERT_TRUE(drawn());
  // The bar spans the values of both visible surfaces, 0 to 10 and 5 to 20. Hiding the first
  // leaves just the second's range.
  EXPECT_EQ(barRange(), (std::array<double, 2>{ 0, 20 }));
  scene_->GetActor(0)->VisibilityOff();
  ASSERT_TRUE(drawn());
  EXPECT_EQ(barRange(), (std::array<double, 2>{ 5, 20 }));
  // The only surface left that shows values goes: no bar, though the switch stays on.
  scene_->RemoveSurface(1);
  EXPECT_FALSE(drawn());
  // The switch records what is wanted, and a drawing decides whether there is anything to show.
  // That is why the bar returns below without being switched on again.
  EXPECT_TRUE(scene_->GetScalarBarVisible());
  scene_->GetActor(0)->VisibilityOn();
  EXPECT_TRUE(drawn());
  EXPECT_EQ(barRange(), (std::array<double, 2>{ 0, 10 }));
  // The surfaces keep the shared table and its own range.
  EXPECT_EQ(scene_->GetMapper(0)->GetLookupTable(), scene_->GetLookupTable());
}

TEST_F(SceneTest, ConstructionSetsUpTheSharedDisplayObjects)
{
  EXPECT_FALSE(scene_->GetScalarBarVisible());
  EXPECT_FALSE(scene_->GetAxesVisible());
  EXPECT_EQ(scene_->GetMarkerValue(), 1.0);
  EXPECT_EQ(scene_->GetPointSize(), 1);
  EXPECT_EQ(scene_->GetLastMirrorIndex(), -1);
  EXPECT_FALSE(scene_->GetPickMarker()->GetVisibility());
  EXPECT_FALSE(scene_->GetPickMarker()->GetPickable());
  EXPECT_TRUE(scene_->GetRenderer()->HasViewProp(scene_->GetPickMarker()));
  EXPECT_FALSE(scene_->GetGradientBackground()->GetVisibility());
  EXPECT_DOUBLE_EQ(scene_->GetLookupTable()->GetHueRange()[0], 2.0 / 3.0);

  // The size is set before the surface exists, so this checks that new surfaces take it over.
  scene_->SetPointSize(4);
  scene_->CreateSurface(fixtures::pointCloud(2), "points");
  EXPECT_EQ(scene_->GetActor(0)->GetProperty()->GetPointSize(), 4);
}

TEST_F(SceneTest, OnlyTheFirstLoadedSurfaceResetsTheCamera)
{
  // Both boxes lie away from the origin, where an untouched camera looks.
  const double nearCenter[3] = { 30, -20, 12 };
  const double farCenter[3] = { 100, 0, 0 };
  // Builds a box, saves it and removes it again, so both files exist while the scene is empty and
  // the first LoadFile meets no other surface. The box is the last surface at that time, hence the
  // index one below the count.
  auto write = [this](const std::string& name, const double center[3])
  {
    const std::string path = folder_.file(name);
    auto box = fixtures::triangulatedBox(1, center);
    EXPECT_TRUE(scene_->CreateSurface(box, "tmp") != nullptr);
    EXPECT_TRUE(
      scene_->SaveSurface(scene_->GetNumberOfSurfaces() - 1, path, false, false, false, false));
    scene_->RemoveSurface(scene_->GetNumberOfSurfaces() - 1);
    return path;
  };
  const std::string first = write("near.vtk", nearCenter);
  const std::string second = write("far.vtk", farCenter);

  ASSERT_TRUE(scene_->LoadFile(first));
  double focal[3];
  scene_->GetRenderer()->GetActiveCamera()->GetFocalPoint(focal);
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_NEAR(focal[k], nearCenter[k], 1e-6) << "the first surface centres the camera";
  }
  ASSERT_TRUE(scene_->LoadFile(second));
  scene_->GetRenderer()->GetActiveCamera()->GetFocalPoint(focal);
  for (int k = 0; k < 3; ++k)
  {
    // Compares with the centre of the near box again: a camera reset for the far box would have
    // moved the focal point away from it.
    EXPECT_NEAR(focal[k], nearCenter[k], 1e-6) << "the second surface leaves the camera alone";
  }
}
} // namespace
