#include "driver/driver.h"

#include <cerrno>

#include "config/config_check.h"
#include "config/config_reader.h"
#include "console/screen.h"
#include "console/text_format.h"
#include "inpass/in_pass.h"
#include "outpass/out_pass.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "session/counter_file.h"
#include "session/info_screen.h"
#include "session/run_guard.h"

namespace quillmar {
namespace {

void printUsage(Console& c) {
  c.write(Stream::Out, format("The parameters of Quillmar %s:\n\n", {kVersion}));
  c.write(Stream::Out, "To read the requestfile :\n\n");
  c.write(Stream::Out, " QUILLMAR IN\n\n");
  c.write(Stream::Out,
          "To compare the datas and maybe to create a new requestfile\n");
  c.write(Stream::Out, "\n");
  c.write(Stream::Out, " QUILLMAR OUT\n\n");
}

ExitCode badParameter(Console& c, const char* message) {
  c.write(Stream::Out, message);
  printUsage(c);
  return ExitCode::BadParameter;
}

SessionMode modeOf(const std::string& parameter) {
  if (equalsIgnoringCase(parameter, "IN")) return SessionMode::In;
  if (equalsIgnoringCase(parameter, "OUT")) return SessionMode::Out;
  if (equalsIgnoringCase(parameter, "JLL")) return SessionMode::Test;
  return SessionMode::None;
}

ExitCode normalEnding(Session& s) {
  s.console.setForeground(LightGrey);
  s.console.setBackground(Black);
  showStatus(s.console, "Normal ending.");
  SessionLog::end(s);
  return ExitCode::Normal;
}

ExitCode irregularEnding(Session& s, const char* pass) {
  SessionLog::end(s);
  s.console.setForeground(Red);
  s.console.print(format("\nError while processing %s\n", {pass}));
  s.console.setForeground(LightGrey);
  s.console.setBackground(Black);
  showStatus(s.console, "Irregular ending!");
  return ExitCode::Failure;
}

// Every run checks the configuration for the sysop: the test mode first
// shows, without a screen, the settings as understood on standard output;
// then each warning goes to standard error (the log gets them too once a
// pass opens it). On a screen they are written in the rows between the
// information box and the status line, which scroll among themselves, so
// the box stays in view.
void checkConfiguration(Session& s, const std::string& machineBinkdConfig) {
  Console& c = s.console;
  if (s.mode == SessionMode::Test && !c.hasScreen()) {
    c.write(Stream::Out, settingsListing(s.settings));
  }
  std::string programDir, name;
  splitPath(s.paths.configPath, programDir, name);
  checkSettings(s, programDir, s.warnings);
  // What IN and OUT would refuse when run as root, JLL tells as warnings.
  if (s.mode == SessionMode::Test) {
    std::vector<ForeignFile> foreign;
    std::string failedPath;
    if (!findForeignFiles(s, foreign, failedPath)) {
      const std::string reason = reasonText(errno);
      s.warnings.push_back(failedPath + ": cannot tell who owns it: " + reason);
    }
    for (const ForeignFile& f : foreign) {
      s.warnings.push_back(foreignFileText(f, "JLL"));
    }
  }
  // A node that names binkd's directories by hand, on a machine where
  // binkd's configuration is at hand, hears what naming it would give.
  std::string note;
  if (s.mode == SessionMode::Test && s.settings.binkdConfigPath.empty() &&
      !machineBinkdConfig.empty() &&
      s.fs.kind(machineBinkdConfig) == FileKind::Regular) {
    note = "quillmar: note: " + machineBinkdConfig +
           " is there: BINKDCONFIG=" + machineBinkdConfig +
           " in place of INBOUND= and OUTBOUND= would cover every network "
           "binkd knows (each domain, zone and point directory, and both "
           "inbounds)\n";
  }
  if (s.warnings.empty() && note.empty()) return;
  c.setForeground(LightGrey);
  c.setBackground(Black);
  c.setWindow(1, 15, kScreenWidth, kStatusRow - 1);
  for (const std::string& w : s.warnings) c.write(Stream::Err, warningLine(w));
  if (!note.empty()) c.write(Stream::Err, note);
  c.setWindow(1, 1, kScreenWidth, kScreenHeight);
}

// The run once its configuration is read, checked and the run may work
// on its files: the counters and the pass, to the ending.
ExitCode runMode(Session& s) {
  loadCounters(s);

  switch (s.mode) {
    case SessionMode::In:
      if (runInPass(s) != Result::Ok) return irregularEnding(s, "IN");
      break;
    case SessionMode::Out: {
      const Result r = runOutPass(s);
      if (r == Result::NothingToDo) {
        SessionLog::writeIfOpen(s, "Nothing to do!\n");
      } else if (r != Result::Ok) {
        return irregularEnding(s, "OUT");
      }
      break;
    }
    default:
      break;
  }
  return normalEnding(s);
}

}  // namespace

ExitCode runSession(const std::vector<std::string>& parameters,
                    Platform& platform) {
  Session s{platform.fs, platform.console, platform.clock,
            workingPaths(platform.executablePath)};
  Console& c = s.console;
  c.write(Stream::Out, format("Using configfile    :%s\n", {s.paths.configPath}));
  c.write(Stream::Out,
          format("Using temporaryfile :%s\n", {s.paths.pendingPath}));
  c.write(Stream::Out,
          format("Using exceptionfile :%s\n", {s.paths.exceptionPath}));
  c.write(Stream::Out,
          format("Using counterfile   :%s\n\n\n", {s.paths.counterPath}));

  if (parameters.size() > 1) return badParameter(c, "Too many parameters!\n");
  if (parameters.empty()) return badParameter(c, "Not enough parameters!\n");
  s.mode = modeOf(parameters[0]);
  if (s.mode == SessionMode::None) {
    return badParameter(c, "Wrong parameter!\n");
  }

  if (loadSettings(s, s.paths.configPath, &s.warnings) != ConfigStatus::Loaded) {
    c.setForeground(LightGrey);
    c.setBackground(Black);
    return ExitCode::Failure;
  }
  // The sysop hears of a typo also when the run goes no further.
  showInformationScreen(s);
  checkConfiguration(s, platform.machineBinkdConfig);
  if (s.mode == SessionMode::Test) return runMode(s);
  // Nothing is changed before the run knows it may work on these files,
  // and alone.
  RunLock lock;
  if (refuseForeignFiles(s, s.mode == SessionMode::In ? "IN" : "OUT") !=
          Result::Ok ||
      takeRunLock(s, lock) != Result::Ok) {
    c.setForeground(LightGrey);
    c.setBackground(Black);
    return ExitCode::Failure;
  }
  const ExitCode code = runMode(s);
  releaseRunLock(s, lock);
  return code;
}

}  // namespace quillmar
