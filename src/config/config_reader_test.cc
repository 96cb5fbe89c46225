/*
 * Writes configuration texts to the session's configPath, runs loadSettings on them and compares
 * the resulting settings, the status and the exact text on each output stream. Most tests go
 * through ConfigTest::load(), which writes and then reads. loadRaw() only reads, for tests that
 * lay out the bytes themselves or leave no file. Settings and captured streams live in the shared
 * session fixture and outlast a single load, so a test that loops over cases resets whichever of
 * them it compares. parseMaxCounter is also tested directly, without a file.
 */
#include "config/config_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "session/session.h"
#include "test_support.h"

namespace quillmar {
namespace {

using testing::crlf;
using testing::FaultyFileSystem;
using testing::makeDir;
using testing::SessionFixture;
using testing::writeFile;

// A fresh session with default settings and a configuration file in the
// program directory.
class ConfigTest : public ::testing::Test {
 protected:
  // The default argument is what lets TEST_F build the fixture, since it passes none; a derived
  // fixture hands in its own file system instead.
  explicit ConfigTest(FileSystem* fs = nullptr) : f(fs) {
    // The tests of default values rely on this fresh Settings, whatever the session fixture filled
    // in before.
    f.session.settings = Settings{};
    in = f.in.substr(0, f.in.size() - 1);  // without the final "/"
    // The file gets the value without the final "/", the expected setting is f.out with it, so a
    // comparison of the two shows that the reader adds the slash.
    out = f.out.substr(0, f.out.size() - 1);
    xfer = f.xfer.substr(0, f.xfer.size() - 1);
  }
  // Writes the file ("\n" stored as CR LF) and reads it.
  ConfigStatus load(const std::string& text) {
    writeFile(f.session.paths.configPath, crlf(text));
    return loadRaw();
  }
  // Passes no warnings vector; a test that wants the warnings calls loadSettings itself.
  ConfigStatus loadRaw() {
    return loadSettings(f.session, f.session.paths.configPath);
  }
  std::string dirs() { return "INBOUND=" + in + "\nOUTBOUND=" + out + "\n"; }
  const Settings& set() { return f.session.settings; }

