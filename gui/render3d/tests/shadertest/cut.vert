float before;
#include "empty.glsl"
float after;
