#include "common.glsl"
// A graph link: the instance's background colour, as the renderer blends.
varying lowp vec4 v_backgroundColor;

void main()
{
    gl_FragColor = v_backgroundColor;
}
