// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkTrapezoidSource
 * @brief   A prism with a trapezoid cross-section in the x-y plane.
 *
 * A box of XLength, YLength and ZLength around Center whose left and right sides are tilted so
 * that they meet the bottom face at the interior angles Alpha (left) and Beta (right), in
 * degrees. The top face is inset by YLength * tan(90 - Alpha) on the left and
 * YLength * tan(90 - Beta) on the right; an angle above 90 widens the top. Insets larger than the
 * bottom make the top edges cross; that is not guarded against.
 *
 * Output: bottom, top, left and right faces (and with Capping the front and back faces), each a
 * quadrilateral over four points of its own that carry the face normal ("Normals", float).
 * Defaults: all lengths 1, Alpha = Beta = 90 (a unit cube), Center (0, 0, 0), Capping on.
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkTrapezoidSource : public vtkPolyDataAlgorithm
{
public:
  static vtkTrapezoidSource* New();
  vtkTypeMacro(vtkTrapezoidSource, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Lengths along x, y and z, in [0, 1e299]. Default 1.
  vtkSetClampMacro(XLength, double, 0.0, 1e299);
  vtkGetMacro(XLength, double);
  vtkSetClampMacro(YLength, double, 0.0, 1e299);
  vtkGetMacro(YLength, double);
  vtkSetClampMacro(ZLength, double, 0.0, 1e299);
  vtkGetMacro(ZLength, double);
  ///@}

  ///@{
  /// Interior angles of the left (Alpha) and right (Beta) sides with the bottom, in degrees,
  /// in [-360, 360]. Default 90.
  vtkSetClampMacro(Alpha, double, -360.0, 360.0);
  vtkGetMacro(Alpha, double);
  vtkSetClampMacro(Beta, double, -360.0, 360.0);
  vtkGetMacro(Beta, double);
  ///@}

  ///@{
  /// Center of the bottom box. Default (0, 0, 0).
  vtkSetVector3Macro(Center, double);
  vtkGetVectorMacro(Center, double, 3);
  ///@}

  ///@{
  /// Close the prism with front and back faces. Default on.
  vtkSetMacro(Capping, vtkTypeBool);
  vtkGetMacro(Capping, vtkTypeBool);
  vtkBooleanMacro(Capping, vtkTypeBool);
  ///@}

protected:
  vtkTrapezoidSource();
  ~vtkTrapezoidSource() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double XLength = 1.0;
  double YLength = 1.0;
  double ZLength = 1.0;
  double Alpha = 90.0;
  double Beta = 90.0;
  double Center[3] = { 0, 0, 0 };
  vtkTypeBool Capping = 1;

private:
  vtkTrapezoidSource(const vtkTrapezoidSource&) = delete;
  void operator=(const vtkTrapezoidSource&) = delete;
};
