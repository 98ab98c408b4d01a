// Kelvora: what every processing operation of the scene shares (validation, world coordinates,
// replacing and adding results, the cut plane) and the primitive sources.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "ResultName.h"
#include "UserMessage.h"
#include "vtkTrapezoidSource.h"

#include <vtkActor.h>
#include <vtkCubeSource.h>
#include <vtkCylinderSource.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace
{
// Holds the shared steps of the scene's operations and the commands that create primitive
// surfaces. An operation checks its indices, takes geometry as stored or in world coordinates, and
// hands the outcome to ReplaceWithResult or AddResult. Both refuse empty results and record the
// index of the changed or new surface in lastResults_, which the primitive commands clear before
// they start. The cut plane is reached through a pair of callbacks in cutPlane_, so its readers
// need not know where it is kept.
constexpr const char* kInvalidSurfacesMessage = "Selected objects not valid!";
/// A generated sphere with more points than this would not fit in memory (points, normals and
/// two triangles per point take about 100 bytes).
constexpr double kMaximumSpherePoints = 5e7;
/// The sphere source's smallest resolution.
constexpr int kSmallestSphereResolution = 3;
} // namespace

//------------------------------------------------------------------------------
bool C3DScene::CheckIndices(int index1, int index2) const
{
  if (IsValidIndex(index1) && IsValidIndex(index2))
  {
    return true;
  }
  kelvora::showError(kInvalidSurfacesMessage);
  return false;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> C3DScene::TransformByActor(vtkPolyData* polyData, vtkActor* actor)
{
  vtkNew<vtkTransform> transform;
  transform->Identity();
  // The actor's matrix combines position, orientation, scale and any user matrix. With a position
  // of (10, 0, 0) and no other change, a stored point (1, 2, 3) becomes (11, 2, 3).
  transform->Concatenate(actor->GetMatrix());
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(polyData);
  filter->SetTransform(transform);
  filter->Update();
  auto transformed = vtkSmartPointer<vtkPolyData>::New();
  // The deep copy gives the caller data that shares no arrays with the filter output or the input,
  // so it can be changed freely.
  transformed->DeepCopy(filter->GetOutput());
  return transformed;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> C3DScene::TransformToWorld(int index) const
{
  // Returns null for a bad index without a message, so callers check the index or the pointer
  // themselves.
  if (!IsValidIndex(index))
  {
    return nullptr;
  }
  return TransformByActor(GetPolyData(index), GetActor(index));
}

//------------------------------------------------------------------------------
void C3DScene::ResetPose(int index)
{
  // Called once the stored points hold world coordinates. The actor's origin can stay, since it
  // has no effect without rotation or scale.
  vtkActor* actor = GetActor(index);
  actor->SetPosition(0, 0, 0);
  actor->SetOrientation(0, 0, 0);
  actor->SetScale(1);
  // A user matrix (from an undone change) is part of what the world coordinates already hold.
  actor->SetUserMatrix(nullptr);
  actor->SetUserTransform(nullptr);
}

//------------------------------------------------------------------------------
bool C3DScene::IsUsableResult(vtkPolyData* result)
{
  return result && result->GetNumberOfPoints() > 0;
}

//------------------------------------------------------------------------------
bool C3DScene::ReplaceWithResult(
  int index, vtkPolyData* result, ReplaceMode mode, const std::string& name, bool worldCoordinates)
{
  // An empty result would leave an invisible surface that no reader accepts once saved.
  if (!IsUsableResult(result))
  {
    // Reported before the surface is touched, so a failed operation leaves its data, name and pose
    // as they were.
    kelvora::showError("The result is empty; " + GetSurfaceName(index) + " was not changed");
    return false;
  }
  CSurfaceObject* surface = GetSurface(index);
  // Fills the existing vtkPolyData object instead of exchanging it, so pointers to it stay valid
  // and see the new geometry.
  surface->GetPolyData()->DeepCopy(result);
  surface->SetUnsaved(true);
  // The modes build on each other: Data changes the geometry only, the others also set the name
  // and refresh the scalar display, and DataNameScalarsBar shows the scalar bar as well.
  if (mode != ReplaceMode::Data)
  {
    surface->SetName(name);
    surface->UpdateScalarDisplay();
  }
  if (mode == ReplaceMode::DataNameScalarsBar)
  {
    SetScalarBarVisible(true);
  }
  if (worldCoordinates)
  {
    // The pose is already contained in the points. Left in place, an actor position of (10, 0, 0)
    // would shift the surface by another 10.
    ResetPose(index);
  }
  UpdateAxesLength();
  lastResults_.push_back(index);
  return true;
}

//------------------------------------------------------------------------------
CSurfaceObject* C3DScene::AddResult(vtkPolyData* result, const std::string& name)
{
  if (!IsUsableResult(result))
  {
    kelvora::showError("The result " + name + " is empty; nothing was added");
    return nullptr;
  }
  CSurfaceObject* surface = CreateSurface(result, name);
  surface->SetUnsaved(true);
  // Relies on CreateSurface appending at the end: with three surfaces before the call, the new
  // index is 4 - 1 = 3.
  lastResults_.push_back(GetNumberOfSurfaces() - 1);
  return surface;
}

//------------------------------------------------------------------------------
bool C3DScene::KeepResult(int index, vtkPolyData* result, bool replaceSource, ReplaceMode mode,
  const std::string& name, bool worldCoordinates)
{
  // The mode and the coordinate flag count only for replacing. A new surface gets the points as
  // passed, so they must already lie where it is to appear.
  if (replaceSource)
  {
    return ReplaceWithResult(index, result, mode, name, worldCoordinates);
  }
  return AddResult(result, name) != nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::CheckHasPolygons(int index, const std::string& operation) const
{
  vtkPolyData* polyData = GetPolyData(index);
  // VTK counts triangle strips apart from polygons, so a surface made only of strips passes too.
  // The index must have been checked before.
  if (polyData->GetNumberOfPolys() + polyData->GetNumberOfStrips() > 0)
  {
    return true;
  }
  kelvora::showError(
    GetSurfaceName(index) + " has no polygons; " + operation + " needs a triangle surface");
  return false;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> C3DScene::TriangulatedTargetInWorld(int index) const
{
  vtkPolyData* stored = GetPolyData(index);
  if (stored->GetNumberOfPolys() < 1)
  {
    kelvora::showError("Target must be a triangulated surface");
    return nullptr;
  }
  // Existing normals are kept and transformed along with the points; only a surface without them
  // gets computed ones.
  if (stored->GetPointData()->GetNormals())
  {
    return TransformToWorld(index);
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(stored);
  // Splitting would duplicate points along sharp edges; without it the target keeps its points.
  normals->SplittingOff();
  // Gives neighbouring polygons the same orientation, so that their normals do not flip from one
  // to the next.
  normals->ConsistencyOn();
  normals->Update();
  return TransformByActor(normals->GetOutput(), GetActor(index));
}

//------------------------------------------------------------------------------
bool C3DScene::CheckIndexAndPlane(int index, double origin[3], double normal[3]) const
{
  if (!CheckIndex(index))
  {
    return false;
  }
  // On failure origin and normal may already have been written, so callers must not use them.
  if (!GetCutPlane(origin, normal))
  {
    kelvora::showError("No plane!");
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
void C3DScene::SetFixedCutPlane(const double origin[3], const double normal[3])
{
  // Normalize works in place, so the caller's const normal is copied first.
  double unit[3] = { normal[0], normal[1], normal[2] };
  if (vtkMath::Normalize(unit) == 0.0)
  {
    // A zero normal removes the plane: with both callbacks empty, GetCutPlane returns false.
    cutPlane_ = CutPlaneAccess{};
    return;
  }
  // Holds the origin at 0 to 2 and the unit normal at 3 to 5; a normal of (0, 0, 2) is stored as
  // (0, 0, 1). Both callbacks own the array jointly, so it outlives this function and a normal set
  // through one is seen by the other.
  auto plane = std::make_shared<std::array<double, 6>>(
    std::array<double, 6>{ origin[0], origin[1], origin[2], unit[0], unit[1], unit[2] });
  cutPlane_.read = [plane](double o[3], double n[3])
  {
    for (int k = 0; k < 3; ++k)
    {
      o[k] = (*plane)[static_cast<std::size_t>(k)];
      n[k] = (*plane)[static_cast<std::size_t>(k) + 3];
    }
    return true;
  };
  // Stores the normal as given; GetCutPlane brings it to unit length at each read.
  cutPlane_.setNormal = [plane](const double n[3])
  {
    for (int k = 0; k < 3; ++k)
    {
      (*plane)[static_cast<std::size_t>(k) + 3] = n[k];
    }
  };
}

//------------------------------------------------------------------------------
bool C3DScene::GetCutPlane(double origin[3], double normal[3]) const
{
  // An empty callback must be ruled out first, since calling an empty std::function throws.
  if (!cutPlane_.read || !cutPlane_.read(origin, normal))
  {
    return false;
  }
  // Reflections need a unit normal; a degenerate one is no plane.
  return vtkMath::Normalize(normal) > 0.0 && std::isfinite(normal[0] + normal[1] + normal[2]);
}

//------------------------------------------------------------------------------
bool C3DScene::CreateCube(double x, double y, double z)
{
  lastResults_.clear();
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(x);
  cube->SetYLength(y);
  cube->SetZLength(z);
  cube->Update();
  // Lengths of 10, 20 and 0.5 give the name Cube_x_10_y_20_z_0.5.
  return AddResult(cube->GetOutput(), kelvora::ResultName("Cube_x_", x, "_y_", y, "_z_", z)) !=
    nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::CreateCylinder(double radius, double height, int resolution, bool capping)
{
  lastResults_.clear();
  vtkNew<vtkCylinderSource> cylinder;
  cylinder->SetRadius(radius);
  cylinder->SetHeight(height);
  cylinder->SetCapping(capping);
  cylinder->SetResolution(resolution);
  cylinder->Update();
  // The name holds each parameter, with capping written as 1 or 0, as in
  // Cylinder_r_5_h_10_res_20_cap_1.
  return AddResult(cylinder->GetOutput(),
           kelvora::ResultName("Cylinder_r_", radius, "_h_", height, "_res_", resolution, "_cap_",
             capping)) != nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::CreateSphere(double radius, double startTheta, double endTheta, double startPhi,
  double endPhi, int thetaResolution, int phiResolution, const double center[3])
{
  lastResults_.clear();
  // The product is taken in double because int could overflow: 50000 x 50000 is 2.5e9, above the
  // int limit of about 2.1e9. Resolutions under 3 count as 3, which also keeps negative values
  // from giving a misleading product.
  const double points = static_cast<double>(std::max(thetaResolution, kSmallestSphereResolution)) *
    static_cast<double>(std::max(phiResolution, kSmallestSphereResolution));
  // Tested before the source runs, so nothing large is allocated: 10000 x 5000 is exactly the
  // limit and passes, 10000 x 5001 is refused.
  if (points > kMaximumSpherePoints)
  {
    kelvora::showError("A sphere with " + std::to_string(thetaResolution) + " x " +
      std::to_string(phiResolution) + " points would not fit in memory; choose lower resolutions");
    return false;
  }
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(radius);
  // VTK takes these angles in degrees, theta around the z axis and phi down from the north pole.
  sphere->SetStartTheta(startTheta);
  sphere->SetEndTheta(endTheta);
  sphere->SetStartPhi(startPhi);
  sphere->SetEndPhi(endPhi);
  sphere->SetThetaResolution(thetaResolution);
  sphere->SetPhiResolution(phiResolution);
  sphere->SetCenter(center[0], center[1], center[2]);
  sphere->Update();
  // The centre is not part of the name, so spheres that differ only in position get the same one.
  return AddResult(sphere->GetOutput(),
           kelvora::ResultName("Sphere_r_", radius, "_sT_", startTheta, "_eT_", endTheta, "_sP_",
             startPhi, "_eP_", endPhi, "_tR_", thetaResolution, "_pR_", phiResolution)) != nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::CreateTrapezoid(
  double x, double y, double z, double alpha, double beta, bool capping)
{
  lastResults_.clear();
  vtkNew<vtkTrapezoidSource> trapezoid;
  trapezoid->SetXLength(x);
  trapezoid->SetYLength(y);
  trapezoid->SetZLength(z);
  trapezoid->SetAlpha(alpha);
  trapezoid->SetBeta(beta);
  trapezoid->SetCapping(capping);
  trapezoid->Update();
  // As with the other primitives, the source output goes to AddResult untransformed, and an empty
  // one is reported there and makes the command return false.
  return AddResult(trapezoid->GetOutput(),
           kelvora::ResultName("Trapezoid_x_", x, "_y_", y, "_z_", z, "_alpha_", alpha, "_beta_",
             beta, "_cap_", capping)) != nullptr;
}
