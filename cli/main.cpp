// Kelvora: kelvora-cli, the command-line front end.
#include "CliCommands.h"
#include "ConsoleProgress.h"
#include "vtkKelvoraOutputWindow.h"

#include <string>
#include <vector>

// Installs the output window and interrupt handlers first, then hands runCli the arguments without
// the program name.
int main(int argc, char* argv[])
{
  vtkKelvoraOutputWindow::Install();
  kelvora::cli::installInterruptHandlers();
  return kelvora::cli::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
