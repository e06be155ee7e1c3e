// The GPU device over OpenGL ES 3: the context, the programs, layer tiles, drawing a frame,
// capture, and recovery from a lost context.
//
// GL entry points: the engine opens libEGL and libGLESv2 from libglvnd when the device is
// first made (gl_library.h); they export every OpenGL ES 3.0 and EGL 1.4 function, so no
// loader is needed; the extension functions used (eglGetPlatformDisplayEXT, the reset query)
// are looked up with eglGetProcAddress.
#include "graphics/gpu/gl_library.h"
// After gl3.h, which it builds on: the robustness names.
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/engine_state.h"
#include "core/errors.h"
#include "graphics/gpu/character_bridge.h"
#include "graphics/gpu/device_internal.h"
#include "graphics/gpu/gpu.h"
#include "graphics/layer/compose.h"
#include "graphics/layer/layer_tree.h"

namespace kv::gpu {

namespace {

const char* const kFallbackMessage = "GPU描画が出来ませんでした。CPU描画に移行します。";
// A tile's texture could not be made: the layer stays without textures.
const char* const kTextureMessage =
    "テクスチャを生成できませんでした。\nVRAM容量不足の可能性があります。\n\n※解決方法\n"
    "一度ゲームを終了してから[エンジン設定]を起動して頂き、ゲーム画面の描画方法の項目を【 CPU(バイリニア) 】にセットして\n"
    "起動し直していただければ動作いたします。";

// Blend modes that give the vertex colour the opacity in all four channels; the others
// draw with (0, 0, 0, 1).
bool opacity_mode(int mode) {
    switch (mode) {
        case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 98: case 100: return true;
        default: return false;
    }
}

struct BlendState {
    int mode;
    GLenum source, destination, equation;
};
// Blend modes and their blend functions; any other mode keeps what the previous draw set.
constexpr BlendState kBlendStates[] = {
    {0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD},
    {1, GL_SRC_ALPHA, GL_ONE, GL_FUNC_ADD},
    {2, GL_SRC_ALPHA, GL_ONE, GL_FUNC_REVERSE_SUBTRACT},
    {3, GL_ZERO, GL_SRC_COLOR, GL_FUNC_ADD},
    {5, GL_ONE_MINUS_DST_COLOR, GL_ONE, GL_FUNC_ADD},
    {6, GL_ONE, GL_ONE, GL_MAX},
    {7, GL_ONE, GL_ONE, GL_MIN},
    {9, GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_FUNC_ADD},
};

const char* const kVertexShader = R"(#version 300 es
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aTexCoord;
layout(location = 2) in vec4 aColour;
uniform vec2 uTarget;
out vec2 vTexCoord;
out vec4 vColour;
void main() {
    vTexCoord = aTexCoord;
    vColour = aColour;
    // Pixel rows count downwards from the top; row 0 is the first row glReadPixels gives.
    gl_Position = vec4(aPosition.x * 2.0 / uTarget.x - 1.0, aPosition.y * 2.0 / uTarget.y - 1.0, 0.0, 1.0);
}
)";

// No effect pass: the texel times the vertex colour.
const char* const kPlainShader = R"(#version 300 es
precision mediump float;
in vec2 vTexCoord;
in vec4 vColour;
uniform sampler2D uTexture1;
out vec4 fragment;
void main() { fragment = texture(uTexture1, vTexCoord) * vColour; }
)";

// Pass 0, the cross-fade into the second layer.
const char* const kCrossFadeShader = R"(#version 300 es
precision mediump float;
in vec2 vTexCoord;
uniform sampler2D uTexture1;
uniform sampler2D uTexture2;
uniform float uAlpha;
uniform float uFade;
out vec4 fragment;
void main() {
    vec4 l = texture(uTexture1, vTexCoord);
    vec4 r = texture(uTexture2, vTexCoord);
    fragment = l * (1.0 - uFade) + r * uFade;
    fragment.a *= uAlpha;
}
)";

// Pass 1, the rule wipe: dark rule pixels reveal the layer first.
const char* const kRuleWipeShader = R"(#version 300 es
precision mediump float;
in vec2 vTexCoord;
uniform sampler2D uTexture1;
uniform sampler2D uTexture2;
uniform float uAlpha;
uniform float uFade;
uniform float uFade2;
out vec4 fragment;
void main() {
    vec4 l = texture(uTexture1, vTexCoord);
    vec4 r = texture(uTexture2, vTexCoord);
    fragment = vec4(l.rgb, l.a * clamp((uFade - r.r / 2.0) * uFade2, 0.0, 1.0) * uAlpha);
}
)";

struct Program {
    GLuint id = 0;
    GLint target = -1, texture1 = -1, texture2 = -1, alpha = -1, fade = -1, fade2 = -1;
};

struct Vertex {
    float x, y, u, v, r, g, b, a;
};

