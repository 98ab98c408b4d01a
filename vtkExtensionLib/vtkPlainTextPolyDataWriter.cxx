// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPlainTextPolyDataWriter.h"

#include <vtkErrorCode.h>
#include <vtkPolyData.h>

//------------------------------------------------------------------------------
void vtkPlainTextPolyDataWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
void vtkPlainTextPolyDataWriter::WriteData()
{
  vtkPolyData* input = this->GetInput();
  if (!input || !input->GetPoints() || !input->GetPolys())
  {
    vtkErrorMacro(<< "No data to write!");
    return;
  }
  if (!this->FileName)
  {
    vtkErrorMacro(<< "Please specify FileName to write");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return;
  }
  std::FILE* file = std::fopen(this->FileName, "w");
  if (!file)
  {
    vtkErrorMacro(<< "Couldn't open file: " << this->FileName);
    this->SetErrorCode(vtkErrorCode::CannotOpenFileError);
    return;
  }
  bool ok = this->WriteText(file, input);
  ok = (std::fclose(file) == 0) && ok;
  if (!ok)
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro(<< "Ran out of disk space; deleting file: " << this->FileName);
    std::remove(this->FileName);
  }
}
