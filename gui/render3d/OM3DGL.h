// OpenGL for the engine's own sources: the GL 2.1 entry points and the later
// ones the engine uses where the driver offers them (framebuffer objects,
// mipmap generation), called straight from the system's libGL. Only .cpp
// files of the engine include this; its public headers name GL objects and
// enums as plain integers.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