// The device record: one per engine, replaced with the engine state.
struct Device {
    ~Device();
    bool on = false;
    bool wholePicture = false;
    bool lost = false;
    // Where the driver offers robustness the context is made to be lost on a GPU reset, and
    // this asks whether that happened; nullptr where it does not.
    GLenum (*resetStatus)() = nullptr;
    bool loseOnReset = false;  // the context was made with that notification
    bool redraw = true;  // a GPU frame is due
    std::uint64_t generation = 0;
    GpuRequest request;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 0, height = 0;
    int maxTexture = 256;
    GLuint renderTexture = 0, renderFramebuffer = 0;
    GLuint captureTexture = 0, captureFramebuffer = 0;
    GLuint white = 0, black = 0;
    GLuint vertexArray = 0, vertexBuffer = 0;
    Program plain, crossFade, ruleWipe;
    layer::Layer* captureLayer = nullptr;  // LAYER_SET CopyFrame; cleared when that layer goes
    std::vector<std::uint8_t> frame;       // the last frame read back, BGRA
    bool frameValid = false;
};

Device& device() {
    static EngineRecord<Device> r;
    return *r;
}

std::uint64_t g_next_generation = 1;
std::uint64_t g_live_generation = 0;
bool g_fail_next_start = false;
bool g_lose_next_frame = false;
int g_tile_textures_left = -1;  // tests: tile textures that can still be made, -1 no limit
bool g_report_reset = false;    // tests: the next reset query answers a reset

void log_line(const std::string& utf8) { appendDebugLog("debuglog.txt", false, "%s", sj(utf8).c_str()); }

bool make_context(Device& d, std::string& why) {
    if (!open_gl(why)) return false;
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display != nullptr)
        d.display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d.display == EGL_NO_DISPLAY) d.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || eglInitialize(d.display, &major, &minor) != EGL_TRUE) {
        why = "no EGL display";
        d.display = EGL_NO_DISPLAY;
        return false;
    }
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
        why = "EGL has no OpenGL ES";
        return false;
    }
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(d.display, attributes, &config, 1, &count) != EGL_TRUE || count < 1) {
        why = "no EGL configuration for OpenGL ES";
        return false;
    }
    // Lost on a GPU reset where the driver can tell (the reset is then found by asking the
    // context, and the device is made again); otherwise a plain context.
    const char* extensions = eglQueryString(d.display, EGL_EXTENSIONS);
    d.loseOnReset = false;
    if (extensions != nullptr && std::strstr(extensions, "EGL_EXT_create_context_robustness") != nullptr) {
        const EGLint robust_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                                            EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                            EGL_LOSE_CONTEXT_ON_RESET_EXT, EGL_NONE};
        d.context = eglCreateContext(d.display, config, EGL_NO_CONTEXT, robust_attributes);
        d.loseOnReset = d.context != EGL_NO_CONTEXT;
    }
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    if (d.context == EGL_NO_CONTEXT) d.context = eglCreateContext(d.display, config, EGL_NO_CONTEXT, context_attributes);
    if (d.context == EGL_NO_CONTEXT) {
        why = "no OpenGL ES 3 context";
        return false;
    }
    // Surfaceless where the driver offers it, else a 1 x 1 pbuffer: the device draws into
    // framebuffers of its own either way.
    if (eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, d.context) != EGL_TRUE) {
        const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        d.surface = eglCreatePbufferSurface(d.display, config, pbuffer);
        if (d.surface == EGL_NO_SURFACE || eglMakeCurrent(d.display, d.surface, d.surface, d.context) != EGL_TRUE) {
            why = "the OpenGL ES context cannot be made current";
            return false;
        }
    }
    return true;
}

// The context is current on one thread at a time: start-up makes it on the main thread and
// lets it go, and whichever thread runs frames takes it on first use.
bool ensure_current(Device& d) {
    if (d.context == EGL_NO_CONTEXT) return false;
    if (eglGetCurrentContext() == d.context) return true;
    return eglMakeCurrent(d.display, d.surface, d.surface, d.context) == EGL_TRUE;
}

