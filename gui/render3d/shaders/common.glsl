// Shared by every engine shader. The shaders are written for GLSL ES
// (precision qualifiers, a default float precision); desktop GLSL 1.20 has
// neither, so outside ES the qualifiers are defined away.
#ifdef GL_ES
precision highp float;
#else
#define highp
#define mediump
#define lowp
#endif
