/*
 * Runs two closest-point projectors over the same VTK surface, one backed by a cell locator and
 * one threaded, and compares what they answer. The helpers build a repeatable bumpy sphere and a
 * list of query points, then collect closest points and squared distances in an Answers whose
 * entries line up with the queries by index. The tests ask the two projectors to agree up to
 * rounding, the threaded one to give equal numbers under a sequential and a threaded SMP backend,
 * and a surface without cells to yield infinite distances.
 */
#include "VTKReferenceSurfaces.h"

#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using HMesh::Vec3d;

namespace
{
/// A unit sphere of about 7000 triangles with bumps of a few percent of its radius.
vtkSmartPointer<vtkPolyData> bumpySphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(60);
  source->SetPhiResolution(60);
  source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->Update();
  auto sphere = vtkSmartPointer<vtkPolyData>::New();
  sphere->DeepCopy(source->GetOutput());
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    double p[3];
    sphere->GetPoint(i, p);
    // The factor stays between 0.97 and 1.03, so each point only slides a little along its ray
    // from the origin and the triangles keep their connectivity.
    const double scale = 1 + 0.03 * std::sin(5 * p[0]) * std::cos(7 * p[1] + 3 * p[2]);
    sphere->GetPoints()->SetPoint(i, p[0] * scale, p[1] * scale, p[2] * scale);
  }
  return sphere;
}

/// Queries inside, on and outside the surface, and the surface's own vertices (where several
/// triangles are equally close).
std::vector<Vec3d> queriesAround(vtkPolyData* surface)
{
  // The fixed seed repeats the same queries on each run, so an index printed by a failing check
  // can be looked up again.
  std::mt19937 generator(1234);
  std::uniform_real_distribution<double> coordinate(-1.4, 1.4);
  std::vector<Vec3d> queries;
  for (int i = 0; i < 3000; ++i)
  {
    queries.emplace_back(coordinate(generator), coordinate(generator), coordinate(generator));
  }
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); i += 7)
  {
    double p[3];
    surface->GetPoint(i, p);
    queries.emplace_back(p[0], p[1], p[2]);
  }
  return queries;
}

struct Answers
{
  std::vector<Vec3d> closest;
  std::vector<double> distance2;
};

Answers project(const HMesh::ClosestPointProjector& projector, const std::vector<Vec3d>& queries)
{
  Answers answers;
  projector.closestPoints(queries, answers.closest, answers.distance2);
  return answers;
}

/// Runs `body` with the toolkit's SMP backend set to `backend`, restoring the previous one.
template <typename Body>
void withBackend(const std::string& backend, Body body)
{
  // Copied into a string before the switch, so the name to restore does not depend on what the
  // returned pointer refers to afterwards.
  const std::string previous = vtkSMPTools::GetBackend();
  ASSERT_TRUE(vtkSMPTools::SetBackend(backend.c_str())) << backend;
  body();
  vtkSMPTools::SetBackend(previous.c_str());
}
} // namespace

TEST(ThreadedClosestPointProjector, FindsTheSameClosestPointsAsTheCellLocator)
{
  const auto surface = bumpySphere();
  const auto queries = queriesAround(surface);
  const Answers expected = project(HMesh::CellLocatorProjector(surface), queries);
  const Answers threaded = project(HMesh::ThreadedClosestPointProjector(surface), queries);
  ASSERT_EQ(threaded.distance2.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i)
  {
    ASSERT_TRUE(std::isfinite(expected.distance2[i])) << i;
    // Roots are compared so that 1e-12 is a tolerance on lengths, not on their squares.
    EXPECT_NEAR(std::sqrt(threaded.distance2[i]), std::sqrt(expected.distance2[i]), 1e-12) << i;
    // Where two triangles are equally close the point is the same location, up to rounding.
    const Vec3d d = threaded.closest[i] - expected.closest[i];
    EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-9) << i;
  }
}

TEST(ThreadedClosestPointProjector, GivesIdenticalAnswersOnOneThreadAndOnMany)
{
  const auto surface = bumpySphere();
  const auto queries = queriesAround(surface);
  // Both runs share this one projector, so a difference can only come from the backend that
  // carries out the queries.
  const HMesh::ThreadedClosestPointProjector projector(surface);
  Answers sequential;
  Answers threads;
  withBackend("Sequential", [&] { sequential = project(projector, queries); });
  withBackend("STDThread", [&] { threads = project(projector, queries); });
  ASSERT_EQ(sequential.closest.size(), threads.closest.size());
  for (std::size_t i = 0; i < queries.size(); ++i)
  {
    // Exact equality is intended here: how the queries are divided among threads must not change
    // even the last digit.
    EXPECT_EQ(sequential.distance2[i], threads.distance2[i]) << i;
    EXPECT_EQ(sequential.closest[i].x, threads.closest[i].x) << i;
    EXPECT_EQ(sequential.closest[i].y, threads.closest[i].y) << i;
    EXPECT_EQ(sequential.closest[i].z, threads.closest[i].z) << i;
  }
}

TEST(ThreadedClosestPointProjector, SurfaceWithoutCellsAnswersNothing)
{
  vtkNew<vtkPolyData> cloud;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  cloud->SetPoints(points);
  const Answers answers =
    project(HMesh::ThreadedClosestPointProjector(cloud), { Vec3d(1, 0, 0), Vec3d(0, 2, 0) });
  ASSERT_EQ(answers.distance2.size(), 2u);
  // Each query still gets its entry, and an infinite distance marks that nothing was found. The
  // closest points themselves are not checked.
  EXPECT_TRUE(std::isinf(answers.distance2[0]));
  EXPECT_TRUE(std::isinf(answers.distance2[1]));
}
