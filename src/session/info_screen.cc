/*
 * Draws a boxed summary of the settings at fixed screen positions, and fills its row 7 with the
 * current request file later. showInformationScreen clears the whole screen, so it has to run
 * before showRequestFile. Colours stay in effect on the console until changed, which is why they
 * are set before the texts that need them.
 */
#include "session/info_screen.h"

#include <string>

#include "console/screen.h"
#include "console/text_format.h"
#include "platform/console.h"
#include "session/session.h"

namespace quillmar {
namespace {

// Writes a label in white and its value in yellow, from their columns.
void labelled(Console& c, int row, const char* label, int valueColumn,
              const std::string& value) {
  c.setForeground(White);
  c.moveTo(2, row);
  c.print(label);
  c.setForeground(Yellow);
  c.moveTo(valueColumn, row);
  c.print(value + "\n");
}

// The reorganising setting matters for IN alone; a mode that is neither In nor Out shows as
// testing.
const char* modeLine(const Session& s) {
  switch (s.mode) {
    case SessionMode::In:
      return s.settings.autoReorg ? "IN-Linking with AR\n"
                                  : "IN-Linking without AR\n";
    case SessionMode::Out:
      return "OUT-Linking\n";
    default:
      return "Testing\n";
  }
}

}  // namespace

void showInformationScreen(Session& session) {
  Console& c = session.console;
  const Settings& set = session.settings;
  c.clearWindow();
  c.setForeground(White);
  c.setBackground(Blue);
  drawDoubleBox(c, 1, 1, 40, 13);
  // Narrows the window to the inside of the box so that the clear fills just that part with blue.
  // The full window must be back before the texts, which are placed by screen coordinates.
  c.setWindow(2, 2, 40, 13);
  c.clearWindow();
  c.setWindow(1, 1, kScreenWidth, kScreenHeight);
  showStatus(c, "Building infoscreen");

  c.setForeground(White);
  c.moveTo(4, 2);
  c.print(format("    Quillmar %s for OS/2 \n", {kVersion}));
  c.setForeground(LightRed);
  c.moveTo(2, 5);
  c.print(modeLine(session));
  c.setForeground(White);
  c.moveTo(2, 6);
  c.print("Outbound Requestfile:");
  // A path over the limit becomes "<" and its last 21 characters: 22 columns from 19 end at 40,
  // just inside the border.
  labelled(c, 8, "Standard Inbound:", 19, shortenForDisplay(set.inboundDir, 21));
  labelled(c, 9, "Standard Outbound:", 20,
           shortenForDisplay(set.outboundDir, 20));
  c.setForeground(White);
  c.moveTo(2, 10);
  if (set.logEnabled) {
    c.print("Logfile:");
    c.setForeground(Yellow);
    c.moveTo(10, 10);
    // At most 26 characters from column 10, then a space, so the level letter stands at column 37
    // at the latest.
    c.print(shortenForDisplay(set.logFile, 25) + " ");
    c.setForeground(LightRed);
    c.print(set.logLevel == LogLevel::All ? "A\n" : "E\n");
  } else {
    c.print("No Logfile is used.\n");
  }
  labelled(c, 11, "Request counter set to : ", 27,
           set.maxCounter > 0 ? std::to_string(set.maxCounter) + "\n"
                              : std::string("endless.\n"));
  if (set.transferMode != TransferMode::None) {
    const bool copy = set.transferMode == TransferMode::Copy;
    // The value follows its label directly: 17 characters from column 2 lead to 19, and 16 lead to
    // 18.
    labelled(c, 12, copy ? "Copying files to:" : "Moving files to:",
             copy ? 19 : 18, shortenForDisplay(set.transferDir, 20));
    c.setForeground(White);
    c.moveTo(2, 13);
    c.print(set.keepFileDate ? "Keeping original date and time\n"
                             : "Setting files to actual date and time\n");
  }
  c.setForeground(White);
  c.setBackground(Black);
  c.moveTo(43, 5);
  c.print(format("Compiling Date :%s\n", {kBuildDate}));
  c.setBackground(Blue);
}

void showRequestFile(Session& session, bool clearFirst) {
  Console& c = session.console;
  c.moveTo(2, 7);
  if (clearFirst) {
    c.setBackground(Blue);
    // Blanks columns 2 to 38. A shortened name takes up to 36 columns, so nothing of a longer
    // earlier one remains.
    c.print(std::string(37, ' '));
    c.moveTo(2, 7);
    c.setForeground(Yellow);
  } else {
    c.setForeground(Yellow);
    c.setBackground(Blue);
  }
  c.print(shortenForDisplay(session.currentRequestFile, 35) + "\n");
  c.setForeground(White);
  c.setBackground(Black);
}

}  // namespace quillmar
