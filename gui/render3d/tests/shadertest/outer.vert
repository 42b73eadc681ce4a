#include "nested/inner.glsl"
float outer;
