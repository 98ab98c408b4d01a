// Kelvora: cutting and mirroring with the cut plane, and flipping a surface in x.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "FilterErrorWatch.h"
#include "ResultName.h"
#include "UserMessage.h"

#include <vtkClipPolyData.h>
#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

namespace
{
constexpr const char* kNoPlaneMessage = "No plane!";
constexpr const char* kCutSuffix = "cut";

/// Reflection of x in the plane through o with unit normal n: x - 2((x - o) . n) n.
void reflect(const double x[3], const double o[3], const double n[3], double reflected[3])
{
  // d is the signed distance from the plane, which holds only while n has length 1. With o = (0,
  // 0, 0), n = (1, 0, 0) and x = (3, 1, 2), d is 3 and the result is (-3, 1, 2).
  const double d = (x[0] - o[0]) * n[0] + (x[1] - o[1]) * n[1] + (x[2] - o[2]) * n[2];
  for (int k = 0; k < 3; ++k)
  {
    reflected[k] = x[k] - 2 * d * n[k];
  }
}

bool endsWith(const std::string& text, const std::string& end)
{
  // The sizes are compared first: for a text shorter than the ending, the unsigned subtraction
  // would wrap round and compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

//------------------------------------------------------------------------------
bool C3DScene::CutWithPlane(int index)
{
  // Emptied before the checks, so that a refused cut does not leave the results of an earlier
  // operation behind.
  lastResults_.clear();
  double origin[3], normal[3];
  if (!CheckIndexAndPlane(index, origin, normal))
  {
    return false;
  }
  auto world = TransformToWorld(index);
  vtkNew<vtkPlane> plane;
  plane->SetOrigin(origin);
  plane->SetNormal(normal);
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(world);
  clip->SetClipFunction(plane);
  // With clip scalars on, the output would carry the plane's values as its scalars instead of the
  // surface's own.
  clip->GenerateClipScalarsOff();
  clip->GenerateClippedOutputOff();
  clip->SetValue(0);
  // The plane function is positive on the side the normal points to, and that part is kept.
  // Calling FlipPlane before the cut keeps the other part.
  clip->InsideOutOff();
  if (!kelvora::runFilter(clip, "Cutting " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  if (!IsUsableResult(clip->GetOutput()))
  {
    kelvora::showError("Nothing of " + GetSurfaceName(index) +
      " lies on the side the plane's normal points to; the surface was not changed");
    return false;
  }

  CSurfaceObject* surface = GetSurface(index);
  // Taken only once the cut is known to have left something, and before the data is replaced, so
  // that it holds the uncut surface.
  surface->MakeBackup();
  std::string name = surface->GetName();
  // "Skull" becomes "Skull_cut", and a second cut leaves that name as it is.
  if (!endsWith(name, kCutSuffix))
  {
    name += "_cut";
  }
  ReplaceWithResult(index, clip->GetOutput(), ReplaceMode::Data, std::string(), true);
  surface->SetName(name);
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::MirrorInPlane(int index)
{
  lastResults_.clear();
  double origin[3], normal[3];
  if (!CheckIndexAndPlane(index, origin, normal))
  {
    return false;
  }
  auto mirrored = TransformToWorld(index);
  const std::string name = kelvora::ResultName(GetSurfaceName(index), "_mirror");

  vtkPoints* points = mirrored->GetPoints();
  vtkDataArray* normals = mirrored->GetPointData()->GetNormals();
  for (vtkIdType i = 0; points && i < points->GetNumberOfPoints(); ++i)
  {
    double x[3], rx[3];
    points->GetPoint(i, x);
    reflect(x, origin, normal, rx);
    points->SetPoint(i, rx);
    if (normals)
    {
      // The reflected cells keep their point order, so their orientation reverses: the new
      // normal is the reflected one reversed, R(x - m) - R(x).
      double m[3], tip[3], rtip[3], reflectedNormal[3];
      normals->GetTuple(i, m);
      for (int k = 0; k < 3; ++k)
      {
        // For the plane x = 0, x = (3, 0, 0) and m = (1, 0, 0), tip is (2, 0, 0), rtip (-2, 0, 0)
        // and rx (-3, 0, 0), so the new normal is (1, 0, 0).
        tip[k] = x[k] - m[k];
      }
      reflect(tip, origin, normal, rtip);
      for (int k = 0; k < 3; ++k)
      {
        reflectedNormal[k] = rtip[k] - rx[k];
      }
      vtkMath::Normalize(reflectedNormal);
      normals->SetTuple(i, reflectedNormal);
    }
  }
  if (points)
  {
    // SetPoint does not mark the points as changed, so bounds cached earlier would still be taken
    // as current.
    points->Modified();
  }

  // The remembered index may by now belong to another surface, so the name has to match too.
  // Mirroring the same surface again then updates its mirror instead of adding another.
  const int previous = GetLastMirrorIndex();
  if (IsValidIndex(previous) && GetSurfaceName(previous) == name)
  {
    return ReplaceWithResult(previous, mirrored, ReplaceMode::Data, std::string(), false);
  }
  if (!AddResult(mirrored, name))
  {
    return false;
  }
  SetLastMirrorIndex(GetNumberOfSurfaces() - 1);
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::FlipPlane()
{
  lastResults_.clear();
  double origin[3], normal[3];
  if (!GetCutPlane(origin, normal) || !cutPlane_.setNormal)
  {
    kelvora::showError(kNoPlaneMessage);
    return false;
  }
  // The origin stays; only the side that CutWithPlane keeps changes.
  const double flipped[3] = { -normal[0], -normal[1], -normal[2] };
  cutPlane_.setNormal(flipped);
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::FlipObject(int index)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  vtkNew<vtkTransform> mirrorX;
  // The mirror plane is x = 0 of the world, not the middle of the surface: one reaching from x = 2
  // to 5 ends up from -5 to -2.
  mirrorX->Scale(-1, 1, 1);
  vtkNew<vtkTransformPolyDataFilter> flip;
  flip->SetInputData(TransformToWorld(index));
  flip->SetTransform(mirrorX);
  flip->Update();
  vtkSmartPointer<vtkPolyData> result = flip->GetOutput();
  // Existing normals are computed afresh from the mirrored cells; a surface without normals does
  // not gain any.
  if (result->GetPointData()->GetNormals())
  {
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputData(result);
    // Splitting would duplicate points along sharp edges and so change the number of points.
    normals->SplittingOff();
    normals->ConsistencyOn();
    normals->SetFeatureAngle(90);
    normals->Update();
    result = normals->GetOutput();
  }
  return ReplaceWithResult(index, result, ReplaceMode::Data, std::string(), true);
}
