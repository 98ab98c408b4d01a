// Kelvora: start-up of the desktop program.
#include "CKelvoraApp.h"

#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "IniFile.h"
#include "KelvoraVersion.h"
#include "TextFunctions.h"

#include <vtkRenderer.h>

#include <clocale>
#include <sstream>
#include <vector>

namespace
{
constexpr const char* kSettingsFile = "Kelvora.ini";
constexpr const char* kSection = "settings";
// Longest background colour text read from the settings.
constexpr std::size_t kMaximumSettingLength = 1000;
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
  return kelvora::trimmed(kelvora::trimmed(argument), "\"");
}

//------------------------------------------------------------------------------
void CKelvoraApp::ApplySettings(CMainFrame& frame, const std::string& settingsPath)
{
  const kelvora::IniFile settings(settingsPath);
  C3DScene& scene = frame.GetScene();
  frame.SetColorPreset(settings.getInt(kSection, "ColorBar", 0));
  frame.GetView().Redraw();
  scene.SetPointSize(settings.getInt(kSection, "PointSize", 0));

  // Missing components stay 0.
  std::istringstream background(
    settings.getString(kSection, "BackgroundColor", "0 0 0", kMaximumSettingLength));
  double rgb[3] = { 0, 0, 0 };
  for (double& component : rgb)
  {
    if (!(background >> component))
    {
      break;
    }
  }
  scene.GetRenderer()->SetBackground(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255);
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
  auto frame = std::make_unique<CMainFrame>(programFolder, serverName);
  frame->setWindowTitle(BuildTitle(
    KELVORA_VERSION_MAJOR, KELVORA_VERSION_MINOR, KELVORA_VERSION_PATCH, KELVORA_VERSION_TWEAK));
  frame->show();
  ApplySettings(*frame, programFolder + kSettingsFile);
  std::vector<std::string> paths;
  for (const QString& file : files)
  {
    paths.push_back(CleanArgument(file.toStdString()));
  }
  frame->LoadFilesWithTitle(paths);
  frame->UpdateCommandStates();
  return frame;
}
