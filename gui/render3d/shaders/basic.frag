#include "common.glsl"
// Fills with the background colour, premultiplied by its alpha.
varying lowp vec4 v_backgroundColor;

void main()
{
    gl_FragColor = vec4(v_backgroundColor.rgb * v_backgroundColor.a, v_backgroundColor.a);
}