void release_context(Device& d) {
    if (d.display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (d.surface != EGL_NO_SURFACE) eglDestroySurface(d.display, d.surface);
    if (d.context != EGL_NO_CONTEXT) eglDestroyContext(d.display, d.context);
    // The display stays initialised: the driver keeps it for the next device of the process.
    d.surface = EGL_NO_SURFACE;
    d.context = EGL_NO_CONTEXT;
    d.display = EGL_NO_DISPLAY;
}

GLuint compile(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        char info[512] = {};
        glGetShaderInfoLog(s, sizeof info, nullptr, info);
        log_line(std::string("[GL] シェーダをコンパイルできませんでした: ") + info);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

bool link(Program& p, const char* fragment_source) {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (vs == 0 || fs == 0) return false;
    p.id = glCreateProgram();
    glAttachShader(p.id, vs);
    glAttachShader(p.id, fs);
    glLinkProgram(p.id);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (ok == 0) return false;
    p.target = glGetUniformLocation(p.id, "uTarget");
    p.texture1 = glGetUniformLocation(p.id, "uTexture1");
    p.texture2 = glGetUniformLocation(p.id, "uTexture2");
    p.alpha = glGetUniformLocation(p.id, "uAlpha");
    p.fade = glGetUniformLocation(p.id, "uFade");
    p.fade2 = glGetUniformLocation(p.id, "uFade2");
    glUseProgram(p.id);
    if (p.texture1 >= 0) glUniform1i(p.texture1, 0);
    if (p.texture2 >= 0) glUniform1i(p.texture2, 1);
    return true;
}

void sampling(GLenum target) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

GLuint make_texture(int w, int h, const void* pixels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    sampling(GL_TEXTURE_2D);
    return t;
}

// A tile's texture with storage (8 or 4 bits a channel): false when the driver could not make it.
bool make_tile_texture(int w, int h, bool sixteen_bit, GLuint& texture) {
    texture = 0;
    if (g_tile_textures_left == 0) return false;
    if (g_tile_textures_left > 0) --g_tile_textures_left;
    if (sixteen_bit) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, nullptr);
        sampling(GL_TEXTURE_2D);
    } else {
        texture = make_texture(w, h, nullptr);
    }
    if (glGetError() == GL_NO_ERROR) return true;
    glDeleteTextures(1, &texture);
    texture = 0;
    return false;
}

bool make_target(GLuint& texture, GLuint& framebuffer, int w, int h) {
    texture = make_texture(w, h, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The driver's reset query, when the context was made to be lost on a reset and the driver
// has the query (OpenGL ES 3.2, or the KHR or EXT robustness extension).
void find_reset_query(Device& d) {
    d.resetStatus = nullptr;
    if (!d.loseOnReset) return;
    GLint strategy = 0;
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY_KHR, &strategy);
    if (glGetError() != GL_NO_ERROR || strategy != GL_LOSE_CONTEXT_ON_RESET_KHR) return;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    auto has = [&](const char* name) { return extensions != nullptr && std::strstr(extensions, name) != nullptr; };
    const char* query = has("GL_KHR_robustness")   ? "glGetGraphicsResetStatusKHR"
                        : has("GL_EXT_robustness") ? "glGetGraphicsResetStatusEXT"
                                                   : "glGetGraphicsResetStatus";
    d.resetStatus = reinterpret_cast<GLenum (*)()>(eglGetProcAddress(query));
}

// Whether the driver reports that the context was lost to a GPU reset (the context is current).
bool reset_reported(Device& d) {
    if (d.resetStatus == nullptr) return false;
    GLenum status = d.resetStatus();
    if (g_report_reset) {
        g_report_reset = false;
        status = GL_GUILTY_CONTEXT_RESET_KHR;
    }
    if (status == GL_NO_ERROR) return false;
    const char* who = status == GL_GUILTY_CONTEXT_RESET_KHR     ? "caused by this context"
                      : status == GL_INNOCENT_CONTEXT_RESET_KHR ? "caused elsewhere"
                                                                : "cause unknown";
    log_line(std::string("[GL] the driver reset the context (") + who + ")");
    return true;
}

// A string the driver answers ("?" when it answers none).
std::string gl_text(GLenum name) {
    const GLubyte* s = glGetString(name);
    return std::string(s != nullptr ? reinterpret_cast<const char*>(s) : "?");
}

// The start-up sequence after the context exists; false: fall back to the processor.
bool set_up(Device& d) {
    log_line("OpenGL初期化完了");
    GLint max_texture = 0, units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    d.maxTexture = max_texture > 0 ? max_texture : 256;
    log_line("■Renderer = " + gl_text(GL_RENDERER));
    log_line("■Vendor = " + gl_text(GL_VENDOR));
    log_line("■Version = " + gl_text(GL_VERSION));
    log_line("■ShadingLanguageVersion = " + gl_text(GL_SHADING_LANGUAGE_VERSION));
    log_line("■MaxTextureSize = " + std::to_string(d.maxTexture));
    log_line("■MaxTextureImageUnits = " + std::to_string(units));
    find_reset_query(d);
    log_line(d.resetStatus != nullptr ? "■ResetNotification = LOSE_CONTEXT_ON_RESET"
                                      : "■ResetNotification = NONE (a lost context is found when it cannot be made current)");
    log_line("GL情報取得完了");
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DITHER);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    if (!make_target(d.renderTexture, d.renderFramebuffer, d.width, d.height)) {
        log_line("Render テクスチャを生成できませんでした。");
        return false;
    }
    if (!make_target(d.captureTexture, d.captureFramebuffer, d.width, d.height)) {
        log_line("GetSS テクスチャを生成できませんでした。");
        return false;
    }
    const std::uint32_t white = 0xFFFFFFFF, black = 0xFF000000;
    d.white = make_texture(1, 1, &white);
    d.black = make_texture(1, 1, &black);
    glGenVertexArrays(1, &d.vertexArray);
    glBindVertexArray(d.vertexArray);
    glGenBuffers(1, &d.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(8));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(16));
    for (GLuint i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
    log_line("OpenGL設定初期化完了");
    if (!link(d.plain, kPlainShader) || !link(d.crossFade, kCrossFadeShader) || !link(d.ruleWipe, kRuleWipeShader)) {
        log_line("[エラー] Shader Init Error.");
        return false;
    }
    log_line("シェーダ初期化完了");
    return glGetError() == GL_NO_ERROR;
}

