#include "common.glsl"
// Dims a layer as it is composited: its colour and alpha scaled together.
uniform sampler2D s_texture1;
uniform lowp float u_opacity;

varying highp vec2 v_uv;

void main()
{
    gl_FragColor = texture2D(s_texture1, v_uv) * u_opacity;
}
