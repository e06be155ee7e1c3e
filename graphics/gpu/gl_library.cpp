/*
 * Defines the EGL and OpenGL ES function pointers and opens each library once. EGL comes first;
 * when it fails, libGLESv2 is not opened and problem holds the reason.
 */
#include "graphics/gpu/gl_library.h"

#include "platform/library_table.h"

namespace kv::gpu {

KV_LIBRARY_DEFINE(KV_EGL_FUNCTIONS)
KV_LIBRARY_DEFINE(KV_GLES_FUNCTIONS)

namespace {
bool open_egl(std::string& problem) { KV_OPEN_LIBRARY_ONCE("libEGL.so.1", "EGL", KV_EGL_FUNCTIONS, problem); }
bool open_gles(std::string& problem) { KV_OPEN_LIBRARY_ONCE("libGLESv2.so.2", "OpenGL ES", KV_GLES_FUNCTIONS, problem); }
}  // namespace

bool open_gl(std::string& problem) { return open_egl(problem) && open_gles(problem); }

}  // namespace kv::gpu
