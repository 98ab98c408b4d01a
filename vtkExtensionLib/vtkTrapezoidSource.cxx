// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkTrapezoidSource.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>

// Generates a closed or open-ended prism from lengths, two angles and a center, without any input.
// RequestData works out the six coordinate planes and the two top insets, fills a table of faces
// with corners and normals, and then emits the table row by row as quadrilaterals. Corners are not
// shared between faces, so that each face can keep its own normal and its edges look sharp when
// shaded.
vtkStandardNewMacro(vtkTrapezoidSource);

namespace
{
constexpr double kDegreesToRadians = 0.017453292519943295;
} // namespace

//------------------------------------------------------------------------------
vtkTrapezoidSource::vtkTrapezoidSource()
{
  // A source has no upstream filter; the superclass sets up one input port, which the pipeline
  // would otherwise expect to be connected.
  this->SetNumberOfInputPorts(0);
}

//------------------------------------------------------------------------------
void vtkTrapezoidSource::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "X Length: " << this->XLength << "\n";
  os << indent << "Y Length: " << this->YLength << "\n";
  os << indent << "Z Length: " << this->ZLength << "\n";
  os << indent << "Alpha: " << this->Alpha << "\n";
  os << indent << "Beta: " << this->Beta << "\n";
  os << indent << "Center: (" << this->Center[0] << ", " << this->Center[1] << ", "
     << this->Center[2] << ")\n";
}

//------------------------------------------------------------------------------
int vtkTrapezoidSource::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  const double hx = this->XLength / 2;
  const double hy = this->YLength / 2;
  const double hz = this->ZLength / 2;
  // Top insets: tA = YLength tan(90 - Alpha), tB = YLength tan(90 - Beta).
  const double tA = this->YLength * std::tan((90 - this->Alpha) * kDegreesToRadians);
  // With YLength 2 and Beta 45 the inset is 2 * tan(45) = 2, so the top right edge lies at x1 - 2;
  // Beta 135 gives -2 and moves it outwards to x1 + 2.
  const double tB = this->YLength * std::tan((90 - this->Beta) * kDegreesToRadians);
  const double alpha = this->Alpha * kDegreesToRadians;
  const double beta = this->Beta * kDegreesToRadians;
  // The bottom face is centered in x; with unequal angles the top is not.
  const double x0 = this->Center[0] - hx;
  const double x1 = this->Center[0] + hx;
  const double y0 = this->Center[1] - hy;
  const double y1 = this->Center[1] + hy;
  const double z0 = this->Center[2] - hz;
  const double z1 = this->Center[2] + hz;

  struct Face
  {
    double corners[4][3];
    double normal[3];
  };
  // The side faces come first and the two caps last, because switching capping off just shortens
  // the loop to four rows. For angles between 0 and 180 with uncrossed top edges, the corners run
  // counterclockwise seen from outside, in agreement with the normals. A left side along (cos,
  // sin) of alpha has the outward unit normal (-sin, cos).
  const Face faces[6] = {
    { { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y0, z1 }, { x0, y0, z1 } }, { 0, -1, 0 } },
    { { { x0 + tA, y1, z0 }, { x0 + tA, y1, z1 }, { x1 - tB, y1, z1 }, { x1 - tB, y1, z0 } },
      { 0, 1, 0 } },
    { { { x0, y0, z0 }, { x0, y0, z1 }, { x0 + tA, y1, z1 }, { x0 + tA, y1, z0 } },
      { -std::sin(alpha), std::cos(alpha), 0 } },
    { { { x1, y0, z1 }, { x1, y0, z0 }, { x1 - tB, y1, z0 }, { x1 - tB, y1, z1 } },
      { std::sin(beta), std::cos(beta), 0 } },
    { { { x0, y0, z1 }, { x1, y0, z1 }, { x1 - tB, y1, z1 }, { x0 + tA, y1, z1 } }, { 0, 0, 1 } },
    { { { x1, y0, z0 }, { x0, y0, z0 }, { x0 + tA, y1, z0 }, { x1 - tB, y1, z0 } }, { 0, 0, -1 } },
  };
  const int numberOfFaces = this->Capping ? 6 : 4;

  vtkNew<vtkPoints> points;
  points->Allocate(4 * numberOfFaces);
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> polys;
  for (int f = 0; f < numberOfFaces; ++f)
  {
    vtkIdType ids[4];
    for (int k = 0; k < 4; ++k)
    {
      ids[k] = points->InsertNextPoint(faces[f].corners[k]);
      // One normal is added per point in the same step, which keeps tuple index and point id
      // equal; with capping both end at 24 entries, without it at 16.
      normals->InsertNextTuple(faces[f].normal);
    }
    polys->InsertNextCell(4, ids);
  }
  polys->Squeeze();
  output->SetPoints(points);
  output->SetPolys(polys);
  output->GetPointData()->SetNormals(normals);
  return 1;
}
