/*
 * Checks the text for a picked point, the round trip of a three-point plane through a file, and
 * the stepping and painting of marker values. The first groups call free functions on small
 * fixture data and need no scene. The painting tests build a C3DScene and follow its order of
 * calls: create a surface, start painting, which adds scalars where there are none, set the value,
 * paint and stop. What was painted is read back from the point scalars and the mapper's range.
 */
#include "SceneInteraction.h"
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"

#include <vtkActor.h>
#include <vtkMapper.h>

#include <gtest/gtest.h>

namespace
{
TEST(PickDescription, DescribesScalarsByKind)
{
  auto doubles = fixtures::pointCloudWithScalars({ 0.25, 7.5 });
  EXPECT_EQ(PickDescription(doubles, 1), "Point ID 1 (1, 0.5, 0) value 7.5");

  auto rgb = fixtures::pointCloudWithColors(3);
  EXPECT_EQ(PickDescription(rgb, 1), "Point ID 1 (1, 0.5, 0) value (0, 255, 0)");

  auto floats = fixtures::pointCloud(2);
  vtkNew<vtkFloatArray> single;
  // The values stay unset. The expected text names just the number of components, so it must not
  // depend on them.
  single->SetNumberOfValues(2);
  floats->GetPointData()->SetScalars(single);
  EXPECT_EQ(PickDescription(floats, 0), "Point ID 0 (0, 0, 0)1 component scalars");

  auto floatTriples = fixtures::pointCloud(2);
  vtkNew<vtkFloatArray> triples;
  triples->SetNumberOfComponents(3);
  triples->SetNumberOfTuples(2);
  floatTriples->GetPointData()->SetScalars(triples);
  EXPECT_EQ(PickDescription(floatTriples, 0), "Point ID 0 (0, 0, 0) 3-component scalar ");

  auto box = fixtures::triangulatedBox(2); // texture coordinates, no scalars
  const std::string text = PickDescription(box, 0);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the coordinates open.
  EXPECT_EQ(text.rfind("Point ID 0 (-1, -1, -1) TCoords (", 0), 0u) << text;
}

TEST(PlaneFile, WritesAndReadsThreePoints)
{
  kelvora::ScopedOutputCapture console;
  fixtures::TempFolder folder;
  const PlanePoints plane = { { { 0, 0, 1 }, { 2, 0, 1 }, { 0, 3, 1 } } };
  ASSERT_TRUE(WritePlaneFile(folder.file("plane.vtk"), plane));
  PlanePoints read{};
  ASSERT_TRUE(ReadPlaneFile(folder.file("plane.vtk"), read));
  EXPECT_EQ(read, plane);

  ASSERT_TRUE(WriteLegacy(fixtures::pointCloud(4), folder.file("four.vtk")));
  EXPECT_FALSE(ReadPlaneFile(folder.file("four.vtk"), read)) << "a plane has exactly 3 points";
  EXPECT_FALSE(ReadPlaneFile(folder.file("missing.vtk"), read));
}

TEST(MarkerValue, MinusKeyStepsIntegerPartDown)
{
  EXPECT_EQ(DecreasedMarkerValue(0.5), 0.5);
  // Takes the integer part and subtracts one: 3.7 becomes 3 and then 2. Values below 1, such as
  // 0.5 and -2.5, stay as they are.
  EXPECT_EQ(DecreasedMarkerValue(3.7), 2);
  EXPECT_EQ(DecreasedMarkerValue(1), 0);
  EXPECT_EQ(DecreasedMarkerValue(-2.5), -2.5);
  EXPECT_EQ(MarkerValueText(5, 0.25), "Marker value: 5 radius: 0.25");
}

TEST(MarkerPainting, PaintsInWorldCoordinatesAndWidensTheRange)
{
  C3DScene scene("/nonexistent/");
  scene.CreateSurface(fixtures::pointCloudWithScalars({ 0, 1, 0, 1 }), "cloud"); // x = 0..3
  scene.GetActor(0)->SetPosition(10, 0, 0); // the surface is shown at x = 10..13
  ASSERT_TRUE(scene.StartMarkerPainting(0));
  scene.SetMarkerValue(5);
  const double center[3] = { 12, 0, 0 }; // world position of point 2
  // Neighbouring points are at least 1 apart in x, so a radius of 0.6 reaches one point.
  EXPECT_EQ(scene.PaintMarker(0, center, 0.6), 1);
  EXPECT_EQ(scene.GetPolyData(0)->GetPointData()->GetScalars()->GetComponent(2, 0), 5);
  double range[2];
  scene.GetMapper(0)->GetScalarRange(range);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 5);

  const double nowhere[3] = { 0, 0, 0 }; // stored coordinates do not count
  // This is where point 0 is stored, but it is shown at x = 10.
  EXPECT_EQ(scene.PaintMarker(0, nowhere, 0.6), 0);
  scene.StopMarkerPainting();
  EXPECT_EQ(scene.PaintMarker(0, center, 0.6), 0);
}

TEST(MarkerPainting, SurfaceWithoutScalarsGetsZeros)
{
  C3DScene scene("/nonexistent/");
  scene.CreateSurface(fixtures::pointCloud(3), "bare");
  ASSERT_TRUE(scene.StartMarkerPainting(0));
  vtkDataArray* scalars = scene.GetPolyData(0)->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  EXPECT_EQ(scalars->GetNumberOfTuples(), 3);
  EXPECT_EQ(scalars->GetRange()[1], 0);
  EXPECT_FALSE(scene.StartMarkerPainting(1));
}
} // namespace
