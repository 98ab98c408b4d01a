// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkLandmarkTransformDirectQuart.h"

#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>

#include <cmath>

// Fits a 4x4 matrix that carries one list of landmarks onto another. The setters, Inverse() and
// GetMTime() only make the transform out of date; the solve itself happens in InternalUpdate(),
// which the base class runs when the matrix is needed. There the lists are centred and summed into
// a cross-covariance, from which either an affine 3x3 part or a quaternion rotation is derived,
// and the translation follows last because it depends on the finished 3x3 part.
vtkStandardNewMacro(vtkLandmarkTransformDirectQuart);

namespace
{
constexpr int kRigidBody = 6;
constexpr int kSimilarity = 7;
constexpr int kAffine = 12;

const char* modeName(int mode)
{
  switch (mode)
  {
    case kRigidBody:
      return "RigidBody";
    case kSimilarity:
      return "Similarity";
    case kAffine:
      return "Affine";
    default:
      return "Unrecognized";
  }
}
} // namespace

//------------------------------------------------------------------------------
void vtkLandmarkTransformDirectQuart::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Mode: " << modeName(this->Mode) << "\n";
  os << indent << "SourceLandmarks: " << this->SourceLandmarks.Get() << "\n";
  if (this->SourceLandmarks)
  {
    this->SourceLandmarks->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "TargetLandmarks: " << this->TargetLandmarks.Get() << "\n";
  if (this->TargetLandmarks)
  {
    this->TargetLandmarks->PrintSelf(os, indent.GetNextIndent());
  }
}

