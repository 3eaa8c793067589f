// quarvel-make-assets OUT_DIR FONT_FILE: writes the client's whole asset set into OUT_DIR
// ("textures/", "models/", "fonts/", "sounds/") plus a review sheet of the texture layers
// in OUT_DIR/review/. Same inputs, same bytes: nothing depends on the clock or the machine.

#include "tools/assets/models.h"
#include "tools/assets/sounds.h"
#include "tools/assets/textures.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR FONT_FILE\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* sub : {"textures", "models", "fonts", "sounds", "review"}) fs::create_directories(fs::path(out) / sub, ec);
    fs::copy_file(argv[2], fs::path(out) / "fonts" / "RocknRollOne-Regular.ttf", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "make-assets: cannot copy the font %s (%s)\n", argv[2], ec.message().c_str());
        return 1;
    }
    // Sounds take longest; the pictures and models are made beside them.
    auto sounds = std::async(std::launch::async, [&] { return tools::makeSounds(out); });
    std::vector<std::vector<uint8_t>> layers;
    bool ok = tools::makeTextures(out, out + "/review/texture_layers.png", &layers);
    ok = tools::makeModels(out, &layers, out + "/review/models.png") && ok;
    ok = sounds.get() && ok;
    if (!ok) {
        std::fprintf(stderr, "make-assets: some files could not be written under %s\n", out.c_str());
        return 1;
    }
    return 0;
}