  SessionFixture f;
  std::string in, out, xfer;
};

// Keys match in any letter case and the value starts after the first "=", so LOGFILE keeps the
// second "=" of "quill=mar.log". NEWDATE works in reverse: OFF turns keepFileDate on.
TEST_F(ConfigTest, EveryKeySetsItsField) {
  ASSERT_EQ(load("; a comment line=with equals\n"
                 "inbound=" + in + "\n"
                 "OutBound=" + out + "/\n"
                 "LOGFILE=/var/log/quill=mar.log\n"
                 "LOGLEVEL=error\n"
                 "MAXCOUNTER=  7 times\n"
                 "AUTOREORG=on\n"
                 "CLOFILE=flo\n"
                 "NEWDATE=OFF\n"
                 "COPYFILES=" + xfer + "\n"
                 "UNKNOWN=whatever\n"
                 "no equals sign at all\n"),
            ConfigStatus::Loaded);
  EXPECT_EQ(set().inboundDir, f.in);
  EXPECT_EQ(set().outboundDir, f.out) << "a final / is not doubled";
  EXPECT_TRUE(set().logEnabled);
  EXPECT_EQ(set().logFile, "/var/log/quill=mar.log");
  EXPECT_EQ(set().logLevel, LogLevel::ErrorsOnly);
  EXPECT_EQ(set().maxCounter, 7);
  EXPECT_TRUE(set().autoReorg);
  EXPECT_EQ(set().flowMode, FlowMode::Flo);
  EXPECT_TRUE(set().keepFileDate);
  EXPECT_EQ(set().transferMode, TransferMode::Copy);
  EXPECT_EQ(set().transferDir, f.xfer);
  // The unknown key and the line without "=" are passed over in silence.
  EXPECT_EQ(f.streams.both, "");
}

TEST_F(ConfigTest, DefaultsStandWhenOnlyTheDirectoriesAreGiven) {
  ASSERT_EQ(load(dirs()), ConfigStatus::Loaded);
  EXPECT_FALSE(set().logEnabled);
  EXPECT_EQ(set().logLevel, LogLevel::All);
  EXPECT_EQ(set().maxCounter, kEndlessCounter);
  EXPECT_FALSE(set().autoReorg);
  EXPECT_EQ(set().flowMode, FlowMode::None);
  EXPECT_FALSE(set().keepFileDate);
  EXPECT_EQ(set().transferMode, TransferMode::None);
  // The text has 26 characters, so centring puts it at column 40 - 26 / 2 = 27, which is index 26
  // when counted from 0.
  EXPECT_EQ(f.console.rowText(24).find("Searching for directory..."), 26u)
      << "the last status message";
}

// The last line for a key decides even when its value is unknown: CLOFILE=CLO followed by
// CLOFILE=xyz ends as FlowMode::None, not Clo. Letter case in a value is ignored but blanks are
// not, so "CLO " and "ON " match nothing. A blank before or after the key makes it an unknown key.
// An empty NEWDATE acts like OFF.
TEST_F(ConfigTest, ValuesAreComparedWholeAndTheLastLineDecides) {
  struct Case {
    const char* lines;
    LogLevel level;
    FlowMode flow;
    bool keep;
    bool reorg;
  };
  const Case cases[] = {
      {"", LogLevel::All, FlowMode::None, false, false},
      {"LOGLEVEL=ERROR\nCLOFILE=clo\nNEWDATE=ON\nAUTOREORG=ON\n", LogLevel::ErrorsOnly,
       FlowMode::Clo, false, true},
      {"LOGLEVEL=ERRORS\nCLOFILE=CLO \nNEWDATE=\nAUTOREORG=ON \n", LogLevel::All,
       FlowMode::None, true, false},
      {"LOGLEVEL=ERROR\nLOGLEVEL=ALL\nCLOFILE=CLO\nCLOFILE=xyz\nNEWDATE=off\nNEWDATE=on\n",
       LogLevel::All, FlowMode::None, false, false},
      {"LOGLEVEL=whatever\nLOGLEVEL=Error\nAUTOREORG=ON\nAUTOREORG=OFF\n",
       LogLevel::ErrorsOnly, FlowMode::None, false, false},
      {" LOGLEVEL=ERROR\nCLOFILE =FLO\n", LogLevel::All, FlowMode::None, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Starts each case from the defaults, so a key its lines leave out cannot show the value of
    // the case before.
    f.session.settings = Settings{};
    ASSERT_EQ(load(dirs() + c.lines), ConfigStatus::Loaded);
    EXPECT_EQ(set().logLevel, c.level);
    EXPECT_EQ(set().flowMode, c.flow);
    EXPECT_EQ(set().keepFileDate, c.keep);
    EXPECT_EQ(set().autoReorg, c.reorg);
  }
}

// Here -1 means endless. Blanks and one sign may come before the digits: "\t+4" gives 4, but in
// "+-3" a second sign stands where a digit is needed, so no number is read. "123456789012" does
// not fit in 32 bits and must still end at 999 instead of wrapping round.
TEST(ParseMaxCounter, LeadingNumberLimitedTo999OrEndless) {
  struct Case {
    const char* value;
    int counter;
  };
  const Case cases[] = {
      {"3", 3},        {"999", 999},     {"1000", 999},     {"123456789012", 999},
      {"0", -1},       {"-5", -1},       {"-0", -1},        {"abc", -1},
      {"", -1},        {"  12", 12},     {"\t+4", 4},       {"5 times", 5},
      {"7abc", 7},     {"+-3", -1},      {"- 3", -1},       {"0012", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parseMaxCounter(c.value), c.counter);
  }
}

// A value that reads as the number it spells is no surprise; one that
// reads as something else is warned about, with what it is taken as.
TEST_F(ConfigTest, MaxCounterWarnsOnlyWhenTheValueReadDiffers) {
  struct Case {
    const char* value;
    const char* takenAs;  // nullptr: no warning
  };
  const Case cases[] = {
      {"3", nullptr},    {"+2", nullptr},      {"0099", nullptr},
      {"999", nullptr},  {"+0999", nullptr},   {"0000000001", nullptr},
      {"ENDLESS", nullptr}, {"endless", nullptr},
      {"3x", "3"},       {"1000", "999"},      {"abc", "ENDLESS"},
      {"0", "ENDLESS"},  {"-2", "ENDLESS"},    {"+", "ENDLESS"},
      {"", "ENDLESS"},   {"++2", "ENDLESS"},   {"2.5", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> warnings;
    // Written here and not through load(), which has no way to pass the warnings vector on.
    writeFile(f.session.paths.configPath,
              crlf(dirs() + "MAXCOUNTER=" + c.value + "\n"));
    ASSERT_EQ(loadSettings(f.session, f.session.paths.configPath, &warnings),
              ConfigStatus::Loaded);
    if (c.takenAs == nullptr) {
      // front() is evaluated only when the expectation fails, that is when there is a warning to
      // show.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      // The whole vector is compared, so a second warning for the same line would fail too. The
      // value is quoted as written in the file, not as read.
      EXPECT_EQ(warnings,
                std::vector<std::string>{
                    f.session.paths.configPath + " line 3: MAXCOUNTER value \"" +
                    c.value + "\" is no number from 1 to 999 nor ENDLESS; taken as " +
                    c.takenAs});
    }
  }
}

// The limit is applied to the line that decides: 2000 becomes 999 and replaces the earlier 5,
// although 5 was valid.
TEST_F(ConfigTest, LastMaxCounterLineCounts) {
  ASSERT_EQ(load(dirs() + "MAXCOUNTER=5\nMAXCOUNTER=2000\n"), ConfigStatus::Loaded);
  EXPECT_EQ(set().maxCounter, 999);
}

TEST_F(ConfigTest, DirectoryValues) {
  makeDir(f.dir / "Mixed Case/Dir");
  writeFile(f.dir / "plainfile", "");
  struct Case {
    std::string value;
    std::string stored;
  };
  // A "/" is added only when the value does not end in one, so "//" is kept as two and not
  // reduced. The search for the directory ignores letter case, yet the setting keeps the spelling
  // of the file.
  const std::vector<Case> cases = {
      {in, f.in},
      {in + "/", f.in},
      {in + "//", f.in + "/"},
      {f.dir / "mixed case/DIR", f.dir / "mixed case/DIR/"},  // stored as written
      {f.dir / "plainfile", f.dir / "plainfile/"},           // a plain file passes
      {f.dir / "Mixed*", f.dir / "Mixed*/"},                 // wildcards match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(load("INBOUND=" + c.value + "\nOUTBOUND=" + out), ConfigStatus::Loaded);
    EXPECT_EQ(set().inboundDir, c.stored);
    EXPECT_EQ(set().outboundDir, f.out) << "the last line, without a line feed";
  }
}

TEST_F(ConfigTest, LongValuesAreKeptWhole) {
  std::string deep = f.dir.path();
  while (deep.size() < 90) deep += "long-name/";  // over 78, under the line limit
  // The loop leaves a "/" at the end, so the stored value equals `deep` with nothing added. From a
  // shorter start it grows by 10 to 99 characters at most; with "MOVEFILES=" before it the line
  // has 109, below the 149 of one piece.
  makeDir(deep);
  const std::string logFile = "/var/log/" + std::string(100, 'l') + ".log";
  ASSERT_EQ(load("INBOUND=" + deep + "\nOUTBOUND=" + deep + "\nMOVEFILES=" + deep +
                 "\nLOGFILE=" + logFile + "\n"),
            ConfigStatus::Loaded);
  EXPECT_EQ(set().inboundDir, deep);
  EXPECT_EQ(set().outboundDir, deep);
  EXPECT_EQ(set().transferDir, deep);
  EXPECT_EQ(set().logFile, logFile);
}

TEST_F(ConfigTest, LinesLongerThan149CharactersAreReadInPieces) {
  // 149 characters without the line feed: the line feed alone is the next
  // piece, which has no "=" and is ignored.
  const std::string value141(141, 'v');
  // "LOGFILE=" has 8 characters, and 8 + 141 = 149 fills one piece exactly.
  ASSERT_EQ(load(dirs() + "LOGFILE=" + value141 + "\n"), ConfigStatus::Loaded);
  EXPECT_EQ(set().logFile, value141);

  // A longer line: its rest is a line of its own.
  ASSERT_EQ(load(dirs() + "LOGFILE=" + value141 + "AUTOREORG=ON\n"),
            ConfigStatus::Loaded);
  // The first piece ends with the last "v", so AUTOREORG=ON begins the next piece and is obeyed as
  // a key, not kept as part of the file name.
  EXPECT_EQ(set().logFile, value141);
  EXPECT_TRUE(set().autoReorg);

  // 148 characters and the line feed still make one line.
  f.session.settings = Settings{};
  ASSERT_EQ(load(dirs() + "LOGFILE=" + std::string(140, 'w') + "\n"),
            ConfigStatus::Loaded);
  EXPECT_EQ(set().logFile, std::string(140, 'w'));
}

// Both keys write the same two fields, so the later line replaces mode and directory together,
// whichever key came first.
TEST_F(ConfigTest, TransferKeysShareModeAndDirectory) {
  makeDir(f.dir / "moved");
  ASSERT_EQ(load(dirs() + "COPYFILES=" + xfer + "\nMOVEFILES=" + f.dir / "moved\n"),
            ConfigStatus::Loaded);
  EXPECT_EQ(set().transferMode, TransferMode::Move);
  EXPECT_EQ(set().transferDir, f.dir / "moved/");
  // "/" binds tighter than "+", so f.dir is joined to the whole literal first; the line end and
  // the next key travel along in it.
  ASSERT_EQ(load(dirs() + "MOVEFILES=" + f.dir / "moved\nCOPYFILES=" + xfer + "\n"),
            ConfigStatus::Loaded);
  EXPECT_EQ(set().transferMode, TransferMode::Copy);
  EXPECT_EQ(set().transferDir, f.xfer);
}

TEST_F(ConfigTest, CtrlZEndsTheFileAndCarriageReturnsAreDropped) {
  // Uses writeFile directly to control the line ends. The escape \x1a stops at "O" because that is
  // no hex digit; a key starting with A to F would be drawn into it.
  writeFile(f.session.paths.configPath,
            "INBOUND=" + in + "\r\r\n\x1aOUTBOUND=" + out + "\r\n");
  EXPECT_EQ(loadRaw(), ConfigStatus::KeyMissing);
  // A failed load does not undo earlier lines: INBOUND was stored before the missing OUTBOUND was
  // noticed.
  EXPECT_EQ(set().inboundDir, f.in);
  EXPECT_EQ(f.streams.out, "Error while reading the configfile:OUTBOUNDDIRECTORY\n");
}

// Each failure gives the message of its own stream, followed on standard
// error by the file it concerns and why.
TEST_F(ConfigTest, FailuresGiveTheirMessagesOnTheirStreams) {
  makeDir(f.dir / "adir");
  struct Case {
    std::string text;
    ConfigStatus status;
    std::string out;
    std::string err;
  };
  const std::string gone = f.dir / "gone";
  const std::string cfg = f.session.paths.configPath;
  const std::string noInbound = "quillmar: " + cfg + ": no INBOUND= line\n";
  const std::string notThere = ": No such file or directory\n";
  // Directories are checked while lines are read, missing keys only afterwards. So "INBOUND="
  // alone reports a missing directory, not the absent OUTBOUND, and with both keys absent only
  // INBOUND is named. A blank after "=" belongs to the name, hence the two blanks in that message,
  // while a final "/" is left out of it.
  const std::vector<Case> cases = {
      {"", ConfigStatus::KeyMissing,
       "Error while reading the configfile:INBOUNDDIRECTORY\n", noInbound},
      {"; INBOUND=" + in + "\n;OUTBOUND=" + out + "\n", ConfigStatus::KeyMissing,
       "Error while reading the configfile:INBOUNDDIRECTORY\n", noInbound},
      {"INBOUND =" + in + "\nOUTBOUND=" + out + "\n", ConfigStatus::KeyMissing,
       "Error while reading the configfile:INBOUNDDIRECTORY\n", noInbound},
      {"INBOUND=" + in + "\n", ConfigStatus::KeyMissing,
       "Error while reading the configfile:OUTBOUNDDIRECTORY\n",
       "quillmar: " + cfg + ": no OUTBOUND= line\n"},
      {"INBOUND=" + gone + "\nOUTBOUND=" + out + "\n", ConfigStatus::DirectoryMissing,
       "\nError: Inbounddirectory does not exist: " + gone + " !\n",
       "quillmar: " + gone + notThere},
      {"INBOUND= " + in + "\nOUTBOUND=" + out + "\n", ConfigStatus::DirectoryMissing,
       "\nError: Inbounddirectory does not exist:  " + in + " !\n",
       "quillmar:  " + in + notThere},
      {"INBOUND=\n", ConfigStatus::DirectoryMissing,
       "\nError: Inbounddirectory does not exist:  !\n",
       "quillmar: " + cfg + ": INBOUND= names no directory\n"},
      {"INBOUND=" + cfg + "/in\n", ConfigStatus::DirectoryMissing,
       "\nError: Inbounddirectory does not exist: " + cfg + "/in !\n",
       "quillmar: " + cfg + "/in: Not a directory\n"},
      {"INBOUND=" + in + "\nOUTBOUND=" + gone + "/\n", ConfigStatus::DirectoryMissing,
       "\nError: Outbounddirectory does not exist: " + gone + " !\n",
       "quillmar: " + gone + notThere},
      {dirs() + "COPYFILES=" + gone + "\n", ConfigStatus::DirectoryMissing,
       "\nError: Copydirectory does not exist: " + gone + " !\n",
       "quillmar: " + gone + notThere},
      {dirs() + "MOVEFILES=" + gone + "\n", ConfigStatus::DirectoryMissing,
       "\nError: Movedirectory does not exist: " + gone + " !\n",
       "quillmar: " + gone + notThere},
      // Reading stops at the missing directory: the later line's own
      // failure is never reached.
      {"OUTBOUND=" + gone + "\nINBOUND=" + gone + "2\n", ConfigStatus::DirectoryMissing,
       "\nError: Outbounddirectory does not exist: " + gone + " !\n",
       "quillmar: " + gone + notThere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The streams collect text across loads, and each case compares them whole.
    f.streams = {};
    EXPECT_EQ(load(c.text), c.status);
    EXPECT_EQ(f.streams.out, c.out);
    EXPECT_EQ(f.streams.err, c.err);
  }
}

TEST_F(ConfigTest, AFileThatCannotBeOpenedIsReportedOnStandardError) {
  const std::string cfg = f.session.paths.configPath;
  EXPECT_EQ(loadRaw(), ConfigStatus::Unreadable) << "missing";
  // The same path now holds a directory. The streams are not cleared in between, so the text
  // expected below is both reports in order.
  makeDir(cfg);
  EXPECT_EQ(loadRaw(), ConfigStatus::Unreadable) << "a directory";
  EXPECT_EQ(f.streams.err,
            "\nUnable to open the configfile\n"
            "quillmar: " + cfg + ": No such file or directory\n"
            "\nUnable to open the configfile\n"
            "quillmar: " + cfg + ": Is a directory\n");
  EXPECT_EQ(f.streams.out, "");
}

TEST_F(ConfigTest, ConfigFileFoundWhateverItsLetterCase) {
  // The session's path spells the name QUILLMAR.CFG, so the file is found only if the lookup
  // ignores letter case.
  writeFile(f.prog + "quillmar.cfg", crlf(dirs()));
  EXPECT_EQ(loadRaw(), ConfigStatus::Loaded);
}

TEST_F(ConfigTest, BinaryContentEndsCleanly) {
  std::string junk;
  // 37 is odd, so every 256 steps run through all byte values once, NUL, line feed, Ctrl-Z and "="
  // included; 4096 bytes make 16 rounds of the same fixed content.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
  writeFile(f.session.paths.configPath, junk);
  const ConfigStatus status = loadRaw();
  EXPECT_NE(status, ConfigStatus::Loaded);

  f.streams = {};
  // The length 2 is given because a plain literal would end at its first NUL and add nothing.
  writeFile(f.session.paths.configPath,
            "INBOUND=" + in + std::string("\0\0", 2) + "\nOUTBOUND=" + out + "\n");
  // If the name were cut at the NUL, it would be the existing inbound directory and the load would
  // succeed.
  EXPECT_EQ(loadRaw(), ConfigStatus::DirectoryMissing);
  EXPECT_EQ(f.streams.out, "\nError: Inbounddirectory does not exist: " + in +
                               "?? !\n")
      << "a name with NUL bytes names nothing";
}

class ConfigReadFailure : public ConfigTest {
 protected:
  // The base class is constructed before `faulty`, so the base constructors may keep this pointer
  // but must not call through it.
  ConfigReadFailure() : ConfigTest(&faulty) {}
  FaultyFileSystem faulty;
};

TEST_F(ConfigReadFailure, AReadErrorIsReportedOnStandardError) {
  // Only reading fails, not opening, so the message differs from that of a file that cannot be
  // opened while the status is the same.
  faulty.failing = {FaultyFileSystem::Op::Read};
  faulty.failingPathPart = "QUILLMAR.CFG";
  EXPECT_EQ(load(dirs()), ConfigStatus::Unreadable);
  EXPECT_EQ(f.streams.err, "\nError while reading the configfile\n"
                           "quillmar: " + f.session.paths.configPath +
                           ": Input/output error\n");
  EXPECT_EQ(f.streams.out, "");
}

}  // namespace
}  // namespace quillmar
