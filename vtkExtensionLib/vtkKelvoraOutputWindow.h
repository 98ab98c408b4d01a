// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkKelvoraOutputWindow
 * @brief   Sends the toolkit's own error, warning and text output to Kelvora's console streams.
 *
 * Installed once per program with Install(), which also silences the logger's own coloured
 * copy of each message on stderr. Errors and warnings (vtkErrorMacro,
 * vtkWarningMacro and their generic forms) go to the error stream; plain text and debug output to
 * the standard stream. Both streams are those of kelvora::writeOutput/writeError, so a front end
 * that redirects them (a log pane, a test) receives the toolkit's messages too.
 *
 * @sa vtkOutputWindow
 */
#pragma once

#include <vtkOutputWindow.h>

class vtkKelvoraOutputWindow : public vtkOutputWindow
{
public:
  static vtkKelvoraOutputWindow* New();
  vtkTypeMacro(vtkKelvoraOutputWindow, vtkOutputWindow)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Makes a vtkKelvoraOutputWindow the toolkit's output window (idempotent).
  static void Install();

  void DisplayText(const char* text) override;

protected:
  vtkKelvoraOutputWindow() = default;
  ~vtkKelvoraOutputWindow() override = default;

private:
  vtkKelvoraOutputWindow(const vtkKelvoraOutputWindow&) = delete;
  void operator=(const vtkKelvoraOutputWindow&) = delete;
};