void release_objects(Device& d) {
    if (!ensure_current(d)) return;
    for (Program* p : {&d.plain, &d.crossFade, &d.ruleWipe}) {
        if (p->id != 0) glDeleteProgram(p->id);
        *p = Program{};
    }
    for (GLuint* t : {&d.renderTexture, &d.captureTexture, &d.white, &d.black}) {
        if (*t != 0) glDeleteTextures(1, t);
        *t = 0;
    }
    for (GLuint* f : {&d.renderFramebuffer, &d.captureFramebuffer}) {
        if (*f != 0) glDeleteFramebuffers(1, f);
        *f = 0;
    }
    if (d.vertexBuffer != 0) glDeleteBuffers(1, &d.vertexBuffer);
    if (d.vertexArray != 0) glDeleteVertexArrays(1, &d.vertexArray);
    d.vertexBuffer = d.vertexArray = 0;
}

// Releases the device; with the bridge's players and manager first unless the engine
// state itself is going (the bridge's record goes with it).
void shut(Device& d, bool players = true) {
    ensure_current(d);  // the plug-in releases its GL objects with the context current
    if (d.on && players) bridge::release_all();
    release_objects(d);
    release_context(d);
    d.on = false;
    g_live_generation = 0;
}

// Brings the device up for the request's size: true when it is on.
bool bring_up(Device& d) {
    log_line("OpenGL初期化開始");
    std::string why;
    if (g_fail_next_start) {
        g_fail_next_start = false;
        why = "failure asked for by a test";
    } else if (make_context(d, why)) {
        d.generation = g_next_generation++;
        g_live_generation = d.generation;
        if (set_up(d)) {
            d.on = true;
            if (bridge::active()) {
                if (bridge::attach_device(d.width, d.height) != 0) {
                    shut(d);
                    return false;
                }
                log_line("キャラクタープラグイン初期化完了");
            }
            return true;
        }
        why = "the device could not be set up";
    }
    log_line("[GL] " + why);
    shut(d);
    return false;
}

// Every GPU layer of the tree below `node`, in drawing order.
template <class Visit>
void walk(NamedNode* node, Visit&& visit) {
    for (NamedNode* c = node != nullptr ? node->firstChild : nullptr; c != nullptr; c = c->next) {
        if (layer::is_set(c)) walk(c, visit);
        else visit(c);
    }
}

void reupload_all() {
    walk(layer::layer_root(), [](NamedNode* n) {
        layer::Layer* l = layer::layer_of(n);
        if (l == nullptr || l->gpuKind == layer::GpuKind::Cpu || l->gpuParams.uploaded == 0) return;
        if (l->gpuKind == layer::GpuKind::Character) return;  // players come back when their files load again
        if (upload_layer(*l, l->gpuParams.levelSelector, l->gpuParams.tileWidthLimit, l->gpuParams.tileHeightLimit) != 0)
            log_line("[ID:" + n->name + "] 読み込みエラー..");
    });
}

// Device lost: everything is released and made again; a failure turns GPU drawing off.
void reset_device(Device& d) {
    shut(d);
    if (!bring_up(d)) {
        showMessage("", sj(kFallbackMessage));
        return;
    }
    reupload_all();
    log_line("DeviceReset End.");
}

layer::Layer* find_layer_by_name(const std::string& name) {
    if (name.empty()) return nullptr;
    return layer::layer_of(layer::find_layer(name));
}

void set_blend(int mode) {
    for (const BlendState& b : kBlendStates) {
        if (b.mode != mode) continue;
        glBlendFunc(b.source, b.destination);
        glBlendEquation(b.equation);
        return;
    }
}

// Copies the bound framebuffer into `out` as BGRA rows, then applies the capture
// saturation and tone (neutral: 128 and 0x808080).
void read_back(std::uint8_t* out, int w, int h, std::int32_t saturation = layer::kNeutralSaturation,
               std::int32_t tone = layer::kNeutralTone) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < count; ++i) std::swap(out[i * 4], out[i * 4 + 2]);
    if (saturation != layer::kNeutralSaturation) layer::apply_saturation(out, count, saturation);
    if (tone != layer::kNeutralTone) layer::apply_tone(out, count, tone);
}

