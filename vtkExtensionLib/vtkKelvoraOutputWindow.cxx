// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkKelvoraOutputWindow.h"

#include "ConsoleOutput.h"

#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>

// Routes toolkit messages to Kelvora's console functions. Install() places one window as the
// program-wide instance; from then on the toolkit hands its text to DisplayText(), which picks the
// error or standard writer from the message type current at that moment.
vtkStandardNewMacro(vtkKelvoraOutputWindow);

//------------------------------------------------------------------------------
void vtkKelvoraOutputWindow::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
void vtkKelvoraOutputWindow::Install()
{
  if (vtkKelvoraOutputWindow::SafeDownCast(vtkOutputWindow::GetInstance()))
  {
    return;
  }
  vtkNew<vtkKelvoraOutputWindow> window;
  // The toolkit takes its own reference, so the window outlives the local vtkNew holder.
  vtkOutputWindow::SetInstance(window);
  // The toolkit's logger would print a second, coloured copy of every error to stderr.
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
}

//------------------------------------------------------------------------------
void vtkKelvoraOutputWindow::DisplayText(const char* text)
{
  if (!text)
  {
    return;
  }
  std::string line(text);
  // The empty test must come first, since back() is undefined on an empty string; "" is written as
  // a bare newline.
  if (line.empty() || line.back() != '\n')
  {
    line += '\n';
  }
  switch (this->GetCurrentMessageType())
  {
    case vtkOutputWindow::MESSAGE_TYPE_ERROR:
    case vtkOutputWindow::MESSAGE_TYPE_WARNING:
    case vtkOutputWindow::MESSAGE_TYPE_GENERIC_WARNING:
      kelvora::writeError(line);
      break;
    default:
      kelvora::writeOutput(line);
      break;
  }
}
