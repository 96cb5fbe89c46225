#include "test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmar::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/quillmar-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may take away permissions; give them back so everything goes.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied,
           ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void makeDir(const std::string& path) {
  std::filesystem::create_directories(path);
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(path, ignored)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void CaptureSink::write(Stream stream, std::string_view text) {
  (stream == Stream::Out ? out : err).append(text);
  both.append(text);
}

bool FaultyFileSystem::fails(Op op, const std::string& path) const {
  const bool fail = failing.count(op) != 0 &&
                    (failingPathPart.empty() ||
                     path.find(failingPathPart) != std::string::npos);
  if (fail) errno = EIO;
  return fail;
}

bool FaultyFileSystem::failsHandle(Op op, FileHandle file) const {
  auto it = paths_.find(file);
  return fails(op, it == paths_.end() ? std::string() : it->second);
}

FileKind FaultyFileSystem::kind(const std::string& path) {
  return real_.kind(path);
}

bool FaultyFileSystem::listDirectory(const std::string& dir,
                                     std::vector<DirEntry>& entries) {
  listed.push_back(dir);
  if (fails(Op::ListDirectory, dir)) return false;
  return real_.listDirectory(dir, entries);
}

FileHandle FaultyFileSystem::open(const std::string& path, OpenMode mode) {
  const Op op = mode == OpenMode::Read               ? Op::OpenRead
                : mode == OpenMode::CreateOrTruncate ? Op::OpenWrite
                                                     : Op::OpenAppend;
  if (fails(op, path)) return kNoFile;
  FileHandle f = real_.open(path, mode);
  if (f != kNoFile) {
    paths_[f] = path;
    if (mode != OpenMode::Read) written.push_back(path);
  }
  return f;
}

FileHandle FaultyFileSystem::createUnique(const std::string& prefix,
                                          std::string& createdPath) {
  if (fails(Op::CreateUnique, prefix)) return kNoFile;
  FileHandle f = real_.createUnique(prefix, createdPath);
  if (f != kNoFile) {
    paths_[f] = createdPath;
    written.push_back(createdPath);
  }
  return f;
}

std::int64_t FaultyFileSystem::read(FileHandle file, char* buffer,
                                    std::size_t size) {
  if (failsHandle(Op::Read, file)) return -1;
  return real_.read(file, buffer, size);
}

bool FaultyFileSystem::write(FileHandle file, std::string_view data) {
  if (failsHandle(Op::Write, file)) return false;
  return real_.write(file, data);
}

bool FaultyFileSystem::sync(FileHandle file) {
  if (failsHandle(Op::Sync, file)) return false;
  return real_.sync(file);
}

bool FaultyFileSystem::close(FileHandle file) {
  const bool fail = failsHandle(Op::Close, file);
  paths_.erase(file);
  const bool ok = real_.close(file);
  return ok && !fail;
}

bool FaultyFileSystem::length(FileHandle file, std::uint64_t& bytes) {
  if (failsHandle(Op::Length, file)) return false;
  return real_.length(file, bytes);
}

bool FaultyFileSystem::modificationTime(FileHandle file, FileTime& time) {
  if (failsHandle(Op::ModificationTime, file)) return false;
  return real_.modificationTime(file, time);
}

bool FaultyFileSystem::adoptPermissions(FileHandle file,
                                        const std::string& model) {
  return real_.adoptPermissions(file, model);
}

bool FaultyFileSystem::setModificationTime(const std::string& path,
                                           FileTime time) {
  if (fails(Op::SetModificationTime, path)) return false;
  return real_.setModificationTime(path, time);
}

bool FaultyFileSystem::identity(const std::string& path, FileId& id) {
  return real_.identity(path, id);
}

bool FaultyFileSystem::remove(const std::string& path) {
  if (fails(Op::Remove, path)) return false;
  return real_.remove(path);
}

bool FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (fails(Op::Rename, to)) return false;
  return real_.rename(from, to);
}

SessionFixture::SessionFixture(FileSystem* injected)
    : fs(injected ? *injected : realFs),
      session{fs, console, clock, {}},
      prog(dir / "prog/"),
      in(dir / "in/"),
      out(dir / "out/"),
      xfer(dir / "xfer/") {
  for (const std::string& d : {prog, in, out, xfer}) makeDir(d);
  session.paths = {prog + "QUILLMAR.CFG", prog + "QUILLMAR.TMP",
                   prog + "QUILLMAR.EXC", prog + "QUILLMAR.CNT"};
  session.settings.inboundDir = in;
  session.settings.outboundDir = out;
  session.settings.transferDir = xfer;
}

std::string SessionFixture::enableLog(LogLevel level) {
  session.settings.logEnabled = true;
  session.settings.logLevel = level;
  session.settings.logFile = prog + "LOG.TXT";
  return session.settings.logFile;
}

}  // namespace quillmar::testing
