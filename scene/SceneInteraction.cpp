// Kelvora: the parts of picking, marker painting and plane files that need no window.
#include "SceneInteraction.h"

#include "SurfaceFileIO.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <sstream>

// Builds the status texts for picking and marker painting, steps the marker value down, and reads
// and writes the three points of a cut plane. The functions share no state: each works from its
// arguments, and the plane functions also use the file at the given path. The pick text grows from
// left to right, with scalars and texture coordinates added only if their arrays reach the picked
// point; the id itself must be valid for the data set.
std::string PickDescription(vtkDataSet* data, long long pointId)
{
  std::ostringstream text;
  const vtkIdType id = static_cast<vtkIdType>(pointId);
  double p[3];
  data->GetPoint(id, p);
  text << "Point ID " << id << " (" << p[0] << ", " << p[1] << ", " << p[2] << ")";

  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  if (scalars && id < scalars->GetNumberOfTuples())
  {
    // Tested before the component count, so double scalars with several components show their
    // first one.
    if (vtkDoubleArray::SafeDownCast(scalars))
    {
      text << " value " << scalars->GetComponent(id, 0);
    }
    else if (scalars->GetNumberOfComponents() == 3)
    {
      if (auto* rgb = vtkUnsignedCharArray::SafeDownCast(scalars))
      {
        // The casts make the stream print numbers; an unsigned char of 65 would otherwise appear
        // as the letter A.
        text << " value (" << static_cast<int>(rgb->GetTypedComponent(id, 0)) << ", "
             << static_cast<int>(rgb->GetTypedComponent(id, 1)) << ", "
             << static_cast<int>(rgb->GetTypedComponent(id, 2)) << ")";
      }
      else
      {
        text << " 3-component scalar ";
      }
    }
    else
    {
      text << scalars->GetNumberOfComponents() << " component scalars";
    }
  }
  vtkDataArray* tcoords = data->GetPointData()->GetTCoords();
  if (tcoords && id < tcoords->GetNumberOfTuples() && tcoords->GetNumberOfComponents() >= 2)
  {
    text << " TCoords (" << tcoords->GetComponent(id, 0) << ", " << tcoords->GetComponent(id, 1)
         << ")";
  }
  return text.str();
}

bool ReadPlaneFile(const std::string& path, PlanePoints& points)
{
  vtkSmartPointer<vtkPolyData> plane = ReadPolyData(path);
  // Tested before anything is written, so points keeps its old contents on failure.
  if (!plane || plane->GetNumberOfPoints() != 3)
  {
    return false;
  }
  for (vtkIdType i = 0; i < 3; ++i)
  {
    plane->GetPoint(i, points[i].data());
  }
  return true;
}

bool WritePlaneFile(const std::string& path, const PlanePoints& points)
{
  vtkNew<vtkPoints> planePoints;
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < 3; ++i)
  {
    planePoints->InsertNextPoint(points[i].data());
    // The loop index doubles as the point id, because vtkPoints numbers inserted points from 0.
    verts->InsertNextCell(1, &i);
  }
  vtkNew<vtkPolyData> plane;
  plane->SetPoints(planePoints);
  plane->SetVerts(verts);
  return WriteLegacy(plane, path);
}

std::string MarkerInfoText(double markerValue)
{
  std::ostringstream text;
  text << "Marker value: " << markerValue
       << " (change with key + and -) (size change: shift and key + and -)";
  return text.str();
}

std::string MarkerValueText(double markerValue, double radius)
{
  std::ostringstream text;
  text << "Marker value: " << markerValue << " radius: " << radius;
  return text.str();
}

double DecreasedMarkerValue(double markerValue)
{
  // Truncation drops the fraction before the step: 3.7 becomes 2 and 1 becomes 0. Values below 1,
  // such as 0.5 or -2, are returned unchanged.
  const double integerPart = std::trunc(markerValue);
  return integerPart > 0 ? integerPart - 1 : markerValue;
}
