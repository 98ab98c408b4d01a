// The desktop program driven by command ids, as its menus and keys would drive it.
#include "C3DScene.h"
#include "CChildView.h"
#include "CKelvoraApp.h"
#include "CMainFrame.h"
#include "COperationDialog.h"
#include "CSurfaceObject.h"
#include "CommandIds.h"
#include "ConsoleOutput.h"
#include "CopyDataChannel.h"
#include "Dialogs.h"
#include "Fixtures.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkSphereWidget.h>
#include <vtkWindowToImageFilter.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSurfaceFormat>
#include <QtTest>

#include <unistd.h>

namespace
{
/// A main window with its own colour file and settings in a scratch folder.
struct Fixture
{
  explicit Fixture(const std::string& settings = "")
  {
    folder.write("ColorManager.ini", "255 0 0\n0 255 0\n");
    if (!settings.empty())
    {
      folder.write("Kelvora.ini", settings);
    }
  }
  std::unique_ptr<CMainFrame> start(const QStringList& files = {})
  {
    // A socket name of its own, so a running program is never disturbed.
    const QString server = QString("kelvora-test-%1-%2").arg(::getpid()).arg(++counter);
    return CKelvoraApp::InitInstance(files, folder.folder(), server);
  }
  std::string writeSurface(const std::string& name, vtkPolyData* surface)
  {
    const std::string path = folder.file(name);
    WriteLegacy(surface, path);
    return path;
  }

  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  static int counter;
};
int Fixture::counter = 0;
} // namespace

class AppTest : public QObject
{
  Q_OBJECT

private Q_SLOTS:
  void titleFollowsTheVersionRules();
  void startUpLoadsCommandLineFilesAndSettings();
  void settingsOutsideTheRangeKeepTheDefaults();
  void enableRulesFollowTheScene();
  void markerPaintingWidensTheDisplayRange();
  void markerValueKeys();
  void pickingDescribesThePointUnderTheCursor();
  void fileHandedOverTheSocketLoads();
  void malformedPayloadsAreRefused();
  void closeAllAndHelp();
  void droppedFilesLoadInOrder();
  void surfaceValuesFollowTheChoice();
  void loadedSphereIsDrawn();
  void operationDialogFieldsReachTheScene();
  void compareShowsTheResultStatistics();
  void thresholdPickFillsTheScalarRange();
  void planeKeysCutAndMirror();
  void icpDialogPreselectsACopy();
};

void AppTest::titleFollowsTheVersionRules()
{
  QCOMPARE(CKelvoraApp::BuildTitle(2, 2, 1, 1), QString("Kelvora 2.2.1.1 (alpha) (Linux64) "));
  QCOMPARE(CKelvoraApp::BuildTitle(3, 0, 0, 0), QString("Kelvora 3.0 (Linux64) "));
  QCOMPARE(CKelvoraApp::BuildTitle(3, 0, 1, 0), QString("Kelvora 3.0.1 (Linux64) "));
  QCOMPARE(
    CKelvoraApp::CleanArgument("  \"/data/my scan.vtk\" "), std::string("/data/my scan.vtk"));
}

void AppTest::startUpLoadsCommandLineFilesAndSettings()
{
  Fixture fixture("[settings]\nColorBar=6\nPointSize=3\nBackgroundColor=255 255 255\n");
  const std::string first = fixture.writeSurface("first.vtk", fixtures::triangulatedBox());
  const std::string second = fixture.writeSurface("second.vtk", fixtures::triangle());
  kelvora::ScopedUserMessageCapture messages;
  auto frame = fixture.start(
    { QString::fromStdString(first), "missing.vtk", "\"" + QString::fromStdString(second) + "\"" });

  C3DScene& scene = frame->GetScene();
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(frame->windowTitle(), QString::fromStdString(second) + " (latest read)");
  QCOMPARE(QString::fromStdString(messages.text()), QString("Could not read missing.vtk\n"));
  QVERIFY(frame->IsCommandChecked(ID_SCALABAR_BONE));
  QVERIFY(!frame->IsCommandChecked(ID_SCALABAR_RAINBOW));
  double background[3];
  scene.GetRenderer()->GetBackground(background);
  QCOMPARE(background[0], 1.0);
  QCOMPARE(scene.GetActor(0)->GetProperty()->GetPointSize(), 3.0f);
}

