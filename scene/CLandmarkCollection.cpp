// Kelvora: landmarks from picked-point files (".pp"), shown as a point cloud.
#include "CLandmarkCollection.h"

#include "ConsoleOutput.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <cstring>

bool CLandmarkCollection::ReadFile(const std::string& path)
{
  vtkNew<vtkXMLDataParser> parser;
  parser->SetFileName(path.c_str());
  vtkXMLDataElement* root = parser->Parse() ? parser->GetRootElement() : nullptr;
  if (!root)
  {
    kelvora::writeError("problem parsing " + path + "\n");
    return false;
  }

  landmarks_.clear();
  int runningNumber = 1;
  for (int i = 0; i < root->GetNumberOfNestedElements(); ++i)
  {
    vtkXMLDataElement* element = root->GetNestedElement(i);
    if (!element->GetName() || std::strcmp(element->GetName(), "point") != 0)
    {
      continue;
    }
    CLandmark landmark;
    const char* name = element->GetAttribute("name");
    landmark.name = name ? name : "";
    if (!element->GetScalarAttribute("x", landmark.x))
    {
      kelvora::writeError("problem parsing x coord\n");
      return false;
    }
    if (!element->GetScalarAttribute("y", landmark.y))
    {
      kelvora::writeError("problem parsing y coord\n");
      return false;
    }
    if (!element->GetScalarAttribute("z", landmark.z))
    {
      kelvora::writeError("problem parsing z coord\n");
      return false;
    }
    if (!element->GetScalarAttribute("active", landmark.active))
    {
      kelvora::writeError("problem parsing active attribute\n");
      return false;
    }
    landmark.id = runningNumber++;
    landmarks_.push_back(landmark);
  }
  return true;
}

vtkSmartPointer<vtkPolyData> CLandmarkCollection::GetPolyData() const
{
  if (landmarks_.empty())
  {
    return nullptr;
  }
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> active;
  for (const CLandmark& landmark : landmarks_)
  {
    const vtkIdType id = points->InsertNextPoint(landmark.x, landmark.y, landmark.z);
    verts->InsertNextCell(1, &id);
    active->InsertNextValue(landmark.active);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetVerts(verts);
  polyData->GetPointData()->SetScalars(active);
  return polyData;
}
