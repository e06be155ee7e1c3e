#pragma once
// EGL and OpenGL ES, opened when the GPU device is first made (`--gpu`), not linked: a
// start without the device never loads libEGL, libGLESv2 and libglvnd's dispatch library
// (platform/library_table.h). Include it in code inside kv::gpu.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <string>

#include "platform/library_table.h"

// Every EGL function the device calls (libEGL.so.1).
#define KV_EGL_FUNCTIONS(X) \
    X(eglBindAPI) \
    X(eglChooseConfig) \
    X(eglCreateContext) \
    X(eglCreatePbufferSurface) \
    X(eglDestroyContext) \
    X(eglDestroySurface) \
    X(eglGetCurrentContext) \
    X(eglGetDisplay) \
    X(eglGetError) \
    X(eglGetProcAddress) \
    X(eglInitialize) \
    X(eglMakeCurrent) \
    X(eglQueryString)

// Every OpenGL ES function the device and the character bridge call (libGLESv2.so.2).
#define KV_GLES_FUNCTIONS(X) \
    X(glActiveTexture) \
    X(glAttachShader) \
    X(glBindBuffer) \
    X(glBindFramebuffer) \
    X(glBindTexture) \
    X(glBindVertexArray) \
    X(glBlendEquation) \
    X(glBlendFunc) \
    X(glBufferData) \
    X(glCheckFramebufferStatus) \
    X(glClear) \
    X(glClearColor) \
    X(glCompileShader) \
    X(glCreateProgram) \
    X(glCreateShader) \
    X(glDeleteBuffers) \
    X(glDeleteFramebuffers) \
    X(glDeleteProgram) \
    X(glDeleteShader) \
    X(glDeleteTextures) \
    X(glDeleteVertexArrays) \
    X(glDisable) \
    X(glDrawArrays) \
    X(glEnable) \
    X(glEnableVertexAttribArray) \
    X(glFinish) \
    X(glFramebufferTexture2D) \
    X(glGenBuffers) \
    X(glGenFramebuffers) \
    X(glGenTextures) \
    X(glGenVertexArrays) \
    X(glGetError) \
    X(glGetIntegerv) \
    X(glGetProgramiv) \
    X(glGetShaderInfoLog) \
    X(glGetShaderiv) \
    X(glGetString) \
    X(glGetUniformLocation) \
    X(glLinkProgram) \
    X(glPixelStorei) \
    X(glReadPixels) \
    X(glShaderSource) \
    X(glTexImage2D) \
    X(glTexParameteri) \
    X(glTexSubImage2D) \
    X(glUniform1f) \
    X(glUniform1i) \
    X(glUniform2f) \
    X(glUseProgram) \
    X(glVertexAttribPointer) \
    X(glViewport)

namespace kv::gpu {

KV_LIBRARY_DECLARE(KV_EGL_FUNCTIONS)
KV_LIBRARY_DECLARE(KV_GLES_FUNCTIONS)

// Opens libEGL and libGLESv2 and fills the pointers above, once; false with the reason when
// one of them or one of their functions is missing. Nothing above may be called before it
// returned true.
bool open_gl(std::string& problem);

}  // namespace kv::gpu