void AppTest::settingsOutsideTheRangeKeepTheDefaults()
{
  Fixture fixture("[settings]\nColorBar=9\nBackgroundColor=255\n");
  auto frame = fixture.start();
  for (int id = ID_SCALABAR_RAINBOW; id <= ID_SCALABAR_BONE; ++id)
  {
    QVERIFY(!frame->IsCommandChecked(id));
  }
  double background[3];
  frame->GetScene().GetRenderer()->GetBackground(background);
  QCOMPARE(background[0], 1.0);
  QCOMPARE(background[1], 0.0); // the missing components stay 0

  Fixture noSettings;
  auto plain = noSettings.start();
  QCOMPARE(plain->GetScene().GetPointSize(), 0);
  QVERIFY(plain->IsCommandChecked(ID_SCALABAR_RAINBOW));
  QCOMPARE(plain->windowTitle().left(8), QString("Kelvora "));
}

void AppTest::enableRulesFollowTheScene()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  QVERIFY(frame->IsCommandEnabled(ID_FILE_OPENFILE));
  QVERIFY(!frame->IsCommandEnabled(ID_FILE_SAVEFILE));
  QVERIFY(!frame->IsCommandEnabled(ID_MANIPULATE_CUTPLANE));
  QVERIFY(!frame->RunCommand(ID_FILE_CLOSEALL));

  scene.CreateSurface(fixtures::triangulatedBox(), "box");
  frame->UpdateCommandStates();
  QVERIFY(frame->RuleHolds(EnableRule::AtLeastOneSurface));
  QVERIFY(!frame->RuleHolds(EnableRule::AtLeastTwoSurfaces)); // Compare, ICP, ... stay disabled
  scene.CreateSurface(fixtures::triangle(), "second");
  QVERIFY(frame->RuleHolds(EnableRule::AtLeastTwoSurfaces));
  scene.RemoveSurface(1);
  QVERIFY(frame->IsCommandEnabled(ID_FILE_SAVEFILE));
  QVERIFY(frame->GetAction(ID_FILE_SAVEFILE)->isEnabled());
  QVERIFY(frame->IsCommandEnabled(ID_VIEW_SURFACEVALUES));
  QVERIFY(!frame->IsCommandEnabled(ID_FILE_LOADPLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  // Two-surface commands wait for a second surface; commands without a handler stay disabled.
  QVERIFY(!frame->IsCommandEnabled(ID_PROCESS_COMPARE));
  QVERIFY(frame->IsCommandEnabled(ID_MANIPULATE_SMOOTH));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_CUT));

  frame->GetView().ToggleCutPlane(0);
  frame->UpdateCommandStates();
  QVERIFY(frame->IsCommandChecked(ID_MANIPULATE_CUTPLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_MANIPULATE_MARKERSPHERE));
  QVERIFY(frame->IsCommandEnabled(ID_FILE_SAVEPLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  scene.GetSurface(0)->MakeBackup();
  QVERIFY(frame->IsCommandEnabled(ID_EDIT_UNDO));
  QVERIFY(frame->RunCommand(ID_MANIPULATE_CUTPLANE)); // removes the plane
  QCOMPARE(frame->GetView().GetPlaneSurface(), -1);

  frame->GetView().ToggleMarkerSphere(0);
  QVERIFY(!frame->IsCommandEnabled(ID_MANIPULATE_CUTPLANE));
  QVERIFY(frame->IsCommandChecked(ID_MANIPULATE_MARKERSPHERE));

  QVERIFY(frame->RunCommand(ID_VIEW_AXES));
  QVERIFY(scene.GetAxesVisible());
  QVERIFY(frame->IsCommandChecked(ID_VIEW_AXES));
  QVERIFY(frame->RunCommand(ID_OPTIONS_ACTORTRACKBALLMODE));
  QVERIFY(frame->GetView().GetActorMode());
  QVERIFY(frame->RunCommand(ID_CAMERA_MODE_ON));
  QVERIFY(!frame->GetView().GetActorMode());

  // Keys pressed in the 3D view reach the commands before the interactor sees them.
  frame->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(frame.get()));
  QWidget* view = frame->GetView().GetRenderWidget();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_A);
  QVERIFY(frame->GetView().GetActorMode());
  QTest::keyClick(view, Qt::Key_C);
  QVERIFY(!frame->GetView().GetActorMode());
}

