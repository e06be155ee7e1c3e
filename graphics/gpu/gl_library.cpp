#include "graphics/gpu/gl_library.h"

#include "platform/library_table.h"

namespace kv::gpu {

#define KV_GL_DEFINE(name) decltype(&::name) name = nullptr;
KV_EGL_FUNCTIONS(KV_GL_DEFINE)
KV_GLES_FUNCTIONS(KV_GL_DEFINE)
#undef KV_GL_DEFINE

bool open_gl(std::string& problem) {
    static const std::string failure = [] {
        platform::LibraryOpener egl("libEGL.so.1", "EGL");
        platform::LibraryOpener gles("libGLESv2.so.2", "OpenGL ES");
#define KV_EGL_TAKE(name) egl.take(#name, name);
#define KV_GLES_TAKE(name) gles.take(#name, name);
        KV_EGL_FUNCTIONS(KV_EGL_TAKE)
        KV_GLES_FUNCTIONS(KV_GLES_TAKE)
#undef KV_EGL_TAKE
#undef KV_GLES_TAKE
        return !egl.problem().empty() ? egl.problem() : gles.problem();
    }();
    problem = failure;
    return failure.empty();
}

}  // namespace kv::gpu
