// The asset set as a whole: the font in place, and the maker giving the same bytes again.

#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/asset_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using assettest::assetDir;
using testsupport::fileBytes;

TEST(AssetSet, FontIsTheInstalledTrueTypeFile) {
    auto font = fileBytes(assetDir() / "fonts/RocknRollOne-Regular.ttf");
    ASSERT_GT(font.size(), 1000u);
    EXPECT_EQ(font, fileBytes(QUARVEL_FONT_SOURCE));
    const uint8_t sfnt[4] = {0, 1, 0, 0};
    EXPECT_TRUE(std::equal(sfnt, sfnt + 4, font.begin()));
}

// A second run into a fresh directory writes exactly the same files: nothing depends on the
// clock, the machine or the order the workers finish in.
TEST(AssetSet, MakerIsDeterministic) {
    testsupport::TempWorkDir tmp;
    fs::path again = tmp.path() / "again";
    std::string cmd = std::string("\"") + QUARVEL_ASSET_MAKER + "\" \"" + again.string() + "\" \"" + QUARVEL_FONT_SOURCE + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(assetDir())) {
        if (!e.is_regular_file() || e.path().filename() == ".stamp") continue;
        fs::path rel = fs::relative(e.path(), assetDir());
        ++files;
        EXPECT_TRUE(fileBytes(e.path()) == fileBytes(again / rel)) << rel;
    }
    EXPECT_GT(files, 370u);
    // And nothing more than the build's set.
    size_t secondFiles = 0;
    for (const auto& e : fs::recursive_directory_iterator(again))
        if (e.is_regular_file()) ++secondFiles;
    EXPECT_EQ(secondFiles, files);
}

// A maker that cannot write its set says so instead of leaving part of it silently.
TEST(AssetSet, MakerFailsWithoutItsFont) {
    testsupport::TempWorkDir tmp;
    std::string cmd = std::string("\"") + QUARVEL_ASSET_MAKER + "\" \"" + (tmp.path() / "x").string() + "\" /nonexistent.ttf 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

}  // namespace