void AppTest::markerPaintingWidensTheDisplayRange()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::pointCloudWithScalars({ 0, 1, 0, 1, 0 }), "cloud");
  frame->GetView().ToggleMarkerSphere(0);
  scene.SetMarkerValue(5);
  vtkSphereWidget* sphere = frame->GetView().GetSphereWidget();
  QVERIFY(sphere != nullptr);
  sphere->SetCenter(2, 0, 0);
  sphere->SetRadius(0.3);
  QVERIFY(frame->RunCommand(ID_SPACE_KEY));
  double range[2];
  scene.GetMapper(0)->GetScalarRange(range);
  QCOMPARE(range[0], 0.0);
  QCOMPARE(range[1], 5.0);
  QCOMPARE(scene.GetPolyData(0)->GetPointData()->GetScalars()->GetComponent(2, 0), 5.0);
  QCOMPARE(scene.GetPolyData(0)->GetPointData()->GetScalars()->GetComponent(1, 0), 1.0);
}

void AppTest::markerValueKeys()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.SetMarkerValue(3.7);
  QVERIFY(frame->RunCommand(ID_MARKER_VALUE_DOWN));
  QCOMPARE(scene.GetMarkerValue(), 2.0);
  scene.SetMarkerValue(0.5);
  QVERIFY(frame->RunCommand(ID_MARKER_VALUE_DOWN));
  QCOMPARE(scene.GetMarkerValue(), 0.5);
  QVERIFY(frame->RunCommand(ID_MARKER_VALUE_UP));
  QCOMPARE(scene.GetMarkerValue(), 1.5);

  scene.CreateSurface(fixtures::triangulatedBox(4), "box");
  frame->GetView().ToggleMarkerSphere(0);
  const double radius = frame->GetView().GetSphereWidget()->GetRadius();
  QVERIFY(frame->RunCommand(ID_MARKER_RADIUS_UP));
  QCOMPARE(frame->GetView().GetSphereWidget()->GetRadius(), radius * 1.1);
}

void AppTest::pickingDescribesThePointUnderTheCursor()
{
  Fixture fixture;
  auto frame = fixture.start();
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  C3DScene& scene = frame->GetScene();
  // A dense coloured grid facing the camera and filling the view.
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetNumberOfComponents(3);
  for (int y = 0; y < 101; ++y)
  {
    for (int x = 0; x < 101; ++x)
    {
      const vtkIdType id = points->InsertNextPoint(x / 50.0 - 1, y / 50.0 - 1, 0);
      verts->InsertNextCell(1, &id);
      const unsigned char rgb[3] = { 10, 20, 30 };
      colors->InsertNextTypedTuple(rgb);
    }
  }
  vtkNew<vtkPolyData> grid;
  grid->SetPoints(points);
  grid->SetVerts(verts);
  grid->GetPointData()->SetScalars(colors);
  scene.CreateSurface(grid, "grid");
  scene.GetRenderer()->ResetCamera();
  scene.GetRenderer()->GetActiveCamera()->Zoom(3);
  frame->GetView().Redraw();

  QWidget* widget = frame->GetView().GetRenderWidget();
  const std::string hit = frame->GetView().PickAt(widget->width() / 2, widget->height() / 2);
  QVERIFY2(hit.rfind("Point ID ", 0) == 0, hit.c_str());
  QVERIFY2(hit.find(" value (10, 20, 30)") != std::string::npos, hit.c_str());
  QVERIFY(scene.GetPickMarker()->GetVisibility());

  scene.GetRenderer()->GetActiveCamera()->Zoom(0.02); // the grid shrinks to a dot
  frame->GetView().Redraw();
  QCOMPARE(frame->GetView().PickAt(2, 2), std::string());
}

