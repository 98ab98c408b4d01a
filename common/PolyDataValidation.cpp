// Kelvora: structural check of poly data that came from outside the program.
#include "PolyDataValidation.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <sstream>

namespace kelvora
{
namespace
{
// Walks through poly data and stops at the first inconsistency. The points are checked first, then
// the four cell lists, then the point and cell attributes; the steps are joined by &&, so a
// failing one keeps the later ones from running. In a cell list, cell c owns the connectivity
// entries from offset c up to, but not including, offset c + 1, so n cells need n + 1 offsets. The
// data itself is only read.
bool validateCellArray(
  vtkCellArray* cells, const char* kind, vtkIdType numberOfPoints, std::string& problem)
{
  if (!cells)
  {
    return true;
  }
  vtkDataArray* offsets = cells->GetOffsetsArray();
  vtkDataArray* connectivity = cells->GetConnectivityArray();
  const vtkIdType numberOfOffsets = offsets ? offsets->GetNumberOfValues() : 0;
  const vtkIdType connectivitySize = connectivity ? connectivity->GetNumberOfValues() : 0;
  if (numberOfOffsets == 0)
  {
    return connectivitySize == 0;
  }

  std::ostringstream text;
  // GetComponent returns a double whatever the integer width of the array, so the same loop serves
  // 32-bit and 64-bit cell storage.
  vtkIdType previous = static_cast<vtkIdType>(offsets->GetComponent(0, 0));
  if (previous != 0)
  {
    text << "the " << kind << " list is corrupt (first offset " << previous << ")";
    problem = text.str();
    return false;
  }
  for (vtkIdType cell = 0; cell + 1 < numberOfOffsets; ++cell)
  {
    const vtkIdType next = static_cast<vtkIdType>(offsets->GetComponent(cell + 1, 0));
    // This test has to come before the inner loop, which reads connectivity up to next. Offsets 0,
    // 3, 7 with 6 connectivity entries fail at cell 1, because 7 is greater than 6. Equal offsets
    // pass, so an empty cell is accepted.
    if (next < previous || next > connectivitySize)
    {
      text << "the " << kind << " list is corrupt at cell " << cell;
      problem = text.str();
      return false;
    }
    for (vtkIdType i = previous; i < next; ++i)
    {
      const vtkIdType id = static_cast<vtkIdType>(connectivity->GetComponent(i, 0));
      // Ids count from 0, so with 12 points the valid ones are 0 to 11.
      if (id < 0 || id >= numberOfPoints)
      {
        text << kind << " " << cell << " refers to point " << id << ", but there are only "
             << numberOfPoints << " points";
        problem = text.str();
        return false;
      }
    }
    previous = next;
  }
  // After the loop previous holds the last offset. Offsets 0, 3, 6 with 8 connectivity entries
  // would leave two entries that belong to no cell, and are refused with size 8 and used 6.
  if (previous != connectivitySize)
  {
    text << "the " << kind << " list is corrupt (size " << connectivitySize << ", used " << previous
         << ")";
    problem = text.str();
    return false;
  }
  return true;
}
bool validateAttributes(
  vtkFieldData* data, const char* kind, vtkIdType numberOfElements, std::string& problem)
{
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkAbstractArray* array = data->GetAbstractArray(i);
    // Only an array that is too short is refused, since reading one tuple per element would run
    // past its end: 10 tuples for 12 points fail, 15 pass.
    if (array && array->GetNumberOfTuples() < numberOfElements)
    {
      std::ostringstream text;
      text << kind << " array " << (array->GetName() ? array->GetName() : "(unnamed)") << " has "
           << array->GetNumberOfTuples() << " values for " << numberOfElements << " elements";
      problem = text.str();
      return false;
    }
  }
  return true;
}

// Non-finite coordinates (NaN, infinity) poison every bound, locator and fit downstream: an ICP
// against such a cloud returns a matrix of NaN without complaint.
bool validatePoints(vtkPolyData* polyData, std::string& problem)
{
  const vtkIdType numberOfPoints = polyData->GetNumberOfPoints();
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    double p[3];
    polyData->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      problem = "point " + std::to_string(i) + " has a coordinate that is not a finite number";
      return false;
    }
  }
  return true;
}
} // namespace

bool validatePolyData(vtkPolyData* polyData, std::string& problem)
{
  if (!polyData)
  {
    problem = "no data";
    return false;
  }
  const vtkIdType numberOfPoints = polyData->GetNumberOfPoints();
  // The number of cells for the last check is requested only after all four cell lists have
  // passed.
  return validatePoints(polyData, problem) &&
    validateCellArray(polyData->GetVerts(), "vertex", numberOfPoints, problem) &&
    validateCellArray(polyData->GetLines(), "line", numberOfPoints, problem) &&
    validateCellArray(polyData->GetPolys(), "polygon", numberOfPoints, problem) &&
    validateCellArray(polyData->GetStrips(), "strip", numberOfPoints, problem) &&
    validateAttributes(polyData->GetPointData(), "point", numberOfPoints, problem) &&
    validateAttributes(polyData->GetCellData(), "cell", polyData->GetNumberOfCells(), problem);
}

} // namespace kelvora
