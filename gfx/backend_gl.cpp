// The OpenGL 4.5 core back end: one context on the SDL window, direct state access,
// one vertex array object reconfigured per draw, sampler objects cached by flags,
// transient memory in two streamed buffers, read-backs through pixel buffers with a
// fence, GPU times from timestamp queries.
//
// Sections: formats; the back end (context, buffers, shaders and programs, textures and
// frame buffers, state, execute, read-backs).

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/matrix.h"
#include "core/clock.h"
#include "core/log.h"
#include "gfx/backend.h"
#include "gfx/view_times.h"

namespace gfx {

// SDL reads the buffer attributes when a window is created and the version attributes when a
// context is created, so this must run before both. The returned flag has to go into the
// SDL_CreateWindow flags, or no GL context can be made on that window.
uint32_t prepareWindow() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  return SDL_WINDOW_OPENGL;
}

namespace detail {

namespace {

// The three enums that describe a texture format to GL: internal is the storage, format and type
// are the layout of pixels in client memory. Compressed formats leave format and type at 0 and use
// blockBytes, the size of one 4x4 block, so they must go through the compressed upload calls.
struct GlFormat {
  GLenum internal, format, type;
  bool compressed;
  uint8_t blockBytes;
};

// The srgb flag changes the storage of RGBA8 and BGRA8 and is ignored for the other formats. BGRA8
// is stored as RGBA8 too: GL_BGRA describes just the byte order in client memory, and the driver
// swizzles during the transfer.
GlFormat glFormat(TextureFormat f, bool srgb) {
  switch (f) {
    case TextureFormat::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, 0};
    case TextureFormat::RG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false, 0};
    case TextureFormat::RGBA8: return {srgb ? GLenum(GL_SRGB8_ALPHA8) : GLenum(GL_RGBA8), GL_RGBA, GL_UNSIGNED_BYTE, false, 0};
    case TextureFormat::BGRA8: return {srgb ? GLenum(GL_SRGB8_ALPHA8) : GLenum(GL_RGBA8), GL_BGRA, GL_UNSIGNED_BYTE, false, 0};
    case TextureFormat::R16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT, false, 0};
    case TextureFormat::RG16F: return {GL_RG16F, GL_RG, GL_HALF_FLOAT, false, 0};
    case TextureFormat::RGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false, 0};
    case TextureFormat::R32F: return {GL_R32F, GL_RED, GL_FLOAT, false, 0};
    case TextureFormat::RG32F: return {GL_RG32F, GL_RG, GL_FLOAT, false, 0};
    case TextureFormat::RGBA32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT, false, 0};
    case TextureFormat::R32U: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false, 0};
    case TextureFormat::RGB10A2: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, false, 0};
    case TextureFormat::BC1: return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true, 8};
    case TextureFormat::BC2: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true, 16};
    case TextureFormat::BC3: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true, 16};
    case TextureFormat::BC5: return {GL_COMPRESSED_RG_RGTC2, 0, 0, true, 16};
    case TextureFormat::D16: return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false, 0};
    case TextureFormat::D24S8: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, 0};
    case TextureFormat::D32F: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, false, 0};
    case TextureFormat::Count: break;
  }
  // Count and values outside the enum end here and are treated as plain RGBA8, so callers get a
  // usable description without checking for failure.
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false, 0};
}

// Formats that shaders may load and store as images; fillCaps turns the answer into capability
// bits. The compressed, depth and BGRA8 formats fall to the default and are reported as unusable
// for this.
bool imageFormat(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8: case TextureFormat::RG8: case TextureFormat::RGBA8: case TextureFormat::R16F:
    case TextureFormat::RG16F: case TextureFormat::RGBA16F: case TextureFormat::R32F: case TextureFormat::RG32F:
    case TextureFormat::RGBA32F: case TextureFormat::R32U: case TextureFormat::RGB10A2:
      return true;
    default:
      return false;
  }
}

// Indexed by the depth test field of the draw state, 0 to 8. Entry 0 stands for no test, and is
// GL_ALWAYS because a draw that writes depth without testing still needs the GL depth test
// enabled.
constexpr GLenum kDepthFunc[] = {GL_ALWAYS, GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GEQUAL, GL_GREATER, GL_NOTEQUAL, GL_NEVER, GL_ALWAYS};
// Indexed by a 4-bit factor from the blend state, so it has 16 entries and the masked index cannot
// leave the table. The unused codes 0, 14 and 15 read as GL_ZERO.
constexpr GLenum kBlendFactor[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                   GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
                                   GL_ONE_MINUS_CONSTANT_COLOR, GL_ZERO, GL_ZERO};
constexpr GLenum kBlendEquation[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
// Indexed by the compare field of the sampler flags. Field value 0 means no comparison and
// sampler() does not look it up, so entry 0 is a filler that keeps the other codes in place.
constexpr GLenum kCompareFunc[] = {GL_LEQUAL, GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GEQUAL, GL_GREATER, GL_NOTEQUAL, GL_NEVER, GL_ALWAYS};

// These values index kPredefinedNames as well as the predefined and predefinedCount arrays of a
// program. A new entry needs its name at the same position in the table below, ahead of
// kPredefinedCount.
enum Predefined : uint8_t {
  kUModel, kUModelView, kUModelViewProj, kUView, kUProj, kUViewProj, kUInvView, kUInvProj, kUInvViewProj,
  kUViewRect, kUViewTexel, kPredefinedCount
};
const char* const kPredefinedNames[] = {"u_model", "u_modelView", "u_modelViewProj", "u_view", "u_proj",
                                        "u_viewProj", "u_invView", "u_invProj", "u_invViewProj", "u_viewRect",
                                        "u_viewTexel"};

// The product is built in a local array and copied at the end, so out may be the same memory as a
// or b. With column vectors b applies first: view-projection is mul(vp, proj, view).
void mul(float* out, const float* a, const float* b) {  // out = a * b, column-major
  float r[16];
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      r[c * 4 + row] = a[0 * 4 + row] * b[c * 4 + 0] + a[1 * 4 + row] * b[c * 4 + 1] + a[2 * 4 + row] * b[c * 4 + 2] +
                       a[3 * 4 + row] * b[c * 4 + 3];
    }
  }
  std::memcpy(out, r, sizeof(r));
}


// Marks uniforms that take a texture unit number rather than float data. A sampler type not listed
// here still gets its unit in uploadUniforms if the uniform was registered as
// UniformType::Sampler.
bool isSamplerType(GLenum t) {
  switch (t) {
    case GL_SAMPLER_2D: case GL_SAMPLER_2D_ARRAY: case GL_SAMPLER_CUBE: case GL_SAMPLER_CUBE_MAP_ARRAY:
    case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_2D_ARRAY_SHADOW: case GL_SAMPLER_CUBE_SHADOW: case GL_SAMPLER_3D:
    case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
      return true;
    default:
      return false;
  }
}
// createProgram leaves image uniforms out of the uniform list, so nothing here assigns their
// units. The shader has to name the unit itself with a binding qualifier that matches the stage
// used in bindStages.
bool isImageType(GLenum t) {
  switch (t) {
    case GL_IMAGE_2D: case GL_IMAGE_2D_ARRAY: case GL_IMAGE_3D: case GL_IMAGE_CUBE: case GL_INT_IMAGE_2D:
    case GL_UNSIGNED_INT_IMAGE_2D: case GL_UNSIGNED_INT_IMAGE_2D_ARRAY: case GL_INT_IMAGE_2D_ARRAY:
      return true;
    default:
      return false;
  }
}

