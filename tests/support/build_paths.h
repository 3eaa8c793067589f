#pragma once
// Where this build's sources, assets and programs lie. Each test program defines the ones
// it uses in one source that CMake generates; every other test source names no path of
// the build, so it compiles the same in every clone and a second clone takes it from the
// compiler cache.

namespace testsupport::build_paths {

extern const char* const kSourceDir;
extern const char* const kBinaryDir;
extern const char* const kAssetDir;
extern const char* const kAssetMaker;
extern const char* const kServerExe;
extern const char* const kClientExe;
extern const char* const kBotExe;
extern const char* const kAccountsExe;

}  // namespace testsupport::build_paths

#define QUARVEL_SOURCE_DIR (::testsupport::build_paths::kSourceDir)
#define QUARVEL_BINARY_DIR (::testsupport::build_paths::kBinaryDir)
#define QUARVEL_ASSET_DIR (::testsupport::build_paths::kAssetDir)
#define QUARVEL_ASSET_MAKER (::testsupport::build_paths::kAssetMaker)
#define QUARVEL_SERVER_EXE (::testsupport::build_paths::kServerExe)
#define QUARVEL_CLIENT_EXE (::testsupport::build_paths::kClientExe)
#define QUARVEL_BOT_EXE (::testsupport::build_paths::kBotExe)
#define QUARVEL_ACCOUNTS_EXE (::testsupport::build_paths::kAccountsExe)
