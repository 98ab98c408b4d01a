// Kelvora: landmarks from picked-point files (".pp"), shown as a point cloud.
#include "CLandmarkCollection.h"

#include "ConsoleOutput.h"
#include "TextFunctions.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <cstring>

namespace
{
// Keeps the parser's first complaint ("vtkXMLDataParser (0x...): Error parsing XML in stream at
// line 3, column 9, byte index 40: not well-formed (invalid token)") as the message of a failed
// read, instead of letting it reach the toolkit's output window.
void keepFirstParserError(vtkObject*, unsigned long, void* clientData, void* callData)
{
  // The client data is the parserError string of ReadFile(), which lives until the parse is over.
  // A string that is no longer empty marks that the first message has been kept.
  auto* message = static_cast<std::string*>(clientData);
  if (message->empty() && callData)
  {
    std::string text = static_cast<const char*>(callData);
    const auto prefixEnd = text.find("): ");
    if (prefixEnd != std::string::npos)
    {
      // Drops everything up to and including "): ", three characters, so the class name and object
      // address go and the text starts at "Error parsing XML".
      text.erase(0, prefixEnd + 3);
    }
    *message = kelvora::trimmed(text);
  }
}
} // namespace

bool CLandmarkCollection::ReadFile(const std::string& path)
{
  lastError_.clear();
  // Coordinates are read in the "C" number format whatever the user's locale.
  const kelvora::ScopedClassicNumberFormat classicNumbers;
  vtkNew<vtkXMLDataParser> parser;
  parser->SetFileName(path.c_str());
  std::string parserError;
  vtkNew<vtkCallbackCommand> onError;
  onError->SetCallback(keepFirstParserError);
  onError->SetClientData(&parserError);
  // With an observer for ErrorEvent in place, the toolkit hands the message to it and does not
  // print it. It must be added before Parse().
  parser->AddObserver(vtkCommand::ErrorEvent, onError);
  // The parser owns the element tree, so root and the elements below are valid only while `parser`
  // lives.
  vtkXMLDataElement* root = parser->Parse() ? parser->GetRootElement() : nullptr;
  if (!root)
  {
    kelvora::writeError("problem parsing " + path + "\n");
    lastError_ = parserError.empty() ? "not a well-formed XML file" : parserError;
    return false;
  }

  // Cleared only now, after the parse has succeeded, so a file that is not XML leaves the earlier
  // landmarks in place.
  landmarks_.clear();
  // Counts "point" elements only, and advances only after one is complete. With a header element
  // followed by two points the ids are 1 and 2, and an error in the second point names landmark 2.
  int runningNumber = 1;
  for (int i = 0; i < root->GetNumberOfNestedElements(); ++i)
  {
    vtkXMLDataElement* element = root->GetNestedElement(i);
    if (!element->GetName() || std::strcmp(element->GetName(), "point") != 0)
    {
      continue;
    }
    CLandmark landmark;
    // A missing name is accepted and becomes an empty string, unlike the numeric attributes, which
    // are all required.
    const char* name = element->GetAttribute("name");
    landmark.name = name ? name : "";
    // The call returns how many values it read, so 0 covers both a missing attribute and one that
    // is not a number.
    if (!element->GetScalarAttribute("x", landmark.x))
    {
      kelvora::writeError("problem parsing x coord\n");
      lastError_ = "problem parsing x coord of landmark " + std::to_string(runningNumber);
      return false;
    }
    if (!element->GetScalarAttribute("y", landmark.y))
    {
      kelvora::writeError("problem parsing y coord\n");
      lastError_ = "problem parsing y coord of landmark " + std::to_string(runningNumber);
      return false;
    }
    if (!element->GetScalarAttribute("z", landmark.z))
    {
      kelvora::writeError("problem parsing z coord\n");
      lastError_ = "problem parsing z coord of landmark " + std::to_string(runningNumber);
      return false;
    }
    if (!element->GetScalarAttribute("active", landmark.active))
    {
      kelvora::writeError("problem parsing active attribute\n");
      lastError_ = "problem parsing active attribute of landmark " + std::to_string(runningNumber);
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
    // Points, vertex cells and flags are appended in the same pass, so landmark i of the list is
    // point i, cell i and scalar i. The cell is needed because points that belong to no cell are
    // not drawn.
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
