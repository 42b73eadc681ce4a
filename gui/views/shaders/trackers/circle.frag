#include "common.glsl"
// A graph node and its companions in one batch: the shape (second texture)
// tinted by the instance's background colour, under the icon or label (first
// texture) tinted by its foreground colour. A node has a transparent
// foreground and a companion a transparent background, so each shows one of
// the two. Premultiplied, as the renderer blends.
uniform sampler2D s_texture1;
uniform sampler2D s_texture2;

varying lowp vec4 v_backgroundColor;
varying lowp vec4 v_foregroundColor;
varying highp vec2 v_uv;

void main()
{
    lowp float shape = texture2D(s_texture2, v_uv).r * v_backgroundColor.a;
    lowp float icon = texture2D(s_texture1, v_uv).r * v_foregroundColor.a;
    lowp vec4 back = vec4(v_backgroundColor.rgb * shape, shape);
    lowp vec4 front = vec4(v_foregroundColor.rgb * icon, icon);
    gl_FragColor = front + back * (1.0 - front.a);
}
