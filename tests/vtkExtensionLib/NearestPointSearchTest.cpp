#include "NearestPointSearch.h"

#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace
{
/// Points of three kinds: an even scatter, a dense cluster and exact duplicates, so that the
/// tree has leaves of very different sizes and distances tie.
vtkSmartPointer<vtkPoints> mixedPoints(int dataType)
{
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataType(dataType);
  for (int i = 0; i < 3000; ++i)
  {
    points->InsertNextPoint(unit(generator), unit(generator), 0.2 * unit(generator));
  }
  for (int i = 0; i < 1000; ++i)
  {
    points->InsertNextPoint(
      0.5 + 1e-3 * unit(generator), 0.5 + 1e-3 * unit(generator), 1e-3 * unit(generator));
  }
  for (int i = 0; i < 200; ++i)
  {
    double p[3];
    points->GetPoint(i * 7, p);
    points->InsertNextPoint(p);
  }
  return points;
}

/// The k nearest by brute force: (squared distance, id) in order.
std::vector<vtkIdType> bruteForce(vtkPoints* points, const double x[3], int k)
{
  std::vector<std::pair<double, vtkIdType>> all;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    all.emplace_back(
      (p[0] - x[0]) * (p[0] - x[0]) + (p[1] - x[1]) * (p[1] - x[1]) + (p[2] - x[2]) * (p[2] - x[2]),
      i);
  }
  std::sort(all.begin(), all.end());
  all.resize(std::min<std::size_t>(all.size(), static_cast<std::size_t>(k)));
  std::vector<vtkIdType> ids;
  for (const auto& entry : all)
  {
    ids.push_back(entry.second);
  }
  return ids;
}
} // namespace

TEST(NearestPointSearch, FindsExactlyTheNearestInOrderOfDistanceThenId)
{
  for (const int dataType : { VTK_FLOAT, VTK_DOUBLE })
  {
    const auto points = mixedPoints(dataType);
    const kelvora::NearestPointSearch search(points);
    ASSERT_EQ(search.numberOfPoints(), points->GetNumberOfPoints());
    kelvora::NearestPointSearch::Scratch scratch;
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> unit(-0.2, 1.2);
    std::vector<vtkIdType> found;
    for (const int k : { 1, 7, 30, 300, 5000 })
    {
      for (int q = 0; q < 60; ++q)
      {
        // Queries at data points (duplicates and the cluster among them) and in space around.
        double x[3] = { unit(generator), unit(generator), unit(generator) };
        if (q % 2 == 0)
        {
          points->GetPoint((q * 977) % points->GetNumberOfPoints(), x);
        }
        search.findNearest(x, k, found, scratch);
        ASSERT_EQ(found, bruteForce(points, x, k)) << "k " << k << " query " << q;
      }
    }
  }
}

TEST(NearestPointSearch, FindsTheNearestAlongItsOwnOrderAtAnyScale)
{
  // Queries along the spatial order start from the previous answer; squared distances of tiny
  // coordinates underflow to subnormal numbers, those of huge ones overflow to infinity.
  for (const double scale : { 1.0, 1e-160, 1e160 })
  {
    const auto unscaled = mixedPoints(VTK_DOUBLE);
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    for (vtkIdType i = 0; i < unscaled->GetNumberOfPoints(); ++i)
    {
      double p[3];
      unscaled->GetPoint(i, p);
      points->InsertNextPoint(scale * p[0], scale * p[1], scale * p[2]);
    }
    const kelvora::NearestPointSearch search(points);
    kelvora::NearestPointSearch::Scratch scratch;
    std::vector<vtkIdType> found;
    for (const int k : { 30, 300 })
    {
      const std::vector<vtkIdType>& order = search.spatialOrder();
      for (std::size_t slot = 0; slot < order.size(); ++slot)
      {
        search.findNearest(search.point(order[slot]), k, found, scratch);
        if (slot % 37 == 0)
        {
          ASSERT_EQ(found, bruteForce(points, search.point(order[slot]), k))
            << "scale " << scale << " k " << k << " slot " << slot;
        }
      }
    }
  }
}

TEST(NearestPointSearch, GivesTheToolkitLocatorsDistancesAndHandlesEmptySets)
{
  const auto points = mixedPoints(VTK_DOUBLE);
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(data);
  locator->BuildLocator();
  const kelvora::NearestPointSearch search(points);
  kelvora::NearestPointSearch::Scratch scratch;
  vtkNew<vtkIdList> ours;
  vtkNew<vtkIdList> theirs;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); i += 41)
  {
    double x[3];
    points->GetPoint(i, x);
    search.findNearest(x, 24, ours, scratch);
    locator->FindClosestNPoints(24, x, theirs);
    ASSERT_EQ(ours->GetNumberOfIds(), theirs->GetNumberOfIds());
    for (vtkIdType k = 0; k < ours->GetNumberOfIds(); ++k)
    {
      double a[3];
      double b[3];
      points->GetPoint(ours->GetId(k), a);
      points->GetPoint(theirs->GetId(k), b);
      EXPECT_EQ(vtkMath::Distance2BetweenPoints(a, x), vtkMath::Distance2BetweenPoints(b, x));
    }
  }
  vtkNew<vtkPoints> none;
  const kelvora::NearestPointSearch empty(none);
  const double origin[3] = { 0, 0, 0 };
  std::vector<vtkIdType> found = { 5 };
  empty.findNearest(origin, 10, found, scratch);
  EXPECT_TRUE(found.empty());
  search.findNearest(origin, 0, found, scratch);
  EXPECT_TRUE(found.empty());

  // A point that is not a finite number is never found, and such a query finds nothing.
  vtkNew<vtkPoints> damaged;
  damaged->InsertNextPoint(0, 0, 0);
  damaged->InsertNextPoint(std::nan(""), 0, 0);
  damaged->InsertNextPoint(1, 0, 0);
  const kelvora::NearestPointSearch partly(damaged);
  EXPECT_EQ(partly.numberOfPoints(), 2);
  // The scratch last answered a query of another search at this very place.
  search.findNearest(origin, 5, found, scratch);
  partly.findNearest(origin, 3, found, scratch);
  EXPECT_EQ(found, (std::vector<vtkIdType>{ 0, 2 }));
  const double nowhere[3] = { 0, std::nan(""), 0 };
  partly.findNearest(nowhere, 3, found, scratch);
  EXPECT_TRUE(found.empty());
}
