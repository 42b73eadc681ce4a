#include "common.glsl"
// Glyph coverage (the atlas's red channel) times the foreground alpha, with
// the colour premultiplied to match the renderer's blending.
uniform sampler2D s_texture;

varying lowp vec4 v_foregroundColor;
varying highp vec2 v_uv;

void main()
{
    lowp float alpha = v_foregroundColor.a * texture2D(s_texture, v_uv).r;
    gl_FragColor = vec4(v_foregroundColor.rgb * alpha, alpha);
}