void AppTest::fileHandedOverTheSocketLoads()
{
  Fixture fixture;
  auto frame = fixture.start();
  const std::string path = fixture.writeSurface("handed.vtk", fixtures::triangulatedBox());
  const QString title = frame->windowTitle();
  QString error;
  QVERIFY2(SendCopyData(frame->GetCopyDataServerName(), path, error), qPrintable(error));
  QTRY_COMPARE(frame->GetScene().GetNumberOfSurfaces(), 1);
  QCOMPARE(frame->GetScene().GetSurfaceName(0), std::string("handed"));
  QCOMPARE(frame->windowTitle(), title); // the title does not change

  QVERIFY(!SendCopyData("kelvora-test-nobody-listens", path, error));
  QVERIFY(error.contains("No running Kelvora"));
}

void AppTest::malformedPayloadsAreRefused()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->HandleCopyDataPayload(QByteArray());
  frame->HandleCopyDataPayload(QByteArray("abc", 3));               // shorter than 4 bytes
  frame->HandleCopyDataPayload(QByteArray("\0\0\0\0/no/zero", 12)); // no terminating zero
  frame->HandleCopyDataPayload(MakeCopyDataPayload(fixture.folder.file("missing.vtk")));
  QCOMPARE(messages.messages().size(), std::size_t(4));
  QCOMPARE(QString::fromStdString(messages.messages()[0].text),
    QString("An empty COPY_DATA Windows message was received"));
  QVERIFY(messages.messages()[1].text.find("incomplete") != std::string::npos);
  QVERIFY(messages.messages()[2].text.find("incomplete") != std::string::npos);
  QCOMPARE(QString::fromStdString(messages.messages()[3].text), QString("Could not read file"));
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 0);

  std::string path;
  QCOMPARE(ParseCopyDataPayload(MakeCopyDataPayload("/tmp/a.vtk"), path), CopyDataPayload::Path);
  QCOMPARE(path, std::string("/tmp/a.vtk"));
}

void AppTest::closeAllAndHelp()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->GetScene().CreateSurface(fixtures::triangle(), "a");
  frame->GetScene().CreateSurface(fixtures::triangle(), "b");
  frame->GetView().ToggleCutPlane(1);
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 0);
  QCOMPARE(frame->GetView().GetPlaneSurface(), -1);

  QVERIFY(frame->RunCommand(ID_HELP_HELP));
  QVERIFY(frame->RunCommand(ID_HELP_F1));
  QCOMPARE(messages.messages().size(), std::size_t(2));
  QCOMPARE(messages.messages()[0].text, messages.messages()[1].text);
  QCOMPARE(QString::fromStdString(messages.messages()[0].text),
    QString("A brief Kelvora guide exists as an HTML document in the start menu"));
}

void AppTest::droppedFilesLoadInOrder()
{
  Fixture fixture;
  auto frame = fixture.start();
  const std::string first = fixture.writeSurface("first.vtk", fixtures::triangle());
  const std::string broken = fixture.folder.write("broken.vtk", "not a surface");
  const std::string third = fixture.writeSurface("third.vtk", fixtures::triangulatedBox());
  kelvora::ScopedUserMessageCapture messages;
  frame->LoadDroppedFiles({ QUrl::fromLocalFile(QString::fromStdString(first)),
    QUrl::fromLocalFile(QString::fromStdString(broken)),
    QUrl::fromLocalFile(QString::fromStdString(third)) });

  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 2);
  QCOMPARE(frame->GetScene().GetSurfaceName(1), std::string("third"));
  QCOMPARE(QString::fromStdString(messages.text()),
    QString::fromStdString("Could not read " + broken + "\n"));
  QCOMPARE(frame->windowTitle(), QString::fromStdString(third) + " (latest read)");
}

