// Kelvora: start-up of the desktop program.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class CMainFrame;

class CKelvoraApp
{
public:
  /// "Kelvora " major "." minor, then "." third when third or fourth is not 0, then "." fourth
  /// and " (alpha)" when fourth is not 0, then the platform tag " (Linux64) ".
  static QString BuildTitle(int major, int minor, int third, int fourth);

  /// Removes surrounding white space, then surrounding double quotes.
  static std::string CleanArgument(const std::string& argument);

  /// Applies Kelvora.ini: colour table preset, point size and background colour (defaults when the
  /// file or a key is missing).
  static void ApplySettings(CMainFrame& frame, const std::string& settingsPath);

  /// Makes the C library format and read numbers with a decimal point for the whole process.
  /// QApplication takes the user's locale, and under a comma-decimal language printf and strtod
  /// (in the toolkit's writers too) would otherwise write "1,5" and stop reading at a comma.
  /// Texts shown to the user keep the user's language. Call it after creating QApplication.
  static void UseClassicNumberFormat();

  /// Creates and shows the main window, sets its title, applies the settings from the program's
  /// folder and loads the files named in `files` one after another.
  static std::unique_ptr<CMainFrame> InitInstance(
    const QStringList& files, const std::string& programFolder, const QString& serverName);
};
