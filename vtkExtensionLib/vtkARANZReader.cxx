// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkARANZReader.h"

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

#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

vtkStandardNewMacro(vtkARANZReader);

namespace
{
constexpr const char* kHeader = "%ARANZ-1.0";
// The shortest text of n numbers: one character each and a separator between two of them.
long long minimumBytesOf(long long numbers)
{
  return numbers > 0 ? 2 * numbers - 1 : 0;
}

// Reads a line without its line end (LF or CR LF).
bool readLine(std::istream& in, std::string& line)
{
  if (!std::getline(in, line))
  {
    return false;
  }
  if (!line.empty() && line.back() == '\r')
  {
    line.pop_back();
  }
  return true;
}

// The count at the end of "Keyword <word> <word> count;"; -1 when it cannot be read.
long long countOf(const std::string& line)
{
  std::istringstream fields(line);
  fields.imbue(std::locale::classic());
  std::string keyword, first, second;
  long long count = -1;
  if (!(fields >> keyword >> first >> second >> count))
  {
    return -1;
  }
  return count;
}

// The keyword of an index line: its first word, without a closing ';' ("Value;" names the
// value block as "Value Double n;" does).
std::string firstWord(const std::string& line)
{
  std::istringstream fields(line);
  std::string word;
  fields >> word;
  while (!word.empty() && word.back() == ';')
  {
    word.pop_back();
  }
  return word;
}
} // namespace

//------------------------------------------------------------------------------
void vtkARANZReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "GradientsAsLines: " << (this->GradientsAsLines ? "On" : "Off") << "\n";
}

//------------------------------------------------------------------------------
int vtkARANZReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::ifstream file;
  kelvora::ReaderInputFailure openFailure;
  if (!kelvora::openReaderInput(this->FileName, file, std::ios::binary, openFailure))
  {
    vtkErrorMacro(<< openFailure.message);
    return 0;
  }
  file.imbue(std::locale::classic());
  // The numbers are read in the "C" format (a decimal point) whatever the user's locale.
  const kelvora::ScopedClassicNumberFormat classicNumbers;
  file.seekg(0, std::ios::end);
  const long long fileSize = static_cast<long long>(file.tellg());
  file.seekg(0);

  std::string line;
  if (!readLine(file, line) || line != kHeader)
  {
    vtkErrorMacro(<< "Not an ARANZ file. Missing header.");
    return 0;
  }
  bool indexFound = false;
  while (readLine(file, line))
  {
    if (line == "[index]")
    {
      indexFound = true;
      break;
    }
  }
  if (!indexFound)
  {
    vtkErrorMacro(<< "Read error");
    return 0;
  }

  long long numberOfPoints = 0;
  long long numberOfTriangles = 0;
  bool hasValues = false;
  bool hasGradients = false;
  bool hasTriangles = false;
  bool dataFound = false;
  while (readLine(file, line))
  {
    if (line == "[ascii]")
    {
      dataFound = true;
      break;
    }
    if (line == "[binary]")
    {
      vtkErrorMacro(<< "Binary format not supported");
      return 0;
    }
    const std::string keyword = firstWord(line);
    if (keyword == "Location")
    {
      numberOfPoints = countOf(line);
    }
    else if (keyword == "Value")
    {
      hasValues = true;
    }
    else if (keyword == "Gradient")
    {
      hasGradients = true;
    }
    else if (keyword == "Tri")
    {
      hasTriangles = true;
      numberOfTriangles = countOf(line);
    }
  }
  if (!dataFound)
  {
    vtkErrorMacro(<< "Read error");
    return 0;
  }
  if (numberOfPoints == 0)
  {
    vtkErrorMacro(<< "Read error (nverts = 0)");
    return 0;
  }
  if (hasTriangles && numberOfTriangles == 0)
  {
    vtkErrorMacro(<< "Read error (ntriangles = 0)");
    return 0;
  }
  // A count the rest of the file cannot hold is a damaged or hostile header; it is refused before
  // anything is allocated. The bound is the shortest text of the point triples (or of the
  // triangles) alone, the last number without a line end after it, so every file whose triples
  // can be read passes; short value and gradient blocks fail with their own read errors.
  const long long remaining = fileSize - static_cast<long long>(file.tellg());
  constexpr long long kLargestCount = std::numeric_limits<long long>::max() / 8;
  if (numberOfPoints < 0 || numberOfTriangles < 0 || numberOfPoints > kLargestCount ||
    numberOfTriangles > kLargestCount || minimumBytesOf(3 * numberOfPoints) > remaining ||
    minimumBytesOf(3 * numberOfTriangles) > remaining)
  {
    vtkErrorMacro(<< "Read error (the counts do not fit the file)");
    return 0;
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    double p[3];
    if (!(file >> p[0] >> p[1] >> p[2]))
    {
      vtkErrorMacro(<< "Read error");
      return 0;
    }
    points->InsertNextPoint(p);
    verts->InsertNextCell(1, &i);
  }

  vtkNew<vtkDoubleArray> values;
  if (hasValues)
  {
    values->SetNumberOfValues(numberOfPoints);
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      double value;
      if (!(file >> value))
      {
        vtkErrorMacro(<< "Read error (scalars)");
        return 0;
      }
      values->SetValue(i, value);
    }
  }

  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> lines;
  if (hasGradients)
  {
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      double g[3];
      if (!(file >> g[0] >> g[1] >> g[2]))
      {
        vtkErrorMacro(<< "Read error (gradient)");
        return 0;
      }
      if (this->GradientsAsLines)
      {
        double p[3];
        points->GetPoint(i, p);
        const vtkIdType tip = points->InsertNextPoint(p[0] + g[0], p[1] + g[1], p[2] + g[2]);
        const vtkIdType segment[2] = { i, tip };
        lines->InsertNextCell(2, segment);
        if (hasValues)
        {
          values->InsertNextValue(values->GetValue(i));
        }
      }
      else
      {
        vtkMath::Normalize(g);
        normals->InsertNextTuple(g);
      }
    }
  }

  vtkNew<vtkCellArray> triangles;
  if (hasTriangles)
  {
    for (long long t = 0; t < numberOfTriangles; ++t)
    {
      long long ids[3];
      if (!(file >> ids[0] >> ids[1] >> ids[2]))
      {
        vtkErrorMacro(<< "Read error (triangles)");
        return 0;
      }
      vtkIdType cell[3];
      for (int k = 0; k < 3; ++k)
      {
        if (ids[k] < 0 || ids[k] >= numberOfPoints)
        {
          vtkErrorMacro(<< "Read error (triangle " << t << " refers to point " << ids[k]
                        << ", but there are " << numberOfPoints << " points)");
          return 0;
        }
        cell[k] = static_cast<vtkIdType>(ids[k]);
      }
      triangles->InsertNextCell(3, cell);
    }
  }

  output->SetPoints(points);
  if (hasTriangles)
  {
    output->SetPolys(triangles);
  }
  else
  {
    output->SetVerts(verts);
  }
  if (lines->GetNumberOfCells() > 0)
  {
    output->SetLines(lines);
  }
  if (hasValues)
  {
    output->GetPointData()->SetScalars(values);
  }
  if (hasGradients && !this->GradientsAsLines)
  {
    output->GetPointData()->SetNormals(normals);
  }
  return 1;
}
