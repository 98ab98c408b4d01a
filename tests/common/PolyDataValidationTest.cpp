/*
 * Checks a validator that tells whether a VTK surface is consistent and, if not, describes the
 * problem in a string. The rejecting cases start from a small fixture and break one thing: a point
 * id, a coordinate or the length of an attribute array.
 */
#include "PolyDataValidation.h"
#include "Fixtures.h"

#include <vtkCellData.h>

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST(PolyDataValidation, AcceptsWellFormedSurfaces)
{
  std::string problem;
  EXPECT_TRUE(kelvora::validatePolyData(fixtures::triangulatedBox(), problem)) << problem;
  EXPECT_TRUE(kelvora::validatePolyData(fixtures::pointCloudWithColors(5), problem)) << problem;
  vtkNew<vtkPolyData> empty;
  EXPECT_TRUE(kelvora::validatePolyData(empty, problem)) << problem;
}

TEST(PolyDataValidation, RejectsCellsThatPointOutsideThePointList)
{
  // The triangle has points 0 to 2, so 3 is the first id past the end and -1 the last one before
  // the start.
  for (vtkIdType badId : { vtkIdType(3), vtkIdType(99), vtkIdType(-1) })
  {
    auto surface = fixtures::triangle();
    const vtkIdType ids[3] = { 0, badId, 2 };
    surface->GetPolys()->InsertNextCell(3, ids);
    std::string problem;
    EXPECT_FALSE(kelvora::validatePolyData(surface, problem)) << badId;
    // Polygons are numbered from 0: the fixture's own triangle is 0 and the one added here is 1.
    EXPECT_NE(problem.find("polygon 1 refers to point " + std::to_string(badId)), std::string::npos)
      << problem;
  }
}

TEST(PolyDataValidation, RejectsCoordinatesThatAreNotFiniteNumbers)
{
  for (double bad : { std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
  {
    // One axis at a time, so that a check which skips y or z would be noticed.
    for (int axis = 0; axis < 3; ++axis)
    {
      auto cloud = fixtures::pointCloud(5);
      double p[3] = { 1, 2, 3 };
      p[axis] = bad;
      cloud->GetPoints()->SetPoint(3, p);
      std::string problem;
      EXPECT_FALSE(kelvora::validatePolyData(cloud, problem)) << bad << " on axis " << axis;
      EXPECT_EQ(problem, "point 3 has a coordinate that is not a finite number");
    }
  }
}

TEST(PolyDataValidation, RejectsAttributeArraysShorterThanTheirElements)
{
  auto cloud = fixtures::pointCloudWithScalars({ 1, 2 });
  // Now there are three points but still two scalar values, and the message must name the array.
  cloud->GetPoints()->InsertNextPoint(5, 5, 5);
  std::string problem;
  EXPECT_FALSE(kelvora::validatePolyData(cloud, problem));
  EXPECT_NE(problem.find("Values"), std::string::npos) << problem;

  auto surface = fixtures::triangle();
  vtkNew<vtkDoubleArray> perCell; // no value for the one triangle
  perCell->SetName("Area");
  surface->GetCellData()->AddArray(perCell);
  EXPECT_FALSE(kelvora::validatePolyData(surface, problem));
}
} // namespace
