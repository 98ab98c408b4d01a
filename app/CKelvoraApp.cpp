// Kelvora: start-up of the desktop program.
#include "CKelvoraApp.h"

#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "KelvoraVersion.h"
#include "TextFunctions.h"
#include "ViewOutputs.h"

#include <clocale>
#include <vector>

namespace
{
// Appended directly to the program folder, which therefore has to end with a path separator.
constexpr const char* kSettingsFile = "Kelvora.ini";
} // namespace

//------------------------------------------------------------------------------
QString CKelvoraApp::BuildTitle(int major, int minor, int third, int fourth)
{
  QString title = QString("Kelvora %1.%2").arg(major).arg(minor);
  if (third != 0 || fourth != 0)
  {
    title += QString(".%1").arg(third);
  }
  if (fourth != 0)
  {
    title += QString(".%1 (alpha)").arg(fourth);
  }
  return title + " (Linux64) ";
}

//------------------------------------------------------------------------------
std::string CKelvoraApp::CleanArgument(const std::string& argument)
{
  // The white space has to go first, since quotes inside it would not be at the ends of the text
  // and would stay.
  return kelvora::trimmed(kelvora::trimmed(argument), "\"");
}

//------------------------------------------------------------------------------
void CKelvoraApp::ApplySettings(CMainFrame& frame, const std::string& settingsPath)
{
  const kelvora::ViewSettings settings = kelvora::ReadViewSettings(settingsPath);
  kelvora::ApplyViewSettings(frame.GetScene(), settings);
  // The frame remembers the preset for the check mark of its menu entry.
  frame.SetColorPreset(settings.colorPreset);
  frame.GetView().Redraw();
}

//------------------------------------------------------------------------------
void CKelvoraApp::UseClassicNumberFormat()
{
  std::setlocale(LC_NUMERIC, "C");
}

//------------------------------------------------------------------------------
std::unique_ptr<CMainFrame> CKelvoraApp::InitInstance(
  const QStringList& files, const std::string& programFolder, const QString& serverName)
{
  // The settings are applied before the files are loaded, so the surfaces arrive in a scene that
  // already has them. The window is shown earlier still, because the view renders directly only
  // while it is visible.
  auto frame = std::make_unique<CMainFrame>(programFolder, serverName);
  frame->SetProgramTitle(BuildTitle(
    KELVORA_VERSION_MAJOR, KELVORA_VERSION_MINOR, KELVORA_VERSION_PATCH, KELVORA_VERSION_TWEAK));
  frame->show();
  ApplySettings(*frame, programFolder + kSettingsFile);
  std::vector<std::string> paths;
  for (const QString& file : files)
  {
    paths.push_back(CleanArgument(file.toStdString()));
  }
  frame->LoadFilesWithTitle(paths);
  // Loading through LoadFilesWithTitle does not refresh the commands, so those that need a surface
  // are enabled here.
  frame->UpdateCommandStates();
  return frame;
}