class GlBackend final : public Backend {
 public:
  // Brings up the context and the objects that live as long as the back end. On false the object
  // is left partly built, and the destructor releases what was made up to that point.
  bool start(const Init& init) {
    window_ = static_cast<SDL_Window*>(init.window);
    if (window_ == nullptr) {
      // No window given: a hidden one of our own carries the context (tests, benchmarks).
      if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        core::logLine("gfx: no video (%s), the renderer cannot start", SDL_GetError());
        return false;
      }
      ownsVideo_ = true;
      const uint32_t flags = prepareWindow();
      // The size is clamped to at least 1x1, so a caller that passes zeros for an off-screen run
      // still gets a window.
      window_ = SDL_CreateWindow("gfx", 0, 0, static_cast<int>(std::max(init.width, 1u)),
                                 static_cast<int>(std::max(init.height, 1u)), flags | SDL_WINDOW_HIDDEN);
      if (window_ == nullptr) {
        core::logLine("gfx: no window for the renderer (%s)", SDL_GetError());
        return false;
      }
      ownsWindow_ = true;
    }
    // Repeated for the case where the caller made the window: the version and profile attributes
    // must be in place when the context is created, whoever set them before.
    prepareWindow();
    ctx_ = SDL_GL_CreateContext(window_);
    if (ctx_ == nullptr) {
      core::logLine("gfx: no OpenGL 4.5 core context (%s), the renderer cannot start", SDL_GetError());
      return false;
    }
    SDL_GL_MakeCurrent(window_, ctx_);
    // epoxy gives the version as major times 10 plus minor, so 4.5 is 45 and 4.6 is 46. The direct
    // state access calls used throughout are core from 4.5 on.
    if (epoxy_gl_version() < 45) {
      core::logLine("gfx: OpenGL %d.%d is below 4.5, the renderer cannot start", epoxy_gl_version() / 10,
                    epoxy_gl_version() % 10);
      return false;
    }
    width_ = init.width;
    height_ = init.height;
    SDL_GL_SetSwapInterval((init.resetFlags & kResetVsync) ? 1 : 0);
    glCreateVertexArrays(1, &vao_);
    // The core profile draws nothing without a bound vertex array object. This one stays bound for
    // the life of the context, and doDraw edits it by name instead of binding others.
    glBindVertexArray(vao_);
    glCreateBuffers(1, &tvbo_);
    glCreateBuffers(1, &tibo_);
    // Three pairs of begin and end timestamps, one pair for each of three frames in turn. execute
    // picks the pair from frameCount_ % 3.
    glCreateQueries(GL_TIMESTAMP, 6, queries_);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Rows in client memory are tightly packed. With GL's default alignment of 4, a 3-pixel-wide
    // R8 row of 3 bytes would be read as 4, and the following rows would be skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    s3tc_ = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    core::logLine("gfx: %s on %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                  reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    return true;
  }

  // The context must be current on the calling thread, as the delete calls act on whatever context
  // is current. GL objects go first, then the context, then the window it was made on. After a
  // failed start many names are still 0, which the glDelete calls ignore.
  ~GlBackend() override {
    if (ctx_ != nullptr) {
      for (auto& r : reads_) {
        glDeleteBuffers(1, &r.pbo);
        glDeleteSync(r.fence);
      }
      for (GLuint b : buffers_) {
        if (b) glDeleteBuffers(1, &b);
      }
      for (auto& t : textures_) {
        if (t.id) glDeleteTextures(1, &t.id);
      }
      for (auto& f : fbs_) {
        if (f.id) glDeleteFramebuffers(1, &f.id);
      }
      for (auto& p : programs_) {
        if (p.id) glDeleteProgram(p.id);
      }
      for (auto& sh : shaders_) {
        if (sh) glDeleteShader(sh);
      }
      for (auto& [flags, sampler] : samplers_) glDeleteSamplers(1, &sampler);
      glDeleteQueries(6, queries_);
      glDeleteBuffers(1, &tvbo_);
      glDeleteBuffers(1, &tibo_);
      glDeleteVertexArrays(1, &vao_);
      SDL_GL_DeleteContext(ctx_);
    }
    if (ownsWindow_) SDL_DestroyWindow(window_);
    if (ownsVideo_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  RendererType type() const override { return RendererType::OpenGL; }

  void fillCaps(Caps& caps) override {
    caps.rendererType = RendererType::OpenGL;
    caps.supported = kCapsCompute | kCapsInstancing | kCapsTexture2DArray | kCapsTextureBlit | kCapsTextureReadBack |
                     kCapsIndex32 | kCapsTextureCompareLequal | kCapsTextureCube;
    // Tells callers which conventions their projection matrices and texture coordinates must
    // follow: clip-space depth runs from -1 to 1, and row 0 of a render target is at the bottom.
    caps.homogeneousDepth = true;
    caps.originBottomLeft = true;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Mesa's CPU rasterisers name themselves in the renderer string, which is how software
    // rendering is recognised.
    caps.software = renderer != nullptr && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    caps.limits.maxTextureSize = static_cast<uint32_t>(v);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &v);
    caps.limits.maxTextureLayers = static_cast<uint32_t>(v);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &v);
    // Capped at 8 because createFrameBuffer collects its draw buffers in an array of that size,
    // even if the driver offers more.
    caps.limits.maxFrameBufferAttachments = static_cast<uint32_t>(std::min(v, 8));
    caps.limits.maxViews = kMaxViews;
    for (int i = 0; i < static_cast<int>(TextureFormat::Count); ++i) {
      const auto f = static_cast<TextureFormat>(i);
      uint16_t bits = 0;
      // BC1 to BC3 depend on the S3TC extension found in start, while BC5 is reported without that
      // check.
      if (!isCompressedFormat(f) || s3tc_ || f == TextureFormat::BC5) bits |= kCapsFormatTexture2D;  // RGTC is core GL
      if (!isCompressedFormat(f)) bits |= kCapsFormatFrameBuffer;
      if (imageFormat(f)) bits |= kCapsFormatImageRead | kCapsFormatImageWrite;
      caps.formats[i] = bits;
    }
  }

  // No GL object depends on the size stored here. The back buffer follows the window by itself,
  // and execute asks SDL for the drawable height again in each frame, using height_ if SDL reports
  // none.
  void reset(uint32_t w, uint32_t h, uint32_t flags) override {
    width_ = w;
    height_ = h;
    SDL_GL_SetSwapInterval((flags & kResetVsync) ? 1 : 0);
  }

  // Buffers.
  void createBuffer(uint32_t id, const Memory* mem, uint32_t size) override {
    if (id >= buffers_.size()) buffers_.resize(id + 1, 0);
    GLuint b = 0;
    glCreateBuffers(1, &b);
    glNamedBufferData(b, std::max<uint32_t>(size, 4), mem ? mem->data : nullptr, mem ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
    buffers_[id] = b;
  }
  // An id with no live buffer is ignored. The range is not checked here: GL rejects a write past
  // the end with an error and leaves the buffer unchanged, and execute logs the error later.
  void updateBuffer(uint32_t id, uint32_t offset, const Memory* mem) override {
    if (id < buffers_.size() && buffers_[id]) glNamedBufferSubData(buffers_[id], offset, mem->size, mem->data);
  }
  void destroyBuffer(uint32_t id) override {
    if (id < buffers_.size() && buffers_[id]) {
      glDeleteBuffers(1, &buffers_[id]);
      buffers_[id] = 0;
    }
  }

  // Shaders and programs.
  bool createShader(uint16_t idx, ShaderStage stage, const Memory* mem, const char* name) override {
    const GLenum type = stage == ShaderStage::Vertex ? GL_VERTEX_SHADER
                        : stage == ShaderStage::Fragment ? GL_FRAGMENT_SHADER
                                                         : GL_COMPUTE_SHADER;
    GLuint sh = glCreateShader(type);
    const GLchar* src = reinterpret_cast<const GLchar*>(mem->data);
    const GLint len = static_cast<GLint>(mem->size);
    glShaderSource(sh, 1, &src, &len);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      core::logLine("gfx: shader %s does not compile -- its programs stay invalid: %s", name, infoLog(sh, false).c_str());
      glDeleteShader(sh);
      return false;
    }
    if (idx >= shaders_.size()) shaders_.resize(idx + 1, 0);
    if (idx >= shaderNames_.size()) shaderNames_.resize(idx + 1);
    shaders_[idx] = sh;
    shaderNames_[idx] = name;
    return true;
  }
  void destroyShader(uint16_t idx) override {
    if (idx < shaders_.size() && shaders_[idx]) {
      glDeleteShader(shaders_[idx]);
      shaders_[idx] = 0;
    }
  }

  // Links the program, then asks GL which attributes and uniforms are active and records how
  // doDraw and uploadUniforms must feed them. An invalid fsh marks a compute program, whose single
  // shader arrives in vsh. Both shader indices must refer to shaders that createShader accepted,
  // as they index shaders_ unchecked.
  bool createProgram(uint16_t idx, uint16_t vsh, uint16_t fsh, ProgramInterface& out) override {
    if (viewTimes_) viewTimes_->nameProgram(idx, shaderNames_[fsh != kInvalidHandle ? fsh : vsh]);
    GLuint p = glCreateProgram();
    glAttachShader(p, shaders_[vsh]);
    if (fsh != kInvalidHandle) glAttachShader(p, shaders_[fsh]);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    // Once linked, the program no longer needs its shaders. Detaching them lets destroyShader free
    // them at once; GL keeps a deleted shader alive as long as it is attached.
    glDetachShader(p, shaders_[vsh]);
    if (fsh != kInvalidHandle) glDetachShader(p, shaders_[fsh]);
    if (!ok) {
      core::logLine("gfx: program %s + %s does not link -- it stays invalid: %s", shaderNames_[vsh].c_str(),
                    fsh != kInvalidHandle ? shaderNames_[fsh].c_str() : "-", infoLog(p, true).c_str());
      glDeleteProgram(p);
      return false;
    }
    if (idx >= programs_.size()) programs_.resize(idx + 1);
    Program& prog = programs_[idx];
    prog = {};
    prog.id = p;
    prog.compute = fsh == kInvalidHandle;
    // Location 0 is a valid uniform location, so absence has to be marked with -1. The struct's
    // own default of 0 would make uploadUniforms write to an unrelated uniform.
    for (auto& l : prog.predefined) l = -1;
    char name[256];
    GLint count = 0;
    glGetProgramiv(p, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i) {
      GLint size = 0;
      GLenum type = 0;
      glGetActiveAttrib(p, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
      // Built-ins such as gl_VertexID are listed as active but have no location that an array
      // could feed.
      if (std::strncmp(name, "gl_", 3) == 0) continue;
      ProgramAttr a;
      a.location = glGetAttribLocation(p, name);
      // Instance data is recognised by name: i_data0 is slot 0, i_data2 is slot 2. The slot later
      // gives the byte offset in the instance record, 16 bytes per slot, so i_data2 starts at byte
      // 32.
      if (std::strncmp(name, "i_data", 6) == 0) {
        a.instance = static_cast<int8_t>(std::atoi(name + 6));
      } else {
        for (int k = 0; k < static_cast<int>(Attrib::Count); ++k) {
          if (std::strcmp(name, attribName(static_cast<Attrib>(k))) == 0) a.attrib = static_cast<int8_t>(k);
        }
        if (a.attrib < 0) core::logLine("gfx: attribute %s of %s is not a known name; it reads zero", name, shaderNames_[vsh].c_str());
      }
      if (a.location >= 0) prog.attrs.push_back(a);
    }
    glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
      GLint size = 0;
      GLenum type = 0;
      const GLuint ui = static_cast<GLuint>(i);
      glGetActiveUniform(p, ui, sizeof(name), nullptr, &size, &type, name);
      GLint block = -1;
      glGetActiveUniformsiv(p, 1, &ui, GL_UNIFORM_BLOCK_INDEX, &block);
      // Members of uniform blocks take their values from a buffer and have no location of their
      // own, so they cannot be set through glProgramUniform.
      if (block != -1 || std::strncmp(name, "gl_", 3) == 0) continue;
      // GL reports arrays with a subscript, so u_example[0] becomes u_example here. The element
      // count is kept separately in size.
      if (char* br = std::strchr(name, '[')) *br = 0;
      if (std::strchr(name, '.') != nullptr || isImageType(type)) continue;
      const GLint loc = glGetUniformLocation(p, name);
      bool predefined = false;
      for (int k = 0; k < kPredefinedCount; ++k) {
        if (std::strcmp(name, kPredefinedNames[k]) == 0) {
          prog.predefined[k] = loc;
          // For an array this is the number of active elements, which bounds how many matrices
          // uploadUniforms sends for u_model.
          prog.predefinedCount[k] = size;
          predefined = true;
        }
      }
      if (predefined) continue;
      ProgramUniform u;
      u.location = loc;
      u.glType = type;
      u.count = size;
      u.sampler = isSamplerType(type);
      // prog.uniforms and out.uniforms grow together, so entry i means the same uniform in both.
      // uploadUniforms relies on this when it reads uniformRefs and calls programUniform by
      // position; anything skipped must be skipped in both lists.
      prog.uniforms.push_back(u);
      out.uniforms.emplace_back(name);
    }
    return true;
  }
  void destroyProgram(uint16_t idx) override {
    if (idx < programs_.size() && programs_[idx].id) {
      glDeleteProgram(programs_[idx].id);
      programs_[idx] = {};
      // The slot can be filled by a new program with another GL name. If the index were still
      // remembered, doDraw would take the new program for the one in use and skip glUseProgram.
      if (lastProgram_ == idx) lastProgram_ = kInvalidHandle;
    }
  }

  // Textures and frame buffers.
  void createTexture(uint16_t idx, const TextureInfo& info, const Memory* mem) override {
    if (idx >= textures_.size()) textures_.resize(idx + 1);
    Texture& t = textures_[idx];
    t = {};
    t.info = info;
    t.fmt = glFormat(info.format, (info.flags & kTextureSrgb) != 0);
    // Set for anything with more than one 2D image per mip, a plain cube map included. It decides
    // whether frame buffers attach one chosen layer, whether image bindings expose the whole
    // array, and whether blits use their z coordinate.
    t.layered = info.cubeMap || info.numLayers > 1;
    t.target = info.cubeMap ? (info.numLayers > 1 ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP)
                            : (info.numLayers > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D);
    glCreateTextures(t.target, 1, &t.id);
    if (t.target == GL_TEXTURE_2D || t.target == GL_TEXTURE_CUBE_MAP) {
      glTextureStorage2D(t.id, info.numMips, t.fmt.internal, info.width, info.height);
    } else {
      glTextureStorage3D(t.id, info.numMips, t.fmt.internal, info.width, info.height,
                         info.numLayers * (info.cubeMap ? 6 : 1));
    }
    // Sampling stops at the last mip that exists, so the mipmapped filters chosen in sampler()
    // also work on textures with a single level.
    glTextureParameteri(t.id, GL_TEXTURE_MAX_LEVEL, info.numMips - 1);
    if (mem == nullptr) return;
    // Initial data: per layer (and face), every mip, tightly packed.
    const uint32_t faces = info.numLayers * (info.cubeMap ? 6u : 1u);
    uint32_t offset = 0;
    for (uint32_t z = 0; z < faces; ++z) {
      for (uint8_t mip = 0; mip < info.numMips; ++mip) {
        // Halving reaches 0 on the short side first, hence the clamp: a 256x64 texture at mip 7 is
        // 2x1, not 2x0.
        const uint32_t w = std::max(1, info.width >> mip), h = std::max(1, info.height >> mip);
        // Compressed sizes count whole 4x4 blocks, rounded up. A 10x6 BC1 mip takes 3 * 2 blocks
        // of 8 bytes, 48 in all; the same mip in a 4-byte format takes 240.
        const uint32_t bytes = t.fmt.compressed ? ((w + 3) / 4) * ((h + 3) / 4) * t.fmt.blockBytes
                                                : w * h * formatBytes(info.format);
        if (offset + bytes > mem->size) {
          core::logLine("gfx: texture %u data is short (%u bytes), the rest stays undefined", idx, mem->size);
          return;
        }
        upload(t, z, mip, 0, 0, w, h, mem->data + offset, bytes, 0);
        offset += bytes;
      }
    }
  }
  void updateTexture(uint16_t idx, uint16_t layer, uint8_t mip, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                     const Memory* mem, uint32_t pitch) override {
    if (idx >= textures_.size() || !textures_[idx].id) return;
    Texture& t = textures_[idx];
    // GL wants the row length in pixels while pitch is in bytes: 1024 bytes at 4 bytes per pixel
    // give 256. A pitch of 0 stays 0, which GL reads as tightly packed. The clamp avoids a
    // division by zero.
    upload(t, layer, mip, x, y, w, h, mem->data, mem->size, pitch / std::max<uint32_t>(1, formatBytes(t.info.format)));
  }
  void destroyTexture(uint16_t idx) override {
    if (idx < textures_.size() && textures_[idx].id) {
      glDeleteTextures(1, &textures_[idx].id);
      textures_[idx] = {};
    }
  }

  // Attachments whose texture is gone are skipped, and the rest must still form a complete frame
  // buffer or nothing is stored. Colour textures are numbered in the order they appear, with depth
  // left out of the count: colour, depth, colour gives colour attachments 0 and 1. No more than 8
  // colour attachments fit in draw.
  bool createFrameBuffer(uint16_t idx, uint8_t num, const Attachment* att) override {
    GLuint fb = 0;
    glCreateFramebuffers(1, &fb);
    GLenum draw[8];
    uint8_t colours = 0;
    for (uint8_t i = 0; i < num; ++i) {
      const uint16_t ti = att[i].handle.idx;
      if (ti >= textures_.size() || !textures_[ti].id) continue;
      const Texture& t = textures_[ti];
      GLenum point;
      if (isDepthFormat(t.info.format)) {
        // A format with stencil must be attached to the combined point, otherwise stencil clears
        // and tests on this frame buffer would have no effect.
        point = t.info.format == TextureFormat::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
      } else {
        point = GL_COLOR_ATTACHMENT0 + colours;
        draw[colours++] = point;
      }
      if (t.layered) {
        glNamedFramebufferTextureLayer(fb, point, t.id, att[i].mip, att[i].layer);
      } else {
        glNamedFramebufferTexture(fb, point, t.id, att[i].mip);
      }
    }
    if (colours > 0) {
      glNamedFramebufferDrawBuffers(fb, colours, draw);
      glNamedFramebufferReadBuffer(fb, GL_COLOR_ATTACHMENT0);
    } else {
      // Without colour textures both buffers are set to none, so a depth-only target has no colour
      // output to write or to read.
      glNamedFramebufferDrawBuffer(fb, GL_NONE);
      glNamedFramebufferReadBuffer(fb, GL_NONE);
    }
    const GLenum status = glCheckNamedFramebufferStatus(fb, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      core::logLine("gfx: frame buffer of %u attachments is incomplete (0x%x) -- not created", num, status);
      glDeleteFramebuffers(1, &fb);
      return false;
    }
    if (idx >= fbs_.size()) fbs_.resize(idx + 1);
    fbs_[idx] = {fb, colours};
    return true;
  }
  void destroyFrameBuffer(uint16_t idx) override {
    if (idx < fbs_.size() && fbs_[idx].id) {
      glDeleteFramebuffers(1, &fbs_[idx].id);
      fbs_[idx] = {};
    }
  }

  // The frame.
  void execute(const Frame& f, Stats& stats) override {
    finishReads();
    const int slotNow = static_cast<int>(frameCount_ % 3);
    glQueryCounter(queries_[slotNow * 2], GL_TIMESTAMP);
    // Giving the buffer a new store instead of writing into the old one lets the GPU go on reading
    // the previous frame's data without a stall. It has to come before the steps, whose transient
    // bindings are offsets into these bytes.
    if (f.transientVbUsed > 0) glNamedBufferData(tvbo_, f.transientVbUsed, f.transientVb, GL_STREAM_DRAW);
    if (f.transientIbUsed > 0) glNamedBufferData(tibo_, f.transientIbUsed, f.transientIb, GL_STREAM_DRAW);
    // Forget what the last frame left bound, so that the first draw sets the program and the whole
    // state again instead of trusting values from before the swap.
    lastProgram_ = kInvalidHandle;
    stateKnown_ = false;
    int drawableW = 0, drawableH = 0;
    SDL_GL_GetDrawableSize(window_, &drawableW, &drawableH);
    // The drawable height is in pixels and can exceed the window height on high-density displays.
    // The y flips for the back buffer need the pixel value.
    backHeight_ = drawableH > 0 ? drawableH : static_cast<int>(height_);

    const ViewState* view = nullptr;
    ViewId viewId = 0;
    if (viewTimes_) viewTimes_->mark(-1);
    for (const Step& st : f.steps) {
      if (st.kind == Step::ViewBegin) {
        if (viewTimes_) viewTimes_->mark(viewId);
        viewId = st.view;
        view = &f.views[st.view];
        beginView(*view);
      } else if (st.kind == Step::BlitStep) {
        doBlit(f.blits[st.index]);
      } else {
        const Draw& d = f.draws[st.index];
        if (d.compute) {
          doCompute(f, d);
        } else {
          doDraw(f, d, *view, viewId);
        }
        if (viewTimes_) viewTimes_->drawDone(viewId, d.program);
      }
    }
    if (viewTimes_) {
      viewTimes_->mark(viewId);
      viewTimes_->frameDone(f);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Queued after the last step, so the copies see the finished frame. finishReads collects them
    // at the start of the next execute.
    startReads(f);
    glQueryCounter(queries_[slotNow * 2 + 1], GL_TIMESTAMP);
    ++frameCount_;
    // The oldest slot's times, when the GPU has them.
    if (frameCount_ >= 3) {
      // After the increment this is the slot the next frame will overwrite, written two frames
      // before the one just submitted. When frameCount_ becomes 3, for example, it is slot 0 from
      // the very first frame, which the GPU has most likely passed.
      const int old = static_cast<int>(frameCount_ % 3);
      GLint avail = 0;
      // The end stamp was issued after the begin stamp, so once it is available both are. If it is
      // not, stats keeps its values rather than making the CPU wait.
      glGetQueryObjectiv(queries_[old * 2 + 1], GL_QUERY_RESULT_AVAILABLE, &avail);
      if (avail) {
        GLuint64 a = 0, b = 0;
        glGetQueryObjectui64v(queries_[old * 2], GL_QUERY_RESULT, &a);
        glGetQueryObjectui64v(queries_[old * 2 + 1], GL_QUERY_RESULT, &b);
        stats.gpuTimeBegin = static_cast<int64_t>(a);
        stats.gpuTimeEnd = static_cast<int64_t>(b);
        // GL timestamps count nanoseconds, hence a frequency of one billion per second.
        stats.gpuTimerFreq = 1'000'000'000;
      }
    }
    // With vsync on, the swap can block until the display is ready, so its duration is reported as
    // time spent waiting.
    const int64_t t0 = core::steadyNowNs();
    SDL_GL_SwapWindow(window_);
    stats.waitRender = core::steadyNowNs() - t0;
    if (viewTimes_) viewTimes_->swapTook(stats.waitRender);
    stats.waitSubmit = 0;
    const GLenum err = glGetError();
    // At most 8 errors are logged over the life of the back end, so a fault that repeats in each
    // frame does not flood the log.
    if (err != GL_NO_ERROR && errorsLogged_ < 8) {
      ++errorsLogged_;
      core::logLine("gfx: GL error 0x%x in frame %u", err, f.number);
    }
  }

  // Drops a copy that is still in flight, so completeReadback is not called for it. It erases from
  // reads_, so it must not be reached from inside completeReadback, which runs while finishReads
  // walks that list.
  void cancelReadback(uint16_t idx) override {
    for (size_t i = 0; i < reads_.size(); ++i) {
      if (reads_[i].idx == idx) {
        glDeleteBuffers(1, &reads_[i].pbo);
        glDeleteSync(reads_[i].fence);
        reads_.erase(reads_.begin() + static_cast<ptrdiff_t>(i));
        return;
      }
    }
  }

 private:
  // One active vertex input. Either attrib names a vertex attribute or instance names a slot of
  // the instance record; if both are -1, doDraw leaves the array for this location disabled.
  struct ProgramAttr {
    GLint location = -1;
    int8_t attrib = -1;
    int8_t instance = -1;
  };
  struct ProgramUniform {
    GLint location = -1;
    GLenum glType = 0;
    GLint count = 1;
    bool sampler = false;
    // Frame number and value offset of the last upload. Offsets mean something within one frame
    // only, so the two must be compared together.
    uint32_t lastFrame = UINT32_MAX, lastOffset = UINT32_MAX;
  };
  struct Program {
    GLuint id = 0;
    bool compute = false;
    std::vector<ProgramAttr> attrs;
    std::vector<ProgramUniform> uniforms;
    GLint predefined[kPredefinedCount] = {};
    GLint predefinedCount[kPredefinedCount] = {};
  };
  struct Texture {
    GLuint id = 0;
    GLenum target = GL_TEXTURE_2D;
    bool layered = false;
    TextureInfo info;
    GlFormat fmt{};
  };
  struct Fb {
    GLuint id = 0;
    uint8_t colours = 0;
  };
  // A copy on its way from the GPU. It owns the pixel buffer and the fence, which are released in
  // finishReads, cancelReadback or the destructor.
  struct PendingRead {
    uint16_t idx;
    GLuint pbo;
    GLsync fence;
    uint32_t size;
  };

  // Shaders and programs have separate query calls, which is why the flag is needed. The log is
  // folded onto one line for the logger, and comes back empty if the driver has nothing to say.
  static std::string infoLog(GLuint obj, bool program) {
    GLint len = 0;
    if (program) {
      glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &len);
    } else {
      glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &len);
    }
    std::string log(static_cast<size_t>(std::max(len, 1)), '\0');
    if (program) {
      glGetProgramInfoLog(obj, len, nullptr, log.data());
    } else {
      glGetShaderInfoLog(obj, len, nullptr, log.data());
    }
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    for (char& c : log) {
      if (c == '\n') c = ' ';
    }
    return log;
  }

  // Writes one rectangle of one layer at one mip. For layered textures z is the layer, and for
  // cubes the face counted through the layers: face 2 of cube 1 is 1 * 6 + 2 = 8. Plain 2D
  // textures ignore z.
  void upload(Texture& t, uint32_t z, uint8_t mip, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint8_t* data,
              uint32_t bytes, uint32_t rowLength) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowLength));
    if (t.fmt.compressed) {
      if (t.target == GL_TEXTURE_2D) {
        glCompressedTextureSubImage2D(t.id, mip, x, y, w, h, t.fmt.internal, bytes, data);
      } else {
        glCompressedTextureSubImage3D(t.id, mip, x, y, z, w, h, 1, t.fmt.internal, bytes, data);
      }
    } else if (t.target == GL_TEXTURE_2D) {
      glTextureSubImage2D(t.id, mip, x, y, w, h, t.fmt.format, t.fmt.type, data);
    } else {
      glTextureSubImage3D(t.id, mip, x, y, z, w, h, 1, t.fmt.format, t.fmt.type, data);
    }
    // The row length is context state that would apply to later uploads too, so it goes back to 0,
    // tightly packed.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  // Returns the sampler object for a set of flags, made on first use and kept until the
  // destructor. Bits that do not concern sampling are masked off first, so textures that differ in
  // other flags share one object. Bits 0-1, 2-3 and 4-5 hold the wrap modes of the three axes.
  GLuint sampler(uint32_t flags) {
    flags &= kSamplerBitsMask;
    auto it = samplers_.find(flags);
    if (it != samplers_.end()) return it->second;
    GLuint smp = 0;
    glCreateSamplers(1, &smp);
    auto wrap = [](uint32_t bits) -> GLint {
      switch (bits) {
        case 1: return GL_MIRRORED_REPEAT;
        case 2: return GL_CLAMP_TO_EDGE;
        case 3: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
      }
    };
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, wrap(flags & 3));
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, wrap((flags >> 2) & 3));
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, wrap((flags >> 4) & 3));
    const bool minPoint = (flags & (3u << 6)) == kSamplerMinPoint;
    const bool magPoint = (flags & (3u << 8)) == kSamplerMagPoint;
    const bool mipPoint = (flags & kSamplerMipPoint) != 0;
    glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, magPoint ? GL_NEAREST : GL_LINEAR);
    // GL packs the filter within a mip and the filter between mips into one enum, so the two
    // choices give four combinations.
    glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER,
                        minPoint ? (mipPoint ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR)
                                 : (mipPoint ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR));
    const uint32_t cmp = (flags & kSamplerCompareMask) >> kSamplerCompareShift;
    // With a comparison set, the shader gets the result of testing its reference value against the
    // stored depth, as shadow samplers need. Without one, the texture returns its plain value.
    if (cmp != 0) {
      glSamplerParameteri(smp, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glSamplerParameteri(smp, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(kCompareFunc[std::min(cmp, 8u)]));
    }
    samplers_.emplace(flags, smp);
    return smp;
  }

  int targetHeight(uint16_t fb) const {
    if (fb == kInvalidHandle) return backHeight_;
    return frameBufferHeight(fb);
  }

  // Binds the target and sets the viewport, then clears the view's rectangle if asked. A frame
  // buffer handle that is no longer live falls back to the back buffer. The height stored here is
  // used for the y flips of the draws that follow.
  void beginView(const ViewState& v) {
    const GLuint fb = v.frameBuffer != kInvalidHandle && v.frameBuffer < fbs_.size() ? fbs_[v.frameBuffer].id : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    curTargetHeight_ = targetHeight(fb ? v.frameBuffer : kInvalidHandle);
    viewRect_[0] = v.rect[0];
    viewRect_[1] = v.rect[1];
    viewRect_[2] = v.rect[2];
    viewRect_[3] = v.rect[3];
    // Rectangles have their origin at the top left, GL's is at the bottom left. On a target 720
    // high, a rectangle at y 20 with height 100 starts at 720 - 20 - 100 = 600.
    glViewport(v.rect[0], curTargetHeight_ - v.rect[1] - v.rect[3], v.rect[2], v.rect[3]);
    viewScissor_ = v.scissor[2] > 0 && v.scissor[3] > 0;
    if (v.clearFlags != 0) {
      // The viewport does not limit glClear but the scissor does. Without it the clear would wipe
      // the whole target, including areas that belong to other views.
      glEnable(GL_SCISSOR_TEST);
      glScissor(v.rect[0], curTargetHeight_ - v.rect[1] - v.rect[3], v.rect[2], v.rect[3]);
      GLbitfield bits = 0;
      if (v.clearFlags & kClearColor) {
        // Clears obey the write masks. A previous draw may have switched colour or depth writes
        // off, and the clear would then do nothing for that buffer.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(((v.clearRgba >> 24) & 0xff) / 255.0f, ((v.clearRgba >> 16) & 0xff) / 255.0f,
                     ((v.clearRgba >> 8) & 0xff) / 255.0f, (v.clearRgba & 0xff) / 255.0f);
        bits |= GL_COLOR_BUFFER_BIT;
      }
      if (v.clearFlags & kClearDepth) {
        glDepthMask(GL_TRUE);
        glClearDepthf(v.clearDepth);
        bits |= GL_DEPTH_BUFFER_BIT;
      }
      if (v.clearFlags & kClearStencil) {
        glStencilMask(0xff);
        glClearStencil(v.clearStencil);
        bits |= GL_STENCIL_BUFFER_BIT;
      }
      glClear(bits);
      // The masks set above no longer match the cached draw state, so the next applyState must not
      // take its shortcut.
      stateKnown_ = false;
    }
    // The clear may have changed the scissor, and the same rectangle maps to another GL position
    // when the target height differs. Resetting the key makes the next draw set it again.
    scissorKey_ = UINT64_MAX;
  }

  // The draw's own rectangle replaces the view's, they are not intersected. The view's applies
  // when the draw has none.
  void applyScissor(const Draw& d, const ViewState& v) {
    uint16_t r[4];
    bool on = true;
    if (d.hasScissor) {
      std::memcpy(r, d.scissor, sizeof(r));
    } else if (viewScissor_) {
      std::memcpy(r, v.scissor, sizeof(r));
    } else {
      on = false;
      r[0] = r[1] = r[2] = r[3] = 0;
    }
    // Four 16-bit values fit exactly into 64 bits, so a single comparison tells whether the
    // rectangle changed since the last draw.
    const uint64_t key = on ? (uint64_t(r[0]) | uint64_t(r[1]) << 16 | uint64_t(r[2]) << 32 | uint64_t(r[3]) << 48) : 0;
    if (key == scissorKey_) return;
    scissorKey_ = key;
    if (!on) {
      glDisable(GL_SCISSOR_TEST);
      return;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(r[0], curTargetHeight_ - r[1] - r[3], r[2], r[3]);
  }

  // Decodes the packed state into GL calls and returns the primitive mode. The mode is an argument
  // of the draw call rather than context state, so it is worked out before the shortcut for an
  // unchanged state.
  GLenum applyState(uint64_t state, uint32_t rgba) {
    const uint64_t pt = (state & kStatePtMask) >> kStatePtShift;
    const GLenum mode = pt == 1 ? GL_TRIANGLE_STRIP : pt == 2 ? GL_LINES : pt == 3 ? GL_LINE_STRIP : pt == 4 ? GL_POINTS : GL_TRIANGLES;
    if (stateKnown_ && state == lastState_ && rgba == lastRgba_) return mode;
    stateKnown_ = true;
    lastState_ = state;
    lastRgba_ = rgba;
    glColorMask((state & kStateWriteR) != 0, (state & kStateWriteG) != 0, (state & kStateWriteB) != 0,
                (state & kStateWriteA) != 0);
    const uint64_t test = (state & kStateDepthTestMask) >> kStateDepthTestShift;
    const bool writeZ = (state & kStateWriteZ) != 0;
    // GL writes depth only while the depth test is enabled. The test is therefore switched off
    // just when the draw neither tests nor writes; writing without testing uses GL_ALWAYS.
    if (test == 0 && !writeZ) {
      glDisable(GL_DEPTH_TEST);
    } else {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(kDepthFunc[std::min<uint64_t>(test, 8)]);
    }
    glDepthMask(writeZ ? GL_TRUE : GL_FALSE);
    const uint64_t blend = (state & kStateBlendMask) >> kStateBlendShift;
    if (blend == 0) {
      glDisable(GL_BLEND);
    } else {
      if (state & kStateBlendIndependent) {
        // Turns blending off for all colour attachments, then on for the first alone, so the
        // others receive unblended values.
        glDisable(GL_BLEND);
        glEnablei(GL_BLEND, 0);
      } else {
        glEnable(GL_BLEND);
      }
      // Four 4-bit factors, lowest first: source colour, destination colour, source alpha,
      // destination alpha. A field of 0x6565 gives GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA for
      // both, ordinary alpha blending.
      glBlendFuncSeparate(kBlendFactor[blend & 0xf], kBlendFactor[(blend >> 4) & 0xf], kBlendFactor[(blend >> 8) & 0xf],
                          kBlendFactor[(blend >> 12) & 0xf]);
      const uint64_t eq = (state & kStateBlendEquationMask) >> kStateBlendEquationShift;
      glBlendEquation(kBlendEquation[std::min<uint64_t>(eq & 7, 4)]);
      glBlendColor(((rgba >> 24) & 0xff) / 255.0f, ((rgba >> 16) & 0xff) / 255.0f, ((rgba >> 8) & 0xff) / 255.0f,
                   (rgba & 0xff) / 255.0f);
    }
    const uint64_t cull = (state & kStateCullMask) >> kStateCullShift;
    if (cull == 0) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glFrontFace(GL_CCW);
      glCullFace(cull == 1 ? GL_BACK : GL_FRONT);
    }
    return mode;
  }

  void bindStages(const Draw& d) {
    for (int i = 0; i < kMaxStages; ++i) {
      const StageBinding& b = d.stages[i];
      // Stages that are empty or whose texture has been destroyed are skipped, not unbound, so
      // such a unit keeps what an earlier draw put there.
      if (b.kind == 0 || b.handle >= textures_.size() || !textures_[b.handle].id) continue;
      const Texture& t = textures_[b.handle];
      if (b.kind == 1) {
        glBindTextureUnit(static_cast<GLuint>(i), t.id);
        // UINT32_MAX means the draw gave no sampler flags of its own, and the ones from the
        // texture's creation apply.
        const uint32_t flags = b.flags == UINT32_MAX ? static_cast<uint32_t>(t.info.flags) : b.flags;
        glBindSampler(static_cast<GLuint>(i), sampler(flags));
      } else {
        const GLenum access = b.access == Access::Read ? GL_READ_ONLY : b.access == Access::Write ? GL_WRITE_ONLY : GL_READ_WRITE;
        glBindImageTexture(static_cast<GLuint>(i), t.id, b.mip, t.layered ? GL_TRUE : GL_FALSE, 0, access,
                           glFormat(b.format, false).internal);
      }
    }
  }

  // Values are written into the program object, which keeps them between draws, so just the
  // changes need sending. Compute calls pass a null view, and the predefined matrices and view
  // values are then left alone.
  void uploadUniforms(const Frame& f, const Draw& d, Program& p, const ViewState* v) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(p.uniforms.size()), d.uniformEnd - d.uniformBegin);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t off = f.uniformRefs[d.uniformBegin + i];
      // No value was recorded for this uniform, so the program keeps the one it received last.
      if (off == kNoOffset) continue;
      ProgramUniform& u = p.uniforms[i];
      // The same offset in the same frame is the same data. Draws that share a uniform value thus
      // cost one upload per program.
      if (u.lastFrame == f.number && u.lastOffset == off) continue;
      u.lastFrame = f.number;
      u.lastOffset = off;
      const float* val = reinterpret_cast<const float*>(f.uniformValues.data() + off);
      UniformType type;
      uint16_t num = 1;
      if (!programUniform(d.program, i, type, num)) continue;
      // Bounded by both sides: the shader may use fewer elements than were registered, and the
      // recorded data holds no more than num. An array of 32 active elements with 8 registered
      // sends 8.
      const GLsizei count = std::min<GLsizei>(u.count, num);
      if (u.sampler || type == UniformType::Sampler) {
        // The texture unit travels through the same float storage as the other values and is
        // turned back into an integer here.
        glProgramUniform1i(p.id, u.location, static_cast<GLint>(val[0]));
      } else if (u.glType == GL_FLOAT_MAT4 && type == UniformType::Mat4) {
        glProgramUniformMatrix4fv(p.id, u.location, count, GL_FALSE, val);
      } else if (u.glType == GL_FLOAT_MAT3 && type == UniformType::Mat3) {
        glProgramUniformMatrix3fv(p.id, u.location, count, GL_FALSE, val);
      } else if (u.glType == GL_FLOAT_VEC4 && type == UniformType::Vec4) {
        glProgramUniform4fv(p.id, u.location, count, val);
      }
    }
    if (v == nullptr) return;
    // transform is the index of the draw's first matrix, 16 floats each, so transform 3 starts at
    // float 48. The other matrices of a multi-matrix draw follow it directly.
    const float* model = &f.matrices[size_t(d.transform) * 16];
    float m[16];
    if (p.predefined[kUModel] >= 0) {
      glProgramUniformMatrix4fv(p.id, p.predefined[kUModel], std::min<GLint>(d.numMatrices, p.predefinedCount[kUModel]),
                                GL_FALSE, model);
    }
    if (p.predefined[kUView] >= 0) glProgramUniformMatrix4fv(p.id, p.predefined[kUView], 1, GL_FALSE, v->view);
    if (p.predefined[kUProj] >= 0) glProgramUniformMatrix4fv(p.id, p.predefined[kUProj], 1, GL_FALSE, v->proj);
    // The product is computed once for the three uniforms that build on it, and not at all when
    // the shader uses none of them.
    if (p.predefined[kUViewProj] >= 0 || p.predefined[kUModelViewProj] >= 0 || p.predefined[kUInvViewProj] >= 0) {
      float vp[16];
      mul(vp, v->proj, v->view);
      if (p.predefined[kUViewProj] >= 0) glProgramUniformMatrix4fv(p.id, p.predefined[kUViewProj], 1, GL_FALSE, vp);
      if (p.predefined[kUModelViewProj] >= 0) {
        mul(m, vp, model);
        glProgramUniformMatrix4fv(p.id, p.predefined[kUModelViewProj], 1, GL_FALSE, m);
      }
      if (p.predefined[kUInvViewProj] >= 0) {
        core::invertMatrix(m, vp);
        glProgramUniformMatrix4fv(p.id, p.predefined[kUInvViewProj], 1, GL_FALSE, m);
      }
    }
    if (p.predefined[kUModelView] >= 0) {
      mul(m, v->view, model);
      glProgramUniformMatrix4fv(p.id, p.predefined[kUModelView], 1, GL_FALSE, m);
    }
    if (p.predefined[kUInvView] >= 0) {
      core::invertMatrix(m, v->view);
      glProgramUniformMatrix4fv(p.id, p.predefined[kUInvView], 1, GL_FALSE, m);
    }
    if (p.predefined[kUInvProj] >= 0) {
      core::invertMatrix(m, v->proj);
      glProgramUniformMatrix4fv(p.id, p.predefined[kUInvProj], 1, GL_FALSE, m);
    }
    if (p.predefined[kUViewRect] >= 0) {
      const float r[4] = {float(viewRect_[0]), float(viewRect_[1]), float(viewRect_[2]), float(viewRect_[3])};
      glProgramUniform4fv(p.id, p.predefined[kUViewRect], 1, r);
    }
    if (p.predefined[kUViewTexel] >= 0) {
      // The size of one pixel as a fraction of the view: 1280x720 gives 1/1280 and 1/720. The
      // clamp keeps a view of zero size from dividing by zero.
      const float r[4] = {1.0f / std::max<uint16_t>(viewRect_[2], 1), 1.0f / std::max<uint16_t>(viewRect_[3], 1), 0, 0};
      glProgramUniform4fv(p.id, p.predefined[kUViewTexel], 1, r);
    }
  }

  // Transient data lives in the two streamed buffers, told apart by index, and the id is ignored
  // for it. An unknown id gives 0, GL's name for no buffer.
  GLuint bufferName(BufKind kind, uint32_t id, bool index) const {
    if (kind == BufKind::Transient) return index ? tibo_ : tvbo_;
    return id < buffers_.size() ? buffers_[id] : 0;
  }

  // Points the shared vertex array object at this draw's buffers, matches program inputs to them
  // by attribute, then binds textures and uniforms and draws. A dead program or zero instances
  // skips the draw before it touches any state.
  void doDraw(const Frame& f, const Draw& d, const ViewState& v, ViewId) {
    if (d.program >= programs_.size() || !programs_[d.program].id) return;
    Program& p = programs_[d.program];
    if (d.numInstances == 0) return;
    applyScissor(d, v);
    const GLenum mode = applyState(d.state, d.rgba);
    if (lastProgram_ != d.program) {
      glUseProgram(p.id);
      lastProgram_ = d.program;
    }
    // Vertex streams.
    uint32_t count = UINT32_MAX;
    for (int s = 0; s < kMaxStreams; ++s) {
      if (!(d.streamMask & (1u << s))) continue;
      const StreamBinding& st = d.streams[s];
      const VertexLayout* l = layoutRecord(st.layout);
      if (l == nullptr) continue;
      // The first vertex is folded into the byte offset, so the draw itself starts at 0: start 100
      // with stride 32 adds 3200 bytes. For indexed draws this makes index 0 refer to that vertex.
      glVertexArrayVertexBuffer(vao_, static_cast<GLuint>(s), bufferName(st.kind, st.buffer, false),
                                static_cast<GLintptr>(st.offsetBytes + uint64_t(st.start) * l->stride()), l->stride());
      // The shortest stream sets the limit: streams of 100 and 80 vertices draw 80, so none is
      // read past its range.
      count = std::min(count, st.num);
    }
    // With no streams the shader makes its vertices from gl_VertexID, and the draw has to state
    // the count.
    if (d.streamMask == 0) count = d.numVertices;
    // Vertex streams use bindings 0 to kMaxStreams - 1, so the next one is free for instance data.
    const GLuint instBinding = kMaxStreams;
    if (d.instance.kind != BufKind::None) {
      glVertexArrayVertexBuffer(vao_, instBinding, bufferName(d.instance.kind, d.instance.buffer, false),
                                static_cast<GLintptr>(d.instance.offsetBytes + uint64_t(d.instance.start) * d.instance.stride),
                                d.instance.stride);
      glVertexArrayBindingDivisor(vao_, instBinding, 1);
    }
    for (const ProgramAttr& a : p.attrs) {
      const GLuint loc = static_cast<GLuint>(a.location);
      bool bound = false;
      if (a.attrib >= 0) {
        // The first stream that carries the attribute wins; a later stream with the same attribute
        // is not looked at.
        for (int s = 0; s < kMaxStreams && !bound; ++s) {
          if (!(d.streamMask & (1u << s))) continue;
          const VertexLayout* l = layoutRecord(d.streams[s].layout);
          const auto at = static_cast<Attrib>(a.attrib);
          if (l == nullptr || !l->has(at)) continue;
          uint8_t num;
          AttribType type;
          bool normalized, asInt;
          l->decode(at, num, type, normalized, asInt);
          const GLenum glType = type == AttribType::Uint8 ? GL_UNSIGNED_BYTE
                                : type == AttribType::Int16 ? GL_SHORT
                                : type == AttribType::Half ? GL_HALF_FLOAT
                                                           : GL_FLOAT;
          if (asInt && !normalized && type != AttribType::Float && type != AttribType::Half) {
            glVertexArrayAttribIFormat(vao_, loc, num, glType, l->offset(at));
          } else {
            glVertexArrayAttribFormat(vao_, loc, num, glType, normalized ? GL_TRUE : GL_FALSE, l->offset(at));
          }
          glVertexArrayAttribBinding(vao_, loc, static_cast<GLuint>(s));
          bound = true;
        }
      } else if (a.instance >= 0 && d.instance.kind != BufKind::None && (a.instance + 1) * 16 <= d.instance.stride) {
        glVertexArrayAttribFormat(vao_, loc, 4, GL_FLOAT, GL_FALSE, static_cast<GLuint>(a.instance * 16));
        glVertexArrayAttribBinding(vao_, loc, instBinding);
        bound = true;
      }
      if (bound) {
        glEnableVertexArrayAttrib(vao_, loc);
      } else {
        // The vertex array object is shared by all draws, so an array left enabled by an earlier
        // one would feed this input from an unrelated buffer.
        glDisableVertexArrayAttrib(vao_, loc);
      }
    }
    bindStages(d);
    uploadUniforms(f, d, p, &v);
    if (d.index.kind != BufKind::None) {
      if (d.index.num == 0) return;
      glVertexArrayElementBuffer(vao_, bufferName(d.index.kind, d.index.buffer, true));
      const uint32_t size = d.index.index32 ? 4 : 2;
      // With an index buffer attached, the pointer argument is a byte offset into it. Starting at
      // index 6 with 16-bit indices adds 12 bytes.
      glDrawElementsInstanced(mode, static_cast<GLsizei>(d.index.num), d.index.index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                              reinterpret_cast<const void*>(uintptr_t(d.index.offsetBytes) + uintptr_t(d.index.first) * size),
                              static_cast<GLsizei>(d.numInstances));
    } else if (count != UINT32_MAX && count > 0) {
      glDrawArraysInstanced(mode, 0, static_cast<GLsizei>(count), static_cast<GLsizei>(d.numInstances));
    }
  }

  void doCompute(const Frame& f, const Draw& d) {
    if (d.program >= programs_.size() || !programs_[d.program].id) return;
    Program& p = programs_[d.program];
    glUseProgram(p.id);
    lastProgram_ = d.program;
    bindStages(d);
    uploadUniforms(f, d, p, nullptr);
    glDispatchCompute(d.numX, d.numY, d.numZ);
    // GL does not order shader image and buffer writes against later commands by itself. The full
    // barrier makes the results visible to whatever step comes next, be it a draw, a blit or
    // another dispatch.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  }

  void doBlit(const Blit& b) {
    if (b.src >= textures_.size() || b.dst >= textures_.size() || !textures_[b.src].id || !textures_[b.dst].id) return;
    const Texture& s = textures_[b.src];
    const Texture& d = textures_[b.dst];
    // A raw copy of texels without scaling or format conversion, so both formats must be
    // compatible in GL's sense. z selects the layer or cube face and is forced to 0 for plain 2D
    // textures.
    glCopyImageSubData(s.id, s.target, b.srcMip, b.srcX, b.srcY, s.layered ? b.srcZ : 0, d.id, d.target, b.dstMip,
                       b.dstX, b.dstY, d.layered ? b.dstZ : 0, b.width, b.height, b.depth);
  }

  // Starts copying textures into fresh pixel buffers without waiting for the GPU. A request whose
  // texture has gone is dropped. For layered textures the first layer is read.
  void startReads(const Frame& f) {
    for (const Read& r : f.reads) {
      if (r.readback == kInvalidHandle || r.texture >= textures_.size() || !textures_[r.texture].id) continue;
      const Texture& t = textures_[r.texture];
      const uint32_t w = std::max(1, t.info.width >> r.mip), h = std::max(1, t.info.height >> r.mip);
      const uint32_t size = readbackSize(r.readback);
      PendingRead pr{r.readback, 0, nullptr, size};
      glCreateBuffers(1, &pr.pbo);
      glNamedBufferData(pr.pbo, size, nullptr, GL_STREAM_READ);
      // While a pack buffer is bound, the null pointer passed below means offset 0 in that buffer,
      // not client memory. It is unbound afterwards so that later reads do not land in it.
      glBindBuffer(GL_PIXEL_PACK_BUFFER, pr.pbo);
      glGetTextureSubImage(t.id, r.mip, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 1, t.fmt.format,
                           t.fmt.type, static_cast<GLsizei>(size), nullptr);
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      // The fence goes in behind the copy, so once it signals the pixels are in the buffer.
      pr.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      reads_.push_back(pr);
    }
  }

  void finishReads() {
    for (PendingRead& r : reads_) {
      // The flush bit makes sure the fence has reached the GPU, otherwise the wait could run its
      // full length. The limit is 2 seconds, given in nanoseconds.
      glClientWaitSync(r.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 2'000'000'000);
      const void* data = glMapNamedBufferRange(r.pbo, 0, r.size, GL_MAP_READ_BIT);
      if (data != nullptr) {
        // The data pointer is valid just until the unmap on the next line, so completeReadback has
        // to be done with it when it returns.
        completeReadback(r.idx, static_cast<const uint8_t*>(data), r.size, 0);
        glUnmapNamedBuffer(r.pbo);
      }
      glDeleteBuffers(1, &r.pbo);
      glDeleteSync(r.fence);
    }
    reads_.clear();
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext ctx_ = nullptr;
  bool ownsWindow_ = false, ownsVideo_ = false;
  bool s3tc_ = false;
  uint32_t width_ = 0, height_ = 0;
  int backHeight_ = 0, curTargetHeight_ = 0;
  GLuint vao_ = 0, tvbo_ = 0, tibo_ = 0;
  GLuint queries_[6] = {};
  uint64_t frameCount_ = 0;
  std::unique_ptr<ViewTimes> viewTimes_ = ViewTimes::wanted() ? std::make_unique<ViewTimes>() : nullptr;
  std::vector<GLuint> buffers_;
  std::vector<GLuint> shaders_;
  std::vector<std::string> shaderNames_;
  std::vector<Program> programs_;
  std::vector<Texture> textures_;
  std::vector<Fb> fbs_;
  std::unordered_map<uint32_t, GLuint> samplers_;
  std::vector<PendingRead> reads_;
  // The three caches, for the program, the draw state and the scissor, mirror what the context
  // holds. Code that changes such GL state directly must reset the matching one, as beginView and
  // doCompute do.
  uint16_t lastProgram_ = kInvalidHandle;
  bool stateKnown_ = false;
  uint64_t lastState_ = 0;
  uint32_t lastRgba_ = 0;
  // Rectangle of the current view as given, with its origin at the top left; u_viewRect and
  // u_viewTexel are made from it.
  uint16_t viewRect_[4] = {};
  bool viewScissor_ = false;
  uint64_t scissorKey_ = UINT64_MAX;
  int errorsLogged_ = 0;
};

}  // namespace

std::unique_ptr<Backend> makeGlBackend(const Init& init) {
  keepFrameMemory();
  auto b = std::make_unique<GlBackend>();
  // On failure the unique_ptr destroys the half-started back end, which frees its context and
  // window, and the caller sees null.
  if (!b->start(init)) return nullptr;
  return b;
}

}  // namespace detail
}  // namespace gfx