void AppTest::surfaceValuesFollowTheChoice()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::pointCloudWithScalars({ 1, 2, 3, 4 }), "values");
  frame->GetScene().CreateSurface(fixtures::triangulatedBox(), "box");
  CSurfaceValuesDialog dialog(frame->GetScene(), 0);
  QCOMPARE(dialog.windowTitle(), QString("Surface Values"));
  QCOMPARE(dialog.GetSurfaceList()->itemText(1), QString("2 : box"));
  QVERIFY(dialog.GetText().contains(" Median: 3\n"));
  dialog.GetSurfaceList()->setCurrentIndex(1);
  QVERIFY(dialog.GetText().contains("Number of polys: 12\n"));
  QVERIFY(!dialog.GetText().contains("\r"));
}

void AppTest::loadedSphereIsDrawn()
{
  Fixture fixture;
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(32);
  sphere->SetPhiResolution(32);
  sphere->Update();
  const std::string path = fixture.writeSurface("sphere.vtk", sphere->GetOutput());
  auto frame = fixture.start({ QString::fromStdString(path) });
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  QVERIFY(frame->RunCommand(ID_CAMERA_ISOMETRIC));
  QVERIFY(frame->RunCommand(ID_CAMERA_FRONT));
  frame->GetView().Redraw();
  vtkCamera* camera = frame->GetScene().GetRenderer()->GetActiveCamera();
  QCOMPARE(camera->GetDirectionOfProjection()[2], -1.0);
  QCOMPARE(camera->GetViewUp()[1], 1.0);

  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(frame->GetView().GetRenderWindow());
  grab->ReadFrontBufferOff();
  grab->Update();
  vtkImageData* image = grab->GetOutput();
  int dimensions[3];
  image->GetDimensions(dimensions);
  QVERIFY(dimensions[0] > 100 && dimensions[1] > 100);
  // The sphere is red (first colour of the cycle) on black: count the lit pixels.
  vtkIdType lit = 0;
  const vtkIdType pixels = static_cast<vtkIdType>(dimensions[0]) * dimensions[1];
  auto* bytes = static_cast<unsigned char*>(image->GetScalarPointer());
  const int components = image->GetNumberOfScalarComponents();
  for (vtkIdType i = 0; i < pixels; ++i)
  {
    const unsigned char* p = bytes + i * components;
    if (p[0] > 40 && p[0] > 2 * p[1])
    {
      ++lit;
    }
  }
  QVERIFY2(lit > pixels / 20, qPrintable(QString("%1 of %2 pixels lit").arg(lit).arg(pixels)));
}

void AppTest::operationDialogFieldsReachTheScene()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->GetScene().CreateSurface(fixtures::sphere(), "head");
  QStringList prompts;
  frame->SetDialogRunner(
    [&prompts](QDialog& dialog)
    {
      auto* form = qobject_cast<COperationDialog*>(&dialog);
      if (!form)
      {
        return int(QDialog::Rejected);
      }
      // A value outside the range keeps the dialog open.
      form->GetNumberBox("iterations")->setText("2000000");
      form->accept();
      prompts << form->GetLastPrompt();
      if (form->result() == QDialog::Accepted)
      {
        return int(QDialog::Rejected);
      }
      form->GetNumberBox("iterations")->setText("0");
      form->GetChoice("method")->button(0)->setChecked(true);
      form->accept();
      return form->result();
    });
  QVERIFY(frame->RunCommand(ID_MANIPULATE_SMOOTH));
  QCOMPARE(prompts, QStringList{ "Please enter an integer between 0 and 1000000." });
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 2);
  QCOMPARE(QString::fromStdString(frame->GetScene().GetSurfaceName(1)),
    QString("head_LaplacianSmooth_it_0_relax_0.01_BoundarySmooth_0_FeatureEdgeSmooth_0_"
            "FeatureAngle_30"));

  // Merge Points with one surface: the second list has nothing to preselect.
  frame->GetScene().RemoveSurface(1);
  frame->SetDialogRunner(
    [](QDialog& dialog)
    {
      dialog.accept();
      return dialog.result();
    });
  QVERIFY(frame->RunCommand(ID_PROCESS_MERGEPOINTS));
  QVERIFY(QString::fromStdString(messages.text()).endsWith("Selected objects not valid!\n"));
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 1);
}

