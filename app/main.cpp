// Kelvora: the desktop program.
//   kelvora [FILE...]      opens the main window and loads the files
//   kelvora --send FILE    hands FILE to the running program and ends
#include "CKelvoraApp.h"
#include "CMainFrame.h"
#include "CopyDataChannel.h"
#include "PathFunctions.h"
#include "vtkKelvoraOutputWindow.h"

#include <QVTKOpenGLNativeWidget.h>

#include <QApplication>
#include <QFileInfo>
#include <QSurfaceFormat>

#include <iostream>

namespace
{
int sendFile(int argc, char* argv[])
{
  if (argc != 3)
  {
    std::cerr << "Usage: kelvora --send FILE\n";
    return 2;
  }
  QCoreApplication application(argc, argv);
  // The running program has its own working folder: hand over an absolute path.
  const std::string path =
    QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath().toStdString();
  QString error;
  if (!SendCopyData(DefaultCopyDataServerName(), path, error))
  {
    std::cerr << "kelvora: " << error.toStdString() << "\n";
    return 1;
  }
  return 0;
}
} // namespace

int main(int argc, char* argv[])
{
  if (argc >= 2 && std::string(argv[1]) == "--send")
  {
    return sendFile(argc, argv);
  }
  vtkKelvoraOutputWindow::Install();
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  CKelvoraApp::UseClassicNumberFormat();
  CMainFrame::InstallMessageBoxes();
  QStringList files = application.arguments();
  files.removeFirst();
  auto frame =
    CKelvoraApp::InitInstance(files, kelvora::programFolder(), DefaultCopyDataServerName());
  return application.exec();
}