//------------------------------------------------------------------------------
void vtkLandmarkTransformDirectQuart::SetSourceLandmarks(vtkPoints* points)
{
  if (this->SourceLandmarks != points)
  {
    // The smart pointer holds a reference to the caller's points without copying them, so later
    // edits to those points reach this transform through GetMTime().
    this->SourceLandmarks = points;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkLandmarkTransformDirectQuart::SetTargetLandmarks(vtkPoints* points)
{
  if (this->TargetLandmarks != points)
  {
    this->TargetLandmarks = points;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkLandmarkTransformDirectQuart::Inverse()
{
  // Inverts by exchanging the lists, so the next update solves the fit in the other direction. For
  // a similarity the scale sqrt(sb / sa) thereby becomes its reciprocal, for example 2 becomes
  // 0.5.
  std::swap(this->SourceLandmarks, this->TargetLandmarks);
  this->Modified();
}

//------------------------------------------------------------------------------
vtkMTimeType vtkLandmarkTransformDirectQuart::GetMTime()
{
  vtkMTimeType result = this->Superclass::GetMTime();
  if (this->SourceLandmarks)
  {
    // Counts changes made inside the points object, which never pass through the setters; without
    // this an edited landmark would leave the old matrix in use.
    result = std::max(result, this->SourceLandmarks->GetMTime());
  }
  if (this->TargetLandmarks)
  {
    result = std::max(result, this->TargetLandmarks->GetMTime());
  }
  return result;
}

//------------------------------------------------------------------------------
vtkAbstractTransform* vtkLandmarkTransformDirectQuart::MakeTransform()
{
  return vtkLandmarkTransformDirectQuart::New();
}

//------------------------------------------------------------------------------
void vtkLandmarkTransformDirectQuart::InternalDeepCopy(vtkAbstractTransform* transform)
{
  // The cast is unchecked, so the argument must be of this class. The landmark objects are shared
  // with the source transform afterwards, not duplicated.
  auto* other = static_cast<vtkLandmarkTransformDirectQuart*>(transform);
  this->SetMode(other->Mode);
  this->SetSourceLandmarks(other->SourceLandmarks);
  this->SetTargetLandmarks(other->TargetLandmarks);
  this->Modified();
}

//------------------------------------------------------------------------------
void vtkLandmarkTransformDirectQuart::InternalUpdate()
{
  vtkMatrix4x4* matrix = this->Matrix;
  if (!this->SourceLandmarks || !this->TargetLandmarks)
  {
    matrix->Identity();
    return;
  }
  const vtkIdType n = this->SourceLandmarks->GetNumberOfPoints();
  if (n != this->TargetLandmarks->GetNumberOfPoints())
  {
    // Unlike missing or empty lists, a count mismatch returns with the matrix as it stood before.
    vtkErrorMacro("Update: Source and Target Landmarks contain a different number of points");
    return;
  }
  if (n == 0)
  {
    matrix->Identity();
    return;
  }

  double cs[3] = { 0, 0, 0 };
  double ct[3] = { 0, 0, 0 };
  for (vtkIdType k = 0; k < n; ++k)
  {
    double s[3], t[3];
    this->SourceLandmarks->GetPoint(k, s);
    this->TargetLandmarks->GetPoint(k, t);
    for (int i = 0; i < 3; ++i)
    {
      cs[i] += s[i];
      ct[i] += t[i];
    }
  }
  for (int i = 0; i < 3; ++i)
  {
    cs[i] /= static_cast<double>(n);
    ct[i] /= static_cast<double>(n);
  }
  if (n == 1)
  {
    // One pair fixes only a translation, whatever the mode. This path leaves the Quaternion and
    // Translation members as they were.
    matrix->Identity();
    for (int i = 0; i < 3; ++i)
    {
      matrix->SetElement(i, 3, ct[i] - cs[i]);
    }
    matrix->Modified();
    return;
  }

  // Cross-covariance C of the centred lists, their spreads and (affine) the source moments A.
  double C[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double A[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double sa = 0;
  double sb = 0;
  for (vtkIdType k = 0; k < n; ++k)
  {
    double a[3], b[3];
    this->SourceLandmarks->GetPoint(k, a);
    this->TargetLandmarks->GetPoint(k, b);
    for (int i = 0; i < 3; ++i)
    {
      a[i] -= cs[i];
      b[i] -= ct[i];
    }
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        // Rows of C belong to source axes and columns to target axes; the signs in N and the
        // transpose in the affine branch rely on this order.
        C[i][j] += a[i] * b[j];
        A[i][j] += a[i] * a[j];
      }
    }
    sa += vtkMath::Dot(a, a);
    sb += vtkMath::Dot(b, b);
  }

  double R[3][3];
  if (this->Mode == kAffine)
  {
    // The affine part M minimises sum |M a - b|^2: M = (A^-1 C)^T.
    const double determinant = vtkMath::Determinant3x3(A);
    if (determinant == 0.0 || !std::isfinite(determinant))
    {
      vtkWarningMacro("Update: the source landmarks lie in a plane or a line; an affine map "
                      "cannot be fitted, only the translation is used");
      vtkMath::Identity3x3(R);
    }
    else
    {
      double inverse[3][3], product[3][3];
      // Since A is symmetric, the least-squares condition M A = C^T gives M = (A^-1 C)^T. If every
      // b is 2a, then C = 2A and the product is twice the identity.
      vtkMath::Invert3x3(A, inverse);
      vtkMath::Multiply3x3(inverse, C, product);
      vtkMath::Transpose3x3(product, R);
    }
  }
  else
  {
    // Coincident source landmarks leave the scale undefined; keep the size then.
    const double scale = sa > 0 ? std::sqrt(sb / sa) : 1.0;
    double N[4][4] = {
      { C[0][0] + C[1][1] + C[2][2], C[1][2] - C[2][1], C[2][0] - C[0][2], C[0][1] - C[1][0] },
      { C[1][2] - C[2][1], C[0][0] - C[1][1] - C[2][2], C[0][1] + C[1][0], C[0][2] + C[2][0] },
      { C[2][0] - C[0][2], C[0][1] + C[1][0], -C[0][0] + C[1][1] - C[2][2], C[1][2] + C[2][1] },
      { C[0][1] - C[1][0], C[0][2] + C[2][0], C[1][2] + C[2][1], -C[0][0] - C[1][1] + C[2][2] },
    };
    double eigenvectorData[4][4];
    double eigenvalues[4];
    // JacobiN takes arrays of row pointers and overwrites its input matrix, so N is not usable
    // after the call.
    double* rows[4] = { N[0], N[1], N[2], N[3] };
    double* vectors[4] = { eigenvectorData[0], eigenvectorData[1], eigenvectorData[2],
      eigenvectorData[3] };
    vtkMath::JacobiN(rows, 4, eigenvalues, vectors);

    double w, x, y, z;
    // Two landmarks leave the turn about their connecting line open, so the two largest
    // eigenvalues tie in theory. Rounding can separate them, hence the explicit test for n == 2.
    if (eigenvalues[0] == eigenvalues[1] || n == 2)
    {
      // Turn the first source difference vector onto the first target difference vector.
      double s0[3], s1[3], t0[3], t1[3], ds[3], dt[3];
      this->SourceLandmarks->GetPoint(0, s0);
      this->SourceLandmarks->GetPoint(1, s1);
      this->TargetLandmarks->GetPoint(0, t0);
      this->TargetLandmarks->GetPoint(1, t1);
      for (int i = 0; i < 3; ++i)
      {
        ds[i] = s1[i] - s0[i];
        dt[i] = t1[i] - t0[i];
      }
      if (vtkMath::Normalize(ds) == 0.0 || vtkMath::Normalize(dt) == 0.0)
      {
        w = 1;
        x = y = z = 0;
      }
      else
      {
        double axis[3];
        vtkMath::Cross(ds, dt, axis);
        const double r = vtkMath::Norm(axis);
        // With unit vectors r is the sine and the dot product the cosine of the angle, giving
        // theta from 0 to pi. Turning (1,0,0) onto (0,1,0) gives axis (0,0,1), theta = pi/2 and w
        // = z = 0.7071.
        const double theta = std::atan2(r, vtkMath::Dot(ds, dt));
        w = std::cos(theta / 2);
        const double sine = std::sin(theta / 2);
        if (r != 0)
        {
          x = axis[0] * sine / r;
          y = axis[1] * sine / r;
          z = axis[2] * sine / r;
        }
        else
        {
          // The directions are parallel or opposite, so the cross product gives no axis. When
          // parallel, sine is 0 and no rotation results; when opposite, a half turn about any
          // perpendicular does the job.
          double perpendicular[3];
          vtkMath::Perpendiculars(ds, perpendicular, nullptr, 0);
          x = perpendicular[0] * sine;
          y = perpendicular[1] * sine;
          z = perpendicular[2] * sine;
        }
      }
    }
    else
    {
      // JacobiN sorts eigenvalues in descending order and stores unit eigenvectors as columns, so
      // column 0 is the wanted quaternion, w first.
      w = eigenvectorData[0][0];
      x = eigenvectorData[1][0];
      y = eigenvectorData[2][0];
      z = eigenvectorData[3][0];
    }
    this->Quaternion[0] = x;
    this->Quaternion[1] = y;
    this->Quaternion[2] = z;
    this->Quaternion[3] = w;

    // This expansion is a pure rotation only for a unit quaternion. With w = z = 0.7071, R[0][0]
    // is 0 and R[1][0] is 1, so the x axis goes to y.
    R[0][0] = w * w + x * x - y * y - z * z;
    R[1][0] = 2 * (x * y + w * z);
    R[2][0] = 2 * (x * z - w * y);
    R[0][1] = 2 * (x * y - w * z);
    R[1][1] = w * w - x * x + y * y - z * z;
    R[2][1] = 2 * (y * z + w * x);
    R[0][2] = 2 * (x * z + w * y);
    R[1][2] = 2 * (y * z - w * x);
    R[2][2] = w * w - x * x - y * y + z * z;
    // Scaling comes after the quaternion is stored, so that member describes the rotation alone.
    if (this->Mode != kRigidBody)
    {
      for (auto& row : R)
      {
        for (double& element : row)
        {
          element *= scale;
        }
      }
    }
  }

  // Translation t = ct - R cs.
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      matrix->SetElement(i, j, R[i][j]);
    }
    // R already includes the scale here, so the source centroid lands exactly on the target
    // centroid. With R cs = (0,2,0) and ct = (0,5,0), the translation is (0,3,0).
    this->Translation[i] = ct[i] - (R[i][0] * cs[0] + R[i][1] * cs[1] + R[i][2] * cs[2]);
    matrix->SetElement(i, 3, this->Translation[i]);
  }
  matrix->SetElement(3, 0, 0);
  matrix->SetElement(3, 1, 0);
  matrix->SetElement(3, 2, 0);
  matrix->SetElement(3, 3, 1);
  matrix->Modified();
}
