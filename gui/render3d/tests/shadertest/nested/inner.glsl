#include "leaf.glsl"
float inner;
