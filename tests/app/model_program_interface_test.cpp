// The model programs' stages must agree without a GL driver: every value a model
// fragment program reads from its vertex program (the view direction among them) is
// written by that vertex program with the same type and interpolation, so the pairs of
// the program table link.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "gfx/shader_table.h"

namespace {

std::string sourceOf(const char* name) {
  for (const gfx::EmbeddedShader* e = gfx::shaderTable(); e->name != nullptr; ++e) {
    if (std::string(e->name) != name) continue;
    for (const auto& blob : e->blobs)
      if (blob.type == gfx::RendererType::OpenGL) return std::string(reinterpret_cast<const char*>(blob.data), blob.size);
  }
  return {};
}

// name -> "flat vec3" style key of every interface variable with that direction.
std::map<std::string, std::string> interfaceOf(const std::string& src, const std::string& direction) {
  std::map<std::string, std::string> out;
  std::istringstream lines(src);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string w, type, name;
    bool flat = false;
    if (!(words >> w)) continue;
    if (w == "flat") {
      flat = true;
      if (!(words >> w)) continue;
    }
    if (w != direction || !(words >> type >> name) || name.empty() || name.back() != ';') continue;
    name.pop_back();
    out[name] = (flat ? "flat " : "") + type;
  }
  return out;
}

TEST(ModelProgramInterface, FragmentInputsAreWrittenByTheirVertexProgram) {
  const struct {
    const char *vs, *fs;
  } pairs[] = {{"vs_bump", "fs_forward_model"},
               {"vs_bump", "fs_forward_model_blend"},
               {"vs_bump_inst", "fs_forward_inst"},
               {"vs_bump_inst", "fs_forward_inst_blend"}};
  for (const auto& p : pairs) {
    const std::string vs = sourceOf(p.vs), fs = sourceOf(p.fs);
    ASSERT_FALSE(vs.empty()) << p.vs;
    ASSERT_FALSE(fs.empty()) << p.fs;
    const auto outs = interfaceOf(vs, "out");
    const auto ins = interfaceOf(fs, "in");
    EXPECT_TRUE(ins.count("v_dir") && ins.count("v_view")) << p.fs << " lacks the view direction";
    for (const auto& [name, key] : ins) {
      const auto it = outs.find(name);
      ASSERT_NE(it, outs.end()) << p.vs << " does not write " << name << " read by " << p.fs;
      EXPECT_EQ(it->second, key) << name << " between " << p.vs << " and " << p.fs;
    }
  }
}

}  // namespace
