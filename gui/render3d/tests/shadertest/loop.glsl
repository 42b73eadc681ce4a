#include "loop.glsl"
float looped;
