// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataTextReader.h"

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
#include <vtkUnsignedCharArray.h>

#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

vtkStandardNewMacro(vtkPolyDataTextReader);

namespace
{
// The numbers of one line. With a separator every piece counts (a piece that is not a number
// reads as 0); with white space reading stops at the first word that is not a number.
void splitLine(const std::string& line, char separator, std::vector<double>& values)
{
  values.clear();
  if (separator == ' ')
  {
    std::istringstream stream(line);
    stream.imbue(std::locale::classic());
    double value;
    while (stream >> value)
    {
      values.push_back(value);
    }
    return;
  }
  std::string::size_type start = 0;
  for (;;)
  {
    const std::string::size_type end = line.find(separator, start);
    const std::string piece = line.substr(start, end == std::string::npos ? end : end - start);
    values.push_back(std::strtod(piece.c_str(), nullptr));
    if (end == std::string::npos)
    {
      break;
    }
    start = end + 1;
  }
}

// True when some piece of the line (split at the separator, or at white space) starts with a
// number. A first line without any, such as "x,y,z", is a header.
bool holdsANumber(const std::string& line, char separator)
{
  std::string::size_type start = 0;
  while (start <= line.size())
  {
    std::string::size_type end =
      separator == ' ' ? line.find_first_of(" \t\r", start) : line.find(separator, start);
    if (end == std::string::npos)
    {
      end = line.size();
    }
    const std::string piece = line.substr(start, end - start);
    char* parsed = nullptr;
    std::strtod(piece.c_str(), &parsed);
    if (parsed != piece.c_str())
    {
      return true;
    }
    start = end + 1;
  }
  return false;
}

char separatorOf(const std::string& line)
{
  for (char candidate : { ',', ';', '\t' })
  {
    if (line.find(candidate) != std::string::npos)
    {
      return candidate;
    }
  }
  return ' ';
}

// A colour fraction as a byte: value * 255, truncated, kept inside the byte range.
unsigned char colorByte(double fraction)
{
  const double scaled = fraction * 255;
  if (!(scaled > 0))
  {
    return 0;
  }
  return scaled >= 255 ? 255 : static_cast<unsigned char>(scaled);
}

} // namespace

//------------------------------------------------------------------------------
void vtkPolyDataTextReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ErrorFlag: " << (this->ErrorFlag ? "On" : "Off") << "\n";
  os << indent << "ErrorMessage: " << this->ErrorMessage << "\n";
}

//------------------------------------------------------------------------------
int vtkPolyDataTextReader::Fail(const std::string& message)
{
  this->ErrorFlag = true;
  this->ErrorMessage = message;
  return 1;
}

//------------------------------------------------------------------------------
int vtkPolyDataTextReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  this->ErrorFlag = false;
  this->ErrorMessage.clear();
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::ifstream file;
  kelvora::ReaderInputFailure openFailure;
  if (!kelvora::openReaderInput(this->FileName, file, std::ios::in, openFailure))
  {
    vtkErrorMacro(<< openFailure.message);
    this->Fail(openFailure.reason);
    return 0;
  }
  // strtod follows the thread's locale: "1.5" must not read as 1 under a comma-decimal one.
  const kelvora::ScopedClassicNumberFormat classicNumbers;
  // Label columns: a first value that is not part of the position.
  const std::string extension = kelvora::fileExtension(this->FileName);
  const bool labelled = extension == "bnd" || extension == "pse";

  std::string line;
  std::vector<double> values;
  if (!std::getline(file, line))
  {
    return this->Fail("the file is empty"); // a quiet failure
  }
  // A first line without any number is a header ("x,y,z"), not a point at the origin.
  if (!holdsANumber(line, separatorOf(line)) && !std::getline(file, line))
  {
    return this->Fail("no points");
  }
  const char separator = separatorOf(line);
  splitLine(line, separator, values);
  const std::size_t count = values.size();
  if (count < 3 || count > 9 || count == 5 || count == 8)
  {
    // Five or eight columns have no meaning either: nothing would be read, and a read without
    // points fails.
    return this->Fail("the first line holds " + std::to_string(count) +
      " values; a point table has 3, 4, 6, 7 or 9 columns");
  }

  const bool skipLabel = count == 4 && labelled;
  const bool hasScalar = (count == 4 && !labelled) || count == 7;
  const bool hasNormals = count >= 6;
  const bool hasColors = count == 9;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> scalars;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetName("Colors");
  colors->SetNumberOfComponents(3);
  bool keepNormals = hasNormals;

  do
  {
    if (values.size() != count)
    {
      break;
    }
    const double* v = values.data() + (skipLabel ? 1 : 0);
    const vtkIdType id = points->InsertNextPoint(v[0], v[1], v[2]);
    verts->InsertNextCell(1, &id);
    if (hasNormals && keepNormals)
    {
      double n[3] = { v[3], v[4], v[5] };
      if (hasColors && n[0] == 0 && n[1] == 0 && n[2] == 0)
      {
        keepNormals = false; // the file has no usable normals
      }
      else
      {
        vtkMath::Normalize(n);
        normals->InsertNextTuple(n);
      }
    }
    if (hasScalar)
    {
      scalars->InsertNextValue(values[count - 1]);
    }
    if (hasColors)
    {
      const unsigned char rgb[3] = { colorByte(v[6]), colorByte(v[7]), colorByte(v[8]) };
      colors->InsertNextTypedTuple(rgb);
    }
    if (!std::getline(file, line))
    {
      break;
    }
    splitLine(line, separator, values);
  } while (true);

  output->SetPoints(points);
  output->SetVerts(verts);
  if (hasNormals && keepNormals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  if (hasScalar)
  {
    output->GetPointData()->SetScalars(scalars);
  }
  if (hasColors)
  {
    output->GetPointData()->SetScalars(colors);
  }
  if (output->GetNumberOfPoints() < 1)
  {
    output->Initialize();
    return this->Fail("no points");
  }
  return 1;
}
