#pragma once
// The file operations every world file rests on. Files are only ever replaced whole:
// written under a temporary name, flushed, moved over the old name, and the directory
// flushed, so a crash or a full disk leaves the old file or the new one, never a torn
// one. Plain blocking calls on the caller's thread; no exceptions, every failure is a
// false result or an error status.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Writes bytes as the new content of path (parent directories are created). With
// rotateBackups the previous content moves to path.bak and that one to path.bak2. True
// only when the new content is in place and its directory entry is flushed; a failed
// directory flush reports false although the new content is already in place.
bool writeFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool rotateBackups);

// What made a write fail: the call, the file it worked on and the system's error.
struct FileFailure {
  const char* call = "";  // "open", "write", "fsync", "close", "stat", "rename", "directory fsync"
  std::filesystem::path path;
  int error = 0;  // an errno value
};
// The same write; on failure why says where it failed.
bool writeFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool rotateBackups,
                     FileFailure& why);

// The two halves of that write, for files that must land together: stageFile leaves the
// flushed content under path+".tmp"; installStaged moves it over path (rotating backups
// when asked) and flushes the directory. A failed install leaves the staged file.
bool stageFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, FileFailure& why);
bool installStaged(const std::filesystem::path& path, bool rotateBackups, FileFailure& why);

// "No space left on device (ENOSPC)".
std::string describeError(int error);

enum class ReadFileStatus : uint8_t {
  Read = 0,
  Absent = 1,
  Error = 2,  // not a regular file, larger than 1 GiB, or the open or the read failed
};

inline constexpr uint64_t kMaxReadFileBytes = 1ull << 30;

ReadFileStatus readWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

// Gives the file the first free name of path+suffix, path+suffix+"1" .. path+suffix+"99",
// by copying (copy: the file stays) or by renaming. The name chosen is in chosen either
// way; false when no name is free, a status cannot be read, or the copy or rename fails.
// A failed copy leaves nothing under the chosen name, so a later try takes it again.
bool moveAside(const std::filesystem::path& path, std::string_view suffix, bool copy, std::filesystem::path& chosen);

// Opens the directory read-only ("." for an empty path) and fsyncs it.
bool fsyncDirectory(const std::filesystem::path& directory);

bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to);

// path with text appended to its last component: "r.1.0.2" + ".tmp" = "r.1.0.2.tmp".
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view text);

// Test seam for the failures a crash cannot show. When a hook is set it is asked before
// each of these calls; a non-zero errno value fails the call as if the system had
// returned it. Only tests set one.
enum class FileOp : uint8_t {
  Open,            // the temporary file, the file to read, the copy's source and target
  Write,           // one write call of the temporary file or of the copy
  Fsync,           // the temporary file, the copy
  Rename,          // backup rotation, the final move, moveAside by rename
  Stat,            // the existence tests of rotation, reading and moveAside
  DirectoryFsync,  // the parent directory after the final move
  Copy,            // moveAside by copy
  Read,            // one read call of readWholeFile
};
using FileFaultHook = int (*)(FileOp op, const char* path);
void setFileFaultHook(FileFaultHook hook);

}  // namespace core