// Copies the frame into the capture layer's pixels: only a layer of the device's size.
bool capture_into(Device& d, NamedNode* node) {
    layer::Layer* l = layer::layer_of(node);
    if (l == nullptr || !l->ownPixels || l->ownPixels.width() != d.width || l->ownPixels.height() != d.height)
        return false;
    // The capture layer's GPU saturation and tone are the capture's.
    layer::change_layer(node, [&](layer::Layer& t) {
        read_back(t.ownPixels.data(), d.width, d.height, t.gpuSaturation, t.gpuTone);
    });
    layer::mark_node_dirty(node);
    return true;
}

void begin_target(Device& d, GLuint framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, d.width, d.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
}

void draw_set(NamedNode* set) {
    walk(set, [](NamedNode* n) {
        layer::Layer* l = layer::layer_of(n);
        if (l == nullptr || l->gpuKind == layer::GpuKind::Cpu || l->visible == 0 || l->alpha == 0 || !l->ownPixels)
            return;
        if (l->gpuKind == layer::GpuKind::Character) bridge::render_character(*l);
        draw_layer(*l, find_layer_by_name(l->maskName), find_layer_by_name(l->secondLayerName));
    });
}

}  // namespace

// ---- layer tiles --------------------------------------------------------------------

LayerTiles::~LayerTiles() {
    if (player != 0) bridge::forget_player(owner, player);
    Device& d = device();
    d.redraw = true;
    if (d.captureLayer == owner) d.captureLayer = nullptr;
    release_textures();
}

void LayerTiles::release_textures() {
    if (generation != 0 && generation == g_live_generation && ensure_current(device())) {
        if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    }
    textures.clear();
    widths.clear();
    heights.clear();
    framebuffer = 0;
    generation = 0;
}

LayerTiles* existing_tiles(layer::Layer& l) { return static_cast<LayerTiles*>(l.gpu.get()); }

LayerTiles& tiles_of(layer::Layer& l) {
    if (!l.gpu) {
        auto t = std::make_unique<LayerTiles>();
        t->owner = &l;
        l.gpu = std::move(t);
    }
    return *existing_tiles(l);
}

std::uint64_t live_generation() { return g_live_generation; }
int device_width() { return device().width; }
int device_height() { return device().height; }
GLuint render_framebuffer() { return device().renderFramebuffer; }

namespace {

// Writes the cw x ch pixels at `first` (BGRA rows `stride` pixels apart) to the top left of
// the bound tile texture; `clear_w` x `clear_h` > 0 zeroes that much of the tile first.
// 32-bit tiles take the rows as they are (red and blue swap places when sampled); 16-bit
// tiles get them converted, dithered when the player's setting asks for it.
void write_tile(const std::uint8_t* first, int stride, int cw, int ch, int clear_w, int clear_h, bool sixteen_bit) {
    const int w = std::max(cw, clear_w), h = std::max(ch, clear_h);
    if (w <= 0 || h <= 0) return;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    glPixelStorei(GL_UNPACK_ALIGNMENT, sixteen_bit ? 2 : 4);
    if (sixteen_bit) {
        std::vector<std::uint16_t> packed(count, 0);
        std::vector<std::uint16_t> part(static_cast<std::size_t>(std::max(cw, 0)) * static_cast<std::size_t>(std::max(ch, 0)));
        if (cw > 0 && ch > 0) to_rgba4444(first, stride, cw, ch, device().request.dither, part.data());
        for (int y = 0; y < ch; ++y)
            std::copy_n(part.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cw), cw,
                        packed.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, packed.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return;
    }
    if (clear_w > 0 && clear_h > 0) {
        const std::vector<std::uint8_t> zero(count * 4, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, clear_w, clear_h, GL_RGBA, GL_UNSIGNED_BYTE, zero.data());
    }
    if (cw > 0 && ch > 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, first);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
}

}  // namespace

