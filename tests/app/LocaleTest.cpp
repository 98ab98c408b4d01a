// The desktop program under a language that writes a decimal comma: the files it writes and
// reads still use a decimal point. The program takes the user's locale from Qt, so this runs in
// a Qt application started under de_DE.UTF-8.
#include "C3DScene.h"
#include "CKelvoraApp.h"
#include "CMainFrame.h"
#include "COperationDialog.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QSurfaceFormat>
#include <QtTest>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr const char* kCommaLocale = "de_DE.UTF-8";

/// A triangle whose coordinates and values all need a decimal separator.
vtkSmartPointer<vtkPolyData> fractionalTriangle()
{
  vtkSmartPointer<vtkPolyData> surface = fixtures::triangle();
  vtkPoints* points = surface->GetPoints();
  points->SetPoint(0, 1.5, 2.25, 3);
  points->SetPoint(1, -0.5, 4.75, 0.125);
  points->SetPoint(2, 6.5, 0.5, -1.5);
  vtkNew<vtkDoubleArray> values;
  values->SetName("values");
  for (double value : { 0.75, 1.5, 2.25 })
  {
    values->InsertNextValue(value);
  }
  surface->GetPointData()->SetScalars(values);
  return surface;
}

/// A main window with its own colour file, as the program starts it.
std::unique_ptr<CMainFrame> startProgram(const fixtures::TempFolder& folder)
{
  folder.write("ColorManager.ini", "255 0 0\n0 255 0\n");
  const QString server = QString("kelvora-locale-test-%1").arg(::getpid());
  return CKelvoraApp::InitInstance({}, folder.folder(), server);
}
} // namespace

class LocaleTest : public QObject
{
  Q_OBJECT

private Q_SLOTS:
  void initTestCase();
  void init();
  void writtenFilesUseADecimalPoint();
  void tablesWithADecimalPointReadExactly();
  void dialogsShowAndTakeADecimalPoint();
  // Last: it changes the number format of the whole process.
  void programSwitchesTheCLibraryToADecimalPoint();
};

void LocaleTest::initTestCase()
{
  // Without the comma locale every test here would pass for the wrong reason.
  const lconv* numbers = std::localeconv();
  QVERIFY2(numbers && std::string(numbers->decimal_point) == ",",
    "the de_DE.UTF-8 locale is not installed or did not take effect (locale-gen de_DE.UTF-8)");
  QCOMPARE(QLocale().decimalPoint(), QChar(','));
  char text[32];
  std::snprintf(text, sizeof(text), "%g", 1.5);
  QCOMPARE(QString(text), QString("1,5"));
}

void LocaleTest::init()
{
  // Each test starts under the user's comma locale, whatever ran before.
  std::setlocale(LC_ALL, "");
  QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));
}

void LocaleTest::writtenFilesUseADecimalPoint()
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  auto frame = startProgram(folder);
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fractionalTriangle(), "triangle");

  // The raw text table, the ARANZ cloud and the toolkit's own ASCII format; every format is
  // checked, and the message lists those that went wrong.
  QStringList wrong;
  for (const char* name : { "points.txt", "cloud.aranz", "surface.vtk" })
  {
    // The toolkit's legacy writer leaves the whole process in the "C" locale after a save (it
    // sets the C++ global locale and back); start each format under the user's locale again.
    std::setlocale(LC_ALL, "");
    QVERIFY(std::string(std::localeconv()->decimal_point) == ",");
    const std::string path = folder.file(name);
    if (!scene.SaveSurface(0, path, false, false, false, true))
    {
      wrong << QString(name) + ": not written";
      continue;
    }
    const QString text = QString::fromStdString(fixtures::readFile(path));
    if (!text.contains("1.5") || !text.contains("2.25") || !text.contains("0.125") ||
      text.contains(','))
    {
      wrong << QString(name) + ":\n" + text;
    }
    // Read back, every point is where it was.
    if (!scene.LoadFile(path))
    {
      wrong << QString(name) + ": not read back";
      continue;
    }
    vtkPolyData* loaded = scene.GetPolyData(scene.GetNumberOfSurfaces() - 1);
    if (loaded->GetNumberOfPoints() != 3)
    {
      wrong << QString("%1: read back with %2 points").arg(name).arg(loaded->GetNumberOfPoints());
      continue;
    }
    double point[3];
    loaded->GetPoint(1, point);
    if (point[0] != -0.5 || point[1] != 4.75 || point[2] != 0.125)
    {
      wrong << QString("%1: read back as (%2, %3, %4)")
                 .arg(name)
                 .arg(point[0])
                 .arg(point[1])
                 .arg(point[2]);
    }
  }
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

