// Surfaces and known rigid motions for the registration tests.
#pragma once

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <vector>

namespace fixtures
{

/// A closed, bumpy, elongated surface without symmetries (about 3 x 2 x 1.5 in size), sampled
/// with the given sphere resolution. The same shape at two resolutions gives a model and a scan.
inline vtkSmartPointer<vtkPolyData> bumpyBlob(int resolution)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(1);
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution);
  sphere->Update();
  auto blob = vtkSmartPointer<vtkPolyData>::New();
  blob->DeepCopy(sphere->GetOutput());
  vtkPoints* points = blob->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    const double bump =
      1 + 0.15 * std::sin(3 * p[0]) * std::cos(2 * p[1]) + 0.1 * p[2] * p[2] + 0.08 * p[0] * p[1];
    points->SetPoint(i, 3 * bump * p[0], 2 * bump * p[1], 1.5 * bump * p[2]);
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(blob);
  normals->SplittingOff();
  normals->Update();
  blob->DeepCopy(normals->GetOutput());
  return blob;
}

/// A rotation by `degrees` about `axis` through the origin followed by a translation.
inline vtkSmartPointer<vtkTransform> rigidMotion(
  double degrees, const double axis[3], const double translation[3])
{
  auto motion = vtkSmartPointer<vtkTransform>::New();
  motion->PostMultiply();
  motion->RotateWXYZ(degrees, axis[0], axis[1], axis[2]);
  motion->Translate(translation[0], translation[1], translation[2]);
  motion->Update();
  return motion;
}

inline vtkSmartPointer<vtkPolyData> moved(vtkPolyData* surface, vtkTransform* motion)
{
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(surface);
  filter->SetTransform(motion);
  filter->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(filter->GetOutput());
  return result;
}

/// Rotation angle (degrees) and translation length of a 4x4 rigid matrix.
inline void rigidError(vtkMatrix4x4* matrix, double& degrees, double& translation)
{
  const double trace =
    matrix->GetElement(0, 0) + matrix->GetElement(1, 1) + matrix->GetElement(2, 2);
  const double cosine = std::max(-1.0, std::min(1.0, (trace - 1) / 2));
  degrees = vtkMath::DegreesFromRadians(std::acos(cosine));
  translation = std::sqrt(matrix->GetElement(0, 3) * matrix->GetElement(0, 3) +
    matrix->GetElement(1, 3) * matrix->GetElement(1, 3) +
    matrix->GetElement(2, 3) * matrix->GetElement(2, 3));
}

/// A flat triangulated sheet in the plane z = 0 whose grid lines run at the given coordinates
/// along both x and y, so that the point spacing may vary from line to line.
inline vtkSmartPointer<vtkPolyData> rectilinearSheet(const std::vector<double>& lines)
{
  const auto count = static_cast<vtkIdType>(lines.size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (double y : lines)
  {
    for (double x : lines)
    {
      points->InsertNextPoint(x, y, 0);
    }
  }
  vtkNew<vtkCellArray> polys;
  for (vtkIdType j = 0; j + 1 < count; ++j)
  {
    for (vtkIdType i = 0; i + 1 < count; ++i)
    {
      const vtkIdType a = j * count + i;
      const vtkIdType lower[3] = { a, a + 1, a + count + 1 };
      const vtkIdType upper[3] = { a, a + count + 1, a + count };
      polys->InsertNextCell(3, lower);
      polys->InsertNextCell(3, upper);
    }
  }
  auto sheet = vtkSmartPointer<vtkPolyData>::New();
  sheet->SetPoints(points);
  sheet->SetPolys(polys);
  return sheet;
}

/// The cells of `surface` whose points all lie below x = `limit`, without the points no cell
/// uses: an open surface with a border along the cut.
inline vtkSmartPointer<vtkPolyData> cutBelowX(vtkPolyData* surface, double limit)
{
  vtkNew<vtkCellArray> kept;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c)
  {
    surface->GetCellPoints(c, ids);
    bool below = true;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      below = below && surface->GetPoint(ids->GetId(k))[0] < limit;
    }
    if (below)
    {
      kept->InsertNextCell(ids);
    }
  }
  vtkNew<vtkPolyData> cut;
  cut->SetPoints(surface->GetPoints());
  cut->SetPolys(kept);
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputData(cut);
  clean->PointMergingOff();
  clean->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(clean->GetOutput());
  return result;
}

} // namespace fixtures