int upload_layer(layer::Layer& l, int level_selector, int width_limit, int height_limit) {
    Device& d = device();
    if (!ensure_current(d)) return -1;
    LayerTiles& t = tiles_of(l);
    t.release_textures();
    l.gpuParams = {1, level_selector, width_limit, height_limit};
    const int w = l.ownPixels ? l.ownPixels.width() : 0;
    const int h = l.ownPixels ? l.ownPixels.height() : 0;
    if (l.gpuKind == layer::GpuKind::Character) {
        // A character draws into one tile of the window's size.
        t.widths = {d.width};
        t.heights = {d.height};
    } else {
        TileLimits limits;
        limits.maxTextureWidth = limits.maxTextureHeight = d.maxTexture;
        limits.callerWidth = width_limit;
        limits.callerHeight = height_limit;
        TilePlan plan;
        switch (plan_tiles(w, h, limits, plan)) {
            case TilePlanResult::TooManyAcross: showMessage("", "TXNUM Overflow Error."); return -1;
            case TilePlanResult::TooManyDown:
                showMessagef("", "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", w, h, plan.rest);
                return -1;
            case TilePlanResult::Ok: break;
        }
        t.widths = std::move(plan.widths);
        t.heights = std::move(plan.heights);
    }
    t.generation = d.generation;
    // A character's tile is a render target the plug-in draws into: always 32-bit.
    const bool character = l.gpuKind == layer::GpuKind::Character;
    t.sixteenBit = d.request.sixteenBitTextures && !character;
    // Errors left by earlier calls are not this upload's (a bounded drain: a lost context may
    // keep answering one).
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    int y0 = 0;
    for (int th : t.heights) {
        int x0 = 0;
        for (int tw : t.widths) {
            GLuint tex = 0;
            if (!make_tile_texture(tw, th, t.sixteenBit, tex)) {
                // Out of texture memory (or the tests' limit): no tile of the layer is kept.
                t.release_textures();
                showMessage("", sj(kTextureMessage));
                log_line("[GL]テクスチャを生成できませんでした。");
                return -1;
            }
            // A zeroed tile with the part of the image it covers.
            const int cw = character ? 0 : std::min(tw, w - x0), ch = character ? 0 : std::min(th, h - y0);
            write_tile(cw > 0 && ch > 0 ? l.ownPixels.row(y0) + static_cast<std::size_t>(x0) * 4 : nullptr, w, cw, ch,
                       tw, th, t.sixteenBit);
            // 32-bit tiles hold BGRA; a character's tile is drawn by the plug-in in GL's own order.
            if (!character && !t.sixteenBit) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
            }
            if (!character && l.hasAlpha == 0) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
            t.textures.push_back(tex);
            x0 += tw;
        }
        y0 += th;
    }
    if (glGetError() != GL_NO_ERROR) {
        log_line("サーフェス転送失敗。");
        t.release_textures();
        return -1;
    }
    return 0;
}

void draw_layer(layer::Layer& l, layer::Layer* rule, layer::Layer* second) {
    Device& d = device();
    LayerTiles* t = existing_tiles(l);
    if (t == nullptr || t->textures.empty() || t->generation != d.generation) return;
    const float opacity = static_cast<float>(std::clamp<int>(l.alpha, 0, 255)) / 255.0f;
    float colour[4] = {0, 0, 0, 1};
    if (opacity_mode(l.blendMode)) colour[0] = colour[1] = colour[2] = colour[3] = opacity;
    LayerTiles* rule_tiles = rule != nullptr ? existing_tiles(*rule) : nullptr;
    LayerTiles* second_tiles = second != nullptr ? existing_tiles(*second) : nullptr;
    Program* program = &d.plain;
    if (rule_tiles != nullptr && !rule_tiles->textures.empty() && l.maskSoftness >= 1) {
        program = &d.ruleWipe;
        glUseProgram(program->id);
        glUniform1f(program->alpha, static_cast<float>(l.alpha) / 256.0f);
        glUniform1f(program->fade,
                    static_cast<float>(l.maskProgress) * (256.0f / static_cast<float>(l.maskSoftness) + 128.0f) / 65536.0f);
        glUniform1f(program->fade2, static_cast<float>(l.maskSoftness));
    } else if (second_tiles != nullptr && !second_tiles->textures.empty()) {
        program = &d.crossFade;
        glUseProgram(program->id);
        glUniform1f(program->alpha, static_cast<float>(l.alpha) / 256.0f);
        glUniform1f(program->fade, static_cast<float>(l.gpuLevel) / 256.0f);
    } else {
        rule_tiles = second_tiles = nullptr;
        glUseProgram(program->id);
    }
    LayerTiles* other = rule_tiles != nullptr ? rule_tiles : second_tiles;
    glUniform2f(program->target, static_cast<float>(d.width), static_cast<float>(d.height));
    set_blend(l.blendMode);

    // Placement: the image is scaled and turned about its origin, then put at its position.
    // GL samples pixel centres at half-integers, so positions are pixel edges as they are.
    const bool character = l.gpuKind == layer::GpuKind::Character && bridge::active();
    const double px = character ? 0 : static_cast<double>(l.xFine) / 100.0;
    const double py = character ? 0 : static_cast<double>(l.yFine) / 100.0;
    const double sx = character ? 1 : static_cast<double>(l.scaleX) / 10000.0;
    const double sy = character ? 1 : static_cast<double>(l.scaleY) / 10000.0;
    const double ox = static_cast<double>(l.originX) / 100.0, oy = static_cast<double>(l.originY) / 100.0;
    constexpr double kRadiansPerHundredth = 3.14159265358979323846 / 180.0 / 100.0;
    const double roll = character ? 0 : static_cast<double>(l.rotationZ) * kRadiansPerHundredth;
    const double pitch = character ? 0 : static_cast<double>(l.rotationX) * kRadiansPerHundredth;
    const double yaw = character ? 0 : static_cast<double>(l.rotationY) * kRadiansPerHundredth;
    auto place = [&](double ix, double iy, float u, float v) {
        double x = (ix - ox) * sx, y = (iy - oy) * sy, z = 0;
        double nx = x * std::cos(roll) - y * std::sin(roll), ny = x * std::sin(roll) + y * std::cos(roll);
        x = nx, y = ny;
        ny = y * std::cos(pitch) - z * std::sin(pitch), z = y * std::sin(pitch) + z * std::cos(pitch);
        y = ny;
        nx = x * std::cos(yaw) + z * std::sin(yaw);
        x = nx;
        return Vertex{static_cast<float>(px + ox + x), static_cast<float>(py + oy + y), u, v,
                      colour[0], colour[1], colour[2], colour[3]};
    };
    // Each quad covers the part of its tile the image fills (a character fills its tile).
    const int image_w = character ? 1 << 30 : l.ownPixels.width();
    const int image_h = character ? 1 << 30 : l.ownPixels.height();
    std::size_t index = 0;
    int ty = 0;
    for (int th : t->heights) {
        int tx = 0;
        for (int tw : t->widths) {
            const int cw = std::min(tw, image_w - tx), ch = std::min(th, image_h - ty);
            const double x0 = tx, y0 = ty, x1 = tx + cw, y1 = ty + ch;
            const float u = static_cast<float>(cw) / static_cast<float>(tw);
            const float v = static_cast<float>(ch) / static_cast<float>(th);
            const Vertex quad[6] = {place(x0, y0, 0, 0), place(x1, y0, u, 0), place(x0, y1, 0, v),
                                    place(x1, y0, u, 0), place(x1, y1, u, v), place(x0, y1, 0, v)};
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, other != nullptr && index < other->textures.size() ? other->textures[index]
                                                                                             : d.white);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, t->textures[index]);
            glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            ++index;
            tx += tw;
        }
        ty += th;
    }
}

