// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataTextReader.h"

#include "PathFunctions.h"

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
}

//------------------------------------------------------------------------------
int vtkPolyDataTextReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  this->ErrorFlag = false;
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!this->FileName)
  {
    vtkErrorMacro(<< "A FileName must be specified.");
    this->ErrorFlag = true;
    return 0;
  }
  // Label columns: a first value that is not part of the position.
  const std::string extension = kelvora::fileExtension(this->FileName);
  const bool labelled = extension == "bnd" || extension == "pse";

  std::ifstream file(this->FileName);
  if (!file)
  {
    vtkErrorMacro(<< "File " << this->FileName << " not found");
    this->ErrorFlag = true;
    return 0;
  }

  std::string line;
  std::vector<double> values;
  if (!std::getline(file, line))
  {
    // An empty file: a quiet failure.
    this->ErrorFlag = true;
    return 1;
  }
  const char separator = separatorOf(line);
  splitLine(line, separator, values);
  const std::size_t count = values.size();
  if (count < 3 || count > 9)
  {
    this->ErrorFlag = true;
    return 1;
  }
  if (count == 5 || count == 8)
  {
    return 1; // no known layout: an empty surface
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
    this->ErrorFlag = true;
    output->Initialize();
  }
  return 1;
}
