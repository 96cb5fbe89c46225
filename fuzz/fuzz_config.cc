// The configuration reader over any bytes in QUILLMAR.CFG.
#include "config/config_reader.h"
#include "driver/driver.h"
#include "fuzz_support.h"
#include "memory_file_system.h"
#include "session/session.h"

using namespace quillmar;
using namespace quillmar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  MemoryFileSystem fs;
  // The directories are in place before the reader runs, so lines in the input can name ones that
  // exist. "/n/Out" has a capital letter, so a line that spells it "/n/out" differs from it in
  // letter case only.
  for (const char* d : {"/n/p", "/n/in", "/n/Out", "/n/xfer"})
    fs.addDirectory(d);
  fs.addFile("/n/p/QUILLMAR.CFG", std::string(inputText(data, size)));
  NullSink sink;
  Console console{sink};
  FixedClock clock;
  Session s{fs, console, clock, workingPaths("/n/p/quillmar")};
  // Input that the reader does not load ends here, since the checks below hold for loaded settings
  // only.
  if (loadSettings(s, s.paths.configPath) != ConfigStatus::Loaded) return 0;
  const Settings& set = s.settings;
  // The empty test comes first because back() on an empty string is undefined.
  FUZZ_CHECK(!set.inboundDir.empty() && set.inboundDir.back() == '/');
  FUZZ_CHECK(!set.outboundDir.empty() && set.outboundDir.back() == '/');
  FUZZ_CHECK(set.transferMode == TransferMode::None ||
             (!set.transferDir.empty() && set.transferDir.back() == '/'));
  FUZZ_CHECK(set.maxCounter == kEndlessCounter ||
             (set.maxCounter >= 1 && set.maxCounter <= 999));
  return 0;
}