// ---- the device ---------------------------------------------------------------------

Device::~Device() { shut(*this, false); }

std::vector<std::string> describe_device() {
    Device& d = device();
    std::string why;
    const bool borrowed = !d.on;
    if (borrowed ? !make_context(d, why) : !ensure_current(d)) {
        if (why.empty()) why = "the running device's context cannot be made current";
        return {"GL renderer: none (" + why + "); GPU layers are drawn by the processor"};
    }
    GLint max_texture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    std::vector<std::string> lines = {
        "GL renderer: " + gl_text(GL_RENDERER) + " (" + gl_text(GL_VENDOR) + ")",
        "GL version: " + gl_text(GL_VERSION) + "; textures up to " + std::to_string(max_texture) + " pixels" +
            (d.loseOnReset ? "; a GPU reset is reported" : ""),
    };
    if (borrowed) {
        release_context(d);
        d.loseOnReset = false;
    }
    return lines;
}

int start_device(const GpuRequest& request) {
    Device& d = device();
    if (!request.sprites && !bridge::active()) return 0;  // no device: the processor draws everything
    d.request = request;
    d.width = std::max(1, request.width);
    d.height = std::max(1, request.height);
    if (!bring_up(d)) {
        showMessage("", sj(kFallbackMessage));
        return 1;
    }
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return 0;
}

void stop_device() {
    shut(device());
    g_tile_textures_left = -1;
    g_report_reset = false;
}
void request_sprites(bool on) { device().request.sprites = on; }
bool sprites_requested() { return device().request.sprites; }
bool device_on() { return device().on; }
void set_whole_picture(bool on) {
    Device& d = device();
    // Back to the composition: window 0's canvas still holds the last GPU frame.
    if (d.wholePicture && !on && d.frameValid) {
        if (NamedNode* shown = layer::shown_layer_set(0)) layer::mark_set_wholly_dirty(shown);
    }
    if (on && !d.wholePicture) d.redraw = true;
    d.wholePicture = on;
}
bool whole_picture() { return device().wholePicture; }
void lose_context_for_test() { g_lose_next_frame = true; }
void fail_next_start_for_test() { g_fail_next_start = true; }
void limit_tile_textures_for_test(int count) { g_tile_textures_left = count; }
void report_context_reset_for_test() { g_report_reset = true; }

void resize_device(int width, int height) {
    Device& d = device();
    if (!d.on) return;
    d.request.width = width;
    d.request.height = height;
    d.width = std::max(1, width);
    d.height = std::max(1, height);
    reset_device(d);
}

