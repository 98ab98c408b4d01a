// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtk3DMDTxtReader.h"

#include "PathFunctions.h"
#include "TextFunctions.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

vtkStandardNewMacro(vtk3DMDTxtReader);

namespace
{
constexpr const char* kDataMarker = "position";
// Characters that only decorate the numbers of a data line.
constexpr const char* kDecoration = "abcdfghijklmnopqrstuvxyz()=,:;";

bool isDataLine(const std::string& line)
{
  return line.find(kDataMarker) != std::string::npos;
}

// Reads the next line; false at the end of the file, also for a last line without a line feed.
bool nextLine(std::istream& file, std::string& line)
{
  return std::getline(file, line) && !file.eof();
}
} // namespace

//------------------------------------------------------------------------------
void vtk3DMDTxtReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
int vtk3DMDTxtReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::ifstream file;
  kelvora::ReaderInputFailure openFailure;
  if (!kelvora::openReaderInput(this->FileName, file, std::ios::in, openFailure))
  {
    vtkErrorMacro(<< openFailure.message);
    return 0;
  }
  // The numbers are read in the "C" format (a decimal point) whatever the user's locale.
  const kelvora::ScopedClassicNumberFormat classicNumbers;

  std::string line;
  bool found = false;
  long long lineNumber = 0;
  while (std::getline(file, line))
  {
    ++lineNumber;
    if (isDataLine(line))
    {
      found = true;
      break;
    }
  }
  if (!found)
  {
    vtkErrorMacro(<< "Not a 3DMD. Missing data.");
    return 0;
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> values;
  values->SetName("Values");

  do
  {
    for (char& c : line)
    {
      if (c != '\0' && std::strchr(kDecoration, c))
      {
        c = ' ';
      }
    }
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    long long index = 0;
    double p[3] = { 0, 0, 0 };
    double n[3] = { 0, 0, 0 };
    double value = 0;
    // A data line without its index and position would become a point at the origin.
    if (!(fields >> index >> p[0] >> p[1] >> p[2]))
    {
      vtkErrorMacro(<< "Read error: line " << lineNumber << " holds no position");
      return 0;
    }
    // Missing normal and value components stay 0.
    fields >> n[0] >> n[1] >> n[2] >> value;
    const vtkIdType id = points->InsertNextPoint(p);
    verts->InsertNextCell(1, &id);
    vtkMath::Normalize(n);
    normals->InsertNextTuple(n);
    values->InsertNextValue(value);
    ++lineNumber;
  } while (nextLine(file, line) && isDataLine(line));

  output->SetPoints(points);
  output->SetVerts(verts);
  output->GetPointData()->SetNormals(normals);
  output->GetPointData()->SetScalars(values);
  return 1;
}
