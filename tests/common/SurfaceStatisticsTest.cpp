/*
 * Checks the text report on a surface and the test for non-manifold edges. The report is built
 * from counts, scalars, attributes, bounds and volume, with a caller-chosen line separator and a
 * suffix placed between label and value. CheckManifold returns its verdict and explains a failure
 * through the message parameter. The expected numbers follow from small fixtures and can be worked
 * out by hand.
 */
#include "SurfaceStatistics.h"
#include "Fixtures.h"

#include <vtkIntArray.h>

#include <gtest/gtest.h>

namespace
{
bool contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

TEST(SurfaceStatistics, DoubleScalarsOfFourPointsGiveFullSummary)
{
  // With n = 4 the mean is 10 / 4 = 2.5, Sdev is sqrt(1.25) and RMS is sqrt(30 / 4). Fractiles
  // take the sorted value at the truncated index f * n: 0.2 gives index 0, value 1; 2 gives index
  // 2, value 3; 3.8 gives index 3, value 4.
  auto cloud = fixtures::pointCloudWithScalars({ 1, 2, 3, 4 });
  const std::string report = SurfaceStatisticsText(cloud, "\n", "");
  const std::string expected = "Number of points: 4\n"
                               "Number of verts: 4\n"
                               "Scalars:\n"
                               " Min: 1\n"
                               " Max: 4\n"
                               " Average: 2.5\n"
                               " Sdev: 1.11803\n"
                               " Median: 3\n"
                               " RMS: 2.73861\n"
                               " 5% fractile: 1\n"
                               " 95% fractile: 4\n"
                               "\n"
                               "Bounds:\n"
                               " (xmin,xmax, ymin,ymax, zmin,zmax) = (0, 3, 0, 0.5, 0, 0)\n"
                               "Volume:0\n";
  EXPECT_EQ(report, expected);
}

TEST(SurfaceStatistics, SeparatorAndSuffixAreUsedEverywhere)
{
  auto cloud = fixtures::pointCloudWithScalars({ 1, 2 });
  const std::string report = SurfaceStatisticsText(cloud, "\r\n", "\t");
  EXPECT_TRUE(contains(report, "Number of points: \t2\r\n"));
  EXPECT_TRUE(contains(report, " Min: \t1\r\n"));
  EXPECT_TRUE(contains(report, "Volume:\t0\r\n"));
  EXPECT_FALSE(contains(report, "0\n0")); // no bare line feeds
}

TEST(SurfaceStatistics, NonDoubleScalarsAreOnlyDescribed)
{
  struct Case
  {
    vtkSmartPointer<vtkPolyData> polyData;
    const char* line;
  };
  auto floatCloud = fixtures::pointCloud(3);
  // The values stay unset; for an array that is not of doubles the report gives just the number of
  // components.
  vtkNew<vtkFloatArray> floats;
  floats->SetNumberOfValues(3);
  floatCloud->GetPointData()->SetScalars(floats);
  auto twoComponent = fixtures::pointCloud(3);
  vtkNew<vtkIntArray> pairs;
  pairs->SetNumberOfComponents(2);
  pairs->SetNumberOfTuples(3);
  twoComponent->GetPointData()->SetScalars(pairs);

  const Case cases[] = {
    { fixtures::pointCloudWithColors(3), "3 component scalars - probably RGB\n" },
    { floatCloud, "1 component scalars\n" },
    { twoComponent, "2 component scalars\n" },
    { fixtures::pointCloud(3), "No scalars\n" },
  };
  for (const Case& c : cases)
  {
    const std::string report = SurfaceStatisticsText(c.polyData, "\n", "");
    EXPECT_TRUE(contains(report, c.line)) << report;
    // This heading opens the numeric summary, so its absence shows that no statistics were
    // printed. The search is case-sensitive and does not match "No scalars".
    EXPECT_FALSE(contains(report, "Scalars:")) << report;
  }
}

TEST(SurfaceStatistics, TriangleMeshReportsOnlyItsCountsAndAttributes)
{
  auto box = fixtures::triangulatedBox(1);
  const std::string report = SurfaceStatisticsText(box, "\n", "");
  // Faces do not share corner points: 6 faces * 4 corners = 24 points, and 6 faces * 2 triangles =
  // 12 polys. With side 1 around the origin, the bounds are -0.5 to 0.5 and the volume is 1.
  EXPECT_TRUE(contains(report, "Number of points: 24\n"));
  EXPECT_TRUE(contains(report, "Number of polys: 12\n"));
  // Cell kinds that the surface does not have get no line at all, rather than a count of 0.
  EXPECT_FALSE(contains(report, "Number of lines"));
  EXPECT_FALSE(contains(report, "Number of verts"));
  EXPECT_FALSE(contains(report, "Number of strips"));
  EXPECT_TRUE(contains(report, "Contains normals\n\n"));
  EXPECT_TRUE(contains(report, "Contains texture coordinates\n\n"));
  EXPECT_TRUE(contains(report, "= (-0.5, 0.5, -0.5, 0.5, -0.5, 0.5)\n"));
  EXPECT_TRUE(contains(report, "Volume:1\n"));
}

TEST(SurfaceStatistics, EmptySurfaceIsReportedNotRejected)
{
  vtkNew<vtkPolyData> empty;
  const std::string report = SurfaceStatisticsText(empty, "\n", "");
  // Searching backwards from position 0 can match only at the very start, so the notice must open
  // the report.
  EXPECT_EQ(report.rfind("Strange surface -> No points!\n", 0), 0u) << report;
  EXPECT_TRUE(contains(report, "No scalars\n"));
  EXPECT_TRUE(contains(report, "Volume:"));
}

TEST(SurfaceStatistics, ShortScalarArrayIsReadOnlyAsFarAsItGoes)
{
  // More points than scalar values: the summary must not read past the array.
  auto cloud = fixtures::pointCloudWithScalars({ 5, 7 });
  cloud->GetPoints()->InsertNextPoint(9, 9, 9);
  const std::string report = SurfaceStatisticsText(cloud, "\n", "");
  // The larger of the two stored values; a third value read from beyond the array could change it.
  EXPECT_TRUE(contains(report, " Max: 7\n")) << report;
}

TEST(CheckManifold, ClosedBoxPassesAndFinFails)
{
  // A known starting text shows that success leaves the message alone.
  std::string message = "untouched";
  auto box = fixtures::triangulatedBox(1);
  // No edge of the box is shared by more than two triangles.
  EXPECT_TRUE(CheckManifold(box, message));
  EXPECT_EQ(message, "untouched");

  // Three triangles on one edge: that edge is non-manifold.
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(0, 1, 0);
  points->InsertNextPoint(0, -1, 0);
  points->InsertNextPoint(0, 0, 1);
  vtkNew<vtkCellArray> polys;
  for (vtkIdType apex : { 2, 3, 4 })
  {
    // Edge 0-1 is in all three triangles, while the edges to the apexes belong to one triangle
    // each, hence the count of 1 below.
    const vtkIdType ids[3] = { 0, 1, apex };
    polys->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> fin;
  fin->SetPoints(points);
  fin->SetPolys(polys);
  EXPECT_FALSE(CheckManifold(fin, message));
  EXPECT_EQ(message, "Surface contains 1 non-manifold edges!");

  // Too few points is a failure of its own, with a message that replaces the one from the fin.
  auto twoPoints = fixtures::pointCloud(2);
  EXPECT_FALSE(CheckManifold(twoPoints, message));
  EXPECT_EQ(message, "Iso-surface contains less than 3 points!");
}
} // namespace