void render_frame() {
    Device& d = device();
    if (!d.on) return;
    NamedNode* capture = nullptr;
    if (d.captureLayer != nullptr) {
        // The capture layer is looked for in window 0's tree, so that it can be marked dirty.
        walk(layer::layer_root(), [&](NamedNode* n) {
            if (layer::layer_of(n) == d.captureLayer) capture = n;
        });
    }
    if (capture == nullptr && !d.wholePicture) return;
    bool lost = d.lost || g_lose_next_frame;
    if (!lost && !ensure_current(d)) {
        lost = true;
        log_line(eglGetError() == EGL_CONTEXT_LOST ? "[GL] EGL_CONTEXT_LOST" : "[GL] the context cannot be made current");
    }
    if (!lost && reset_reported(d)) lost = true;
    if (lost) {
        d.lost = false;
        g_lose_next_frame = false;
        reset_device(d);
        if (!d.on) return;
    }
    begin_target(d, d.renderFramebuffer);
    draw_set(layer::shown_layer_set(0));
    glFinish();
    if (d.wholePicture) {
        d.frame.resize(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 4);
        read_back(d.frame.data(), d.width, d.height);
        d.frameValid = true;
    }
    if (capture != nullptr) capture_into(d, capture);
}

void request_redraw() { device().redraw = true; }

bool frame_step() {
    Device& d = device();
    if (!d.on) return false;
    if (bridge::characters_changing()) d.redraw = true;
    if (d.redraw) {
        d.redraw = false;
        render_frame();
    }
    if (!d.wholePicture || !d.frameValid) return false;
    // Window 0 shows the GPU frame: it goes into the shown set's canvas in place of the composition.
    NamedNode* shown = layer::shown_layer_set(0);
    layer::Layer* canvas = layer::layer_of(shown);
    if (canvas == nullptr || canvas->ownPixels.width() != d.width || canvas->ownPixels.height() != d.height)
        return false;
    std::memcpy(canvas->ownPixels.data(), d.frame.data(), d.frame.size());
    canvas->changed = 1;
    return true;
}

const std::uint8_t* frame_pixels(int& width, int& height) {
    Device& d = device();
    if (!d.on || !d.frameValid) return nullptr;
    width = d.width;
    height = d.height;
    return d.frame.data();
}

bool gl_available(std::string& why) {
    // Asked once per process: making a context is not free.
    static std::string reason;
    static const bool ok = [] {
        Device probe;
        const bool made = make_context(probe, reason);
        release_context(probe);
        return made;
    }();
    why = reason;
    return ok;
}

// ---- the device's commands ------------------------------------------------------------

// Chooses (or drops) the capture layer.
void choose_capture_layer(layer::Layer* l, bool on) {
    Device& d = device();
    if (on) {
        tiles_of(*l);  // its resources tell the device when the layer goes
        d.captureLayer = l;
    } else if (d.captureLayer == l) {
        d.captureLayer = nullptr;
    }
}

// Layer render: the source GPU layer alone, into the destination at the device's size.
int render_layer_into(NamedNode* source, NamedNode* dest) {
    Device& d = device();
    layer::Layer* s = layer::layer_of(source);
    if (!d.on || s == nullptr || dest == nullptr || !ensure_current(d)) return 0;
    begin_target(d, d.captureFramebuffer);
    draw_layer(*s, nullptr, nullptr);
    glFinish();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 4);
    read_back(pixels.data(), d.width, d.height);
    glBindFramebuffer(GL_FRAMEBUFFER, d.renderFramebuffer);
    if (!layer::set_layer_image(dest, pixels.data(), d.width, d.height, true)) return -1;
    layer::mark_node_dirty(dest);
    return 0;
}

// Sprite paste: the source's pixels replace the destination's tiles in place.
int paste_into_tiles(layer::Layer& source, layer::Layer& dest) {
    Device& d = device();
    LayerTiles* t = existing_tiles(dest);
    if (!d.on || t == nullptr || t->textures.empty() || !source.ownPixels || !ensure_current(d)) return 0;
    const int w = source.ownPixels.width(), h = source.ownPixels.height();
    std::size_t index = 0;
    int y0 = 0;
    for (int th : t->heights) {
        int x0 = 0;
        for (int tw : t->widths) {
            const int cw = std::min(tw, w - x0), ch = std::min(th, h - y0);
            glBindTexture(GL_TEXTURE_2D, t->textures[index++]);
            if (cw > 0 && ch > 0)
                write_tile(source.ownPixels.row(y0) + static_cast<std::size_t>(x0) * 4, w, cw, ch, 0, 0, t->sixteenBit);
            x0 += tw;
        }
        y0 += th;
    }
    if (glGetError() != GL_NO_ERROR) {
        log_line("KV_PASTESPRITE Error.");
        return 0;
    }
    return 0;
}

}  // namespace kv::gpu