void LocaleTest::tablesWithADecimalPointReadExactly()
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  auto frame = startProgram(folder);
  C3DScene& scene = frame->GetScene();

  struct Table
  {
    const char* name;
    const char* text;
  };
  // Commas, blanks and tabs between the values of a line, and the ARANZ reader.
  const Table tables[] = {
    { "commas.txt", "1.5,2.25,3\n4.5,-5.75,0.001\n" },
    { "blanks.csv", "1.5 2.25 3\n4.5 -5.75 0.001\n" },
    { "tabs.pts", "1.5\t2.25\t3\n4.5\t-5.75\t0.001\n" },
    { "cloud.aranz",
      "%ARANZ-1.0\n[index]\nLocation Double 3 2;\n[ascii]\n1.5 2.25 3\n4.5 -5.75 0.001\n" },
  };
  const double expected[2][3] = { { 1.5, 2.25, 3 }, { 4.5, -5.75, 0.001 } };
  QStringList wrong;
  for (const Table& table : tables)
  {
    if (!scene.LoadFile(folder.write(table.name, table.text)))
    {
      wrong << QString(table.name) + ": not read";
      continue;
    }
    vtkPolyData* points = scene.GetPolyData(scene.GetNumberOfSurfaces() - 1);
    QString read;
    bool exact = points->GetNumberOfPoints() == 2;
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
    {
      double point[3];
      points->GetPoint(i, point);
      read += QString(" (%1, %2, %3)").arg(point[0]).arg(point[1]).arg(point[2]);
      for (int k = 0; k < 3 && i < 2; ++k)
      {
        exact = exact && point[k] == expected[i][k];
      }
    }
    if (!exact)
    {
      wrong << QString(table.name) + " read as" + read;
    }
  }
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

void LocaleTest::dialogsShowAndTakeADecimalPoint()
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  auto frame = startProgram(folder);
  frame->GetScene().CreateSurface(fixtures::sphere(), "head");
  COperationDialog smooth(*kelvora::findOperation("smooth"), frame->GetScene());
  // Shown as the files and the command line write it.
  QCOMPARE(smooth.GetNumberBox("relaxation")->text(), QString("0.01"));
  // Typed either way, the same number.
  for (const char* typed : { "0.25", "0,25" })
  {
    smooth.GetNumberBox("relaxation")->setText(typed);
    smooth.accept();
    QCOMPARE(smooth.GetLastPrompt(), QString());
    QCOMPARE(smooth.GetValues().real("relaxation"), 0.25);
  }
}

void LocaleTest::programSwitchesTheCLibraryToADecimalPoint()
{
  CKelvoraApp::UseClassicNumberFormat();
  char text[32];
  std::snprintf(text, sizeof(text), "%g", 1.5);
  QCOMPARE(QString(text), QString("1.5"));
  QCOMPARE(std::strtod("2.25", nullptr), 2.25);
  // What the user reads keeps the user's language.
  QCOMPARE(QLocale().toString(1.5), QString("1,5"));
}

int main(int argc, char* argv[])
{
  // Before QApplication, which takes the user's locale from the environment.
  ::setenv("LC_ALL", kCommaLocale, 1);
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  LocaleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LocaleTest.moc"
