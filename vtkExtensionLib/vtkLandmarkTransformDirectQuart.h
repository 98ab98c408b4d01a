// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkLandmarkTransformDirectQuart
 * @brief   Least-squares linear transform between two landmark lists, with the rotation found
 *          in closed form by quaternions.
 *
 * Maps SourceLandmarks onto TargetLandmarks (same count and order) as a rigid body (Mode 6:
 * rotation and translation), a similarity (Mode 7, the default: plus one uniform scale
 * sqrt(sum |b|^2 / sum |a|^2) of the centred lists) or an affine map (Mode 12). The rotation is
 * the eigenvector of the largest eigenvalue of the symmetric 4x4 matrix built from the
 * cross-covariance of the centred lists (B. K. P. Horn, "Closed-form solution of absolute
 * orientation using unit quaternions", JOSA A 4(4), 1987). With two landmarks, or when the two
 * largest eigenvalues are equal, the rotation turns the first difference vector of the source
 * onto that of the target instead. The last quaternion (x, y, z, w) and translation are kept.
 *
 * Degenerate input gives a defined result: coincident source landmarks get scale 1, coincident
 * first landmarks in the two-point case no rotation, and a singular affine system the identity
 * 3x3 with a warning.
 * @sa vtkLandmarkTransform vtkConstrainedICPTransform
 */
#pragma once

#include <vtkLinearTransform.h>
#include <vtkSmartPointer.h> // for the landmark members

class vtkPoints;

class vtkLandmarkTransformDirectQuart : public vtkLinearTransform
{
public:
  static vtkLandmarkTransformDirectQuart* New();
  vtkTypeMacro(vtkLandmarkTransformDirectQuart, vtkLinearTransform)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Points to be mapped.
  void SetSourceLandmarks(vtkPoints* points);
  /// Where they should go, in the same order and count.
  void SetTargetLandmarks(vtkPoints* points);
  virtual vtkPoints* GetSourceLandmarks() { return this->SourceLandmarks; }
  virtual vtkPoints* GetTargetLandmarks() { return this->TargetLandmarks; }

  /// Rotation of the last rigid or similarity solve, stored as x, y, z, w.
  virtual double* GetQuaternion() { return this->Quaternion; }
  /// Translation column of the last solve with two or more landmarks.
  virtual double* GetTranslation() { return this->Translation; }

  ///@{
  /// 6 rigid body, 7 similarity (default), 12 affine; other values solve as similarity.
  vtkSetMacro(Mode, int);
  vtkGetMacro(Mode, int);
  ///@}

  void Inverse() override;
  vtkMTimeType GetMTime() override;
  vtkAbstractTransform* MakeTransform() override;

protected:
  vtkLandmarkTransformDirectQuart() = default;
  ~vtkLandmarkTransformDirectQuart() override = default;

  void InternalUpdate() override;
  void InternalDeepCopy(vtkAbstractTransform* transform) override;

  vtkSmartPointer<vtkPoints> SourceLandmarks;
  vtkSmartPointer<vtkPoints> TargetLandmarks;
  int Mode = 7;
  double Quaternion[4] = { 0, 0, 0, 0 };
  double Translation[3] = { 0, 0, 0 };

private:
  vtkLandmarkTransformDirectQuart(const vtkLandmarkTransformDirectQuart&) = delete;
  void operator=(const vtkLandmarkTransformDirectQuart&) = delete;
};