void AppTest::compareShowsTheResultStatistics()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::flatGrid(2, 1, 1), "head");
  scene.CreateSurface(fixtures::flatGrid(4, 2, 0), "skull");
  QStringList seen;
  int statisticsIndex = -1;
  bool preselected = false;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      seen << dialog.windowTitle();
      if (auto* form = qobject_cast<COperationDialog*>(&dialog))
      {
        preselected = form->GetSurfaceList("source")->currentIndex() == 0 &&
          form->GetSurfaceList("target")->currentIndex() == 1 &&
          form->GetSurfaceList("target")->itemText(1) == "2 : skull";
        form->GetCheckBox("replace")->setChecked(true);
      }
      if (auto* values = qobject_cast<CSurfaceValuesDialog*>(&dialog))
      {
        statisticsIndex = values->GetSurfaceList()->currentIndex();
      }
      dialog.accept();
      return dialog.result();
    });
  QVERIFY(frame->RunCommand(ID_PROCESS_COMPARE));
  QVERIFY(preselected);
  QCOMPARE(seen, (QStringList{ "Compare", "Surface Values" }));
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(0)), QString("head_ComparedTo_skull"));
  QCOMPARE(statisticsIndex, 0);
  QVERIFY(scene.GetScalarBarVisible());
}

void AppTest::thresholdPickFillsTheScalarRange()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::triangle(), "plain");
  frame->GetScene().CreateSurface(fixtures::pointCloudWithScalars({ 0.5, 2, 7 }), "values");
  const kelvora::OperationDescription* threshold = kelvora::findOperation("scalar-threshold");
  COperationDialog dialog(*threshold, frame->GetScene());
  QCOMPARE(dialog.windowTitle(), QString("Scalar Threshold"));
  QCOMPARE(dialog.GetNumberBox("low")->text(), QString("0"));
  Q_EMIT dialog.GetSurfaceList("surface")->activated(1);
  QCOMPARE(dialog.GetNumberBox("low")->text(), QString("0.5"));
  QCOMPARE(dialog.GetNumberBox("high")->text(), QString("7"));
  Q_EMIT dialog.GetSurfaceList("surface")->activated(0);
  QCOMPARE(dialog.GetNumberBox("high")->text(), QString("0"));
}

void AppTest::planeKeysCutAndMirror()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(), "head");
  frame->GetView().ToggleCutPlane(0);
  frame->UpdateCommandStates();
  QVERIFY(frame->RunCommand(ID_SPACE_KEY));
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(0)), QString("head_cut"));
  QVERIFY(frame->IsCommandEnabled(ID_EDIT_UNDO));
  QVERIFY(frame->RunCommand(ID_MIRROR_IN_PLANE));
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(1)), QString("head_cut_mirror"));
}

void AppTest::icpDialogPreselectsACopy()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 16), "scan");
  scene.CreateSurface(fixtures::sphere(1, 24), "model");
  QStringList titles;
  bool preset = false;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      titles << dialog.windowTitle();
      if (auto* icp = qobject_cast<ICPDialog*>(&dialog))
      {
        preset = icp->GetChoice("apply")->checkedId() == 1 &&
          icp->GetSurfaceList("other")->currentIndex() == 0 &&
          icp->GetNumberBox("landmarks")->text() == "1000";
        icp->GetNumberBox("iterations")->setText("20");
      }
      dialog.accept();
      return dialog.result();
    });
  QVERIFY(frame->IsCommandEnabled(ID_PROCESS_ICP));
  QVERIFY(frame->RunCommand(ID_PROCESS_ICP));
  QVERIFY(preset);
  QCOMPARE(titles, (QStringList{ "ICP", "Surface Values" }));
  QCOMPARE(scene.GetNumberOfSurfaces(), 3);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(2)), QString("scan_ICPAlignedTo_model"));
}

int main(int argc, char* argv[])
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  AppTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AppTest.moc"
